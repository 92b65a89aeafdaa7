#include "engine/ColourationStages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace compdsp {

const float kHalfBand[22] = {
    0.500000775f, 0.3145459f, 0.0f, -0.0952853784f, 0.0f, 0.0470971242f, 0.0f, -0.0249838047f,
    0.0f, 0.0128903184f, 0.0f, -0.00615775911f, 0.0f, 0.00261501805f, 0.0f, -0.000939275022f,
    0.0f, 0.00026271501f, 0.0f, -4.73159998e-05f, 0.0f, 2.08000006e-06f};

namespace {

// Interpolator taps 2 hb[2j - 21] for j = 0..10 (the other half mirrors them) and the
// decimator's non-zero taps hb[m - 21] for even m = 0..20 (mirrored likewise), plus the
// centre taps.
struct HalfBandTaps {
    float interp[11];
    float centre2;  // 2 hb[0]
    float dec[11];
    float centre;   // hb[0]
    HalfBandTaps() {
        for (int j = 0; j < 11; ++j) interp[j] = 2.0f * kHalfBand[21 - 2 * j];
        for (int k = 0; k < 11; ++k) dec[k] = kHalfBand[21 - 2 * k];
        centre2 = 2.0f * kHalfBand[0];
        centre = kHalfBand[0];
    }
};
const HalfBandTaps kTaps;

bool allFinite(const float* p, int n) {
    uint32_t bad = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, p + i, sizeof bits);
        bad |= ((bits & 0x7f800000u) + 0x00800000u) & 0x80000000u;
    }
    return bad == 0;
}

// The four 4x samples that follow base sample j (x[-k] is input j - k): each phase's taps
// summed in order of k, the four phases side by side.
inline void interpolate4(const float* x, float* out) {
    const auto& c = Tables::sMasterPhase;
#if defined(__SSE2__)
    __m128 acc = _mm_mul_ps(_mm_load_ps(c[0]), _mm_set1_ps(x[0]));
    for (int k = 1; k < kMasterPhaseTaps; ++k) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(c[k]), _mm_set1_ps(x[-k])));
    _mm_storeu_ps(out, acc);
#else
    float acc[4];
    for (int p = 0; p < 4; ++p) acc[p] = c[0][p] * x[0];
    for (int k = 1; k < kMasterPhaseTaps; ++k)
        for (int p = 0; p < 4; ++p) acc[p] += c[k][p] * x[-k];
    for (int p = 0; p < 4; ++p) out[p] = acc[p];
#endif
}

// Low-pass output for the 4x samples v[0 .. 48] (the taps are symmetric, so the order of
// the samples does not matter): four interleaved partial sums, then the last tap.
inline float decimateAt(const float* v) {
    const float* h = Tables::sMasterFir;
    static_assert((kMasterFirTaps - 1) % 4 == 0, "taps are summed four at a time plus one");
#if defined(__SSE2__)
    __m128 acc = _mm_mul_ps(_mm_loadu_ps(h), _mm_loadu_ps(v));
    for (int t = 4; t < kMasterFirTaps - 1; t += 4) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(h + t), _mm_loadu_ps(v + t)));
    alignas(16) float lane[4];
    _mm_store_ps(lane, acc);
#else
    float lane[4];
    for (int q = 0; q < 4; ++q) lane[q] = h[q] * v[q];
    for (int t = 4; t < kMasterFirTaps - 1; t += 4)
        for (int q = 0; q < 4; ++q) lane[q] += h[t + q] * v[t + q];
#endif
    return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + h[kMasterFirTaps - 1] * v[kMasterFirTaps - 1];
}

}  // namespace

void processHalfBand2x(HalfBandState& hb, float* samples, int n, const SaturationStage* sat, float& satPrev,
                       float h) {
    constexpr int kChunk = 256;
    constexpr int HI = HalfBandState::kInHistory;
    constexpr int HX = HalfBandState::kXHistory;
    constexpr int HZ = HalfBandState::kZHistory;
    float in[HI + kChunk];
    float xs[HX + kChunk];
    float zs[HZ + kChunk];
    float argX[kChunk];
    float argZ[kChunk];
    for (int off = 0; off < n; off += kChunk) {
        const int len = std::min(kChunk, n - off);
        std::memcpy(in, hb.in, sizeof hb.in);
        std::memcpy(in + HI, samples + off, sizeof(float) * static_cast<size_t>(len));
        std::memcpy(xs, hb.x, sizeof hb.x);
        std::memcpy(zs, hb.z, sizeof hb.z);
        float* X = xs + HX;  // X[i]: the 2x sample halfway between inputs i - 11 and i - 10
        float* Z = zs + HZ;  // Z[i]: the 2x sample on input i - 10

        // Interpolation; x[-j] is the input j samples back, taps symmetric (j with 21 - j).
        for (int i = 0; i < len; ++i) {
            const float* x = in + HI + i;
            float a0 = kTaps.interp[0] * (x[0] + x[-21]);
            float a1 = kTaps.interp[1] * (x[-1] + x[-20]);
            float a2 = kTaps.interp[2] * (x[-2] + x[-19]);
            float a3 = kTaps.interp[3] * (x[-3] + x[-18]);
            a0 += kTaps.interp[4] * (x[-4] + x[-17]);
            a1 += kTaps.interp[5] * (x[-5] + x[-16]);
            a2 += kTaps.interp[6] * (x[-6] + x[-15]);
            a3 += kTaps.interp[7] * (x[-7] + x[-14]);
            a0 += kTaps.interp[8] * (x[-8] + x[-13]);
            a1 += kTaps.interp[9] * (x[-9] + x[-12]);
            a2 += kTaps.interp[10] * (x[-10] + x[-11]);
            X[i] = (a0 + a1) + (a2 + a3);
            Z[i] = kTaps.centre2 * x[-10];
        }

        // Stages at 2x, in stream order X[0], Z[0], X[1], Z[1], ...: the saturator's previous
        // input for X[i] is Z[i - 1], for Z[i] it is X[i] (both before saturation).
        if (sat) {
            const SaturationStage& st = *sat;
            argX[0] = st.drive * (st.wNow * X[0] + st.wPrev * satPrev + st.bias);
            for (int i = 1; i < len; ++i) argX[i] = st.drive * (st.wNow * X[i] + st.wPrev * Z[i - 1] + st.bias);
            for (int i = 0; i < len; ++i) argZ[i] = st.drive * (st.wNow * Z[i] + st.wPrev * X[i] + st.bias);
            satPrev = Z[len - 1];
            fastTanhBlock(argX, argX, len);
            fastTanhBlock(argZ, argZ, len);
            const float dry = 1.0f - st.s;
            for (int i = 0; i < len; ++i) X[i] = dry * X[i] + st.s * ((argX[i] - st.t0) * st.invNorm);
            for (int i = 0; i < len; ++i) Z[i] = dry * Z[i] + st.s * ((argZ[i] - st.t0) * st.invNorm);
        }
        if (h > 0.0f) {
            for (int i = 0; i < len; ++i) argX[i] = harmonicsArgument(X[i], h);
            for (int i = 0; i < len; ++i) argZ[i] = harmonicsArgument(Z[i], h);
            fastTanhBlock(argX, argX, len);
            fastTanhBlock(argZ, argZ, len);
            for (int i = 0; i < len; ++i) X[i] = 2.0f * argX[i];
            for (int i = 0; i < len; ++i) Z[i] = 2.0f * argZ[i];
        }

        // Decimation: the 2x sample m back from Z[i] is Z[i - m/2] for even m and X[i - 10]
        // for the centre m = 21; the even taps are symmetric (k with 21 - k).
        for (int i = 0; i < len; ++i) {
            const float* z = Z + i;
            float d0 = kTaps.centre * X[i - 10];
            float d1 = kTaps.dec[1] * (z[-1] + z[-20]);
            float d2 = kTaps.dec[2] * (z[-2] + z[-19]);
            float d3 = kTaps.dec[3] * (z[-3] + z[-18]);
            d0 += kTaps.dec[0] * (z[0] + z[-21]);
            d0 += kTaps.dec[4] * (z[-4] + z[-17]);
            d1 += kTaps.dec[5] * (z[-5] + z[-16]);
            d2 += kTaps.dec[6] * (z[-6] + z[-15]);
            d3 += kTaps.dec[7] * (z[-7] + z[-14]);
            d0 += kTaps.dec[8] * (z[-8] + z[-13]);
            d1 += kTaps.dec[9] * (z[-9] + z[-12]);
            d2 += kTaps.dec[10] * (z[-10] + z[-11]);
            samples[off + i] = (d0 + d1) + (d2 + d3);
        }

        std::memcpy(hb.in, in + len, sizeof hb.in);
        std::memcpy(hb.x, xs + len, sizeof hb.x);
        std::memcpy(hb.z, zs + len, sizeof hb.z);
    }
}

void MasterPathState::reset() {
    std::fill(std::begin(inHist), std::end(inHist), 0.0f);
    std::fill(std::begin(gainHist), std::end(gainHist), 1.0f);
    std::fill(std::begin(decHist), std::end(decHist), 0.0f);
    std::fill(std::begin(plainDelay), std::end(plainDelay), 0.0f);
    std::fill(std::begin(dryDelay), std::end(dryDelay), 0.0f);
    plainPos = 0;
    dryPos = 0;
}

bool MasterPathState::finite() const {
    return allFinite(inHist, kInHistory) && allFinite(gainHist, kGainHistory) && allFinite(decHist, kDecHistory) &&
           allFinite(plainDelay, kMasterDelay) && allFinite(dryDelay, kMasterDelay);
}

void processMaster4x(MasterPathState& st, MasterWork& work, float* samples, const float* gains, int n,
                     const MasterStages& stages, float& satPrev) {
    if (n <= 0) return;
    constexpr int HI = MasterPathState::kInHistory;
    constexpr int HG = MasterPathState::kGainHistory;
    constexpr int HD = MasterPathState::kDecHistory;

    // Inputs with the previous block's tail in front.
    std::memcpy(work.input, st.inHist, sizeof st.inHist);
    std::memcpy(work.input + HI, samples, sizeof(float) * static_cast<size_t>(n));
    std::memcpy(work.gain, st.gainHist, sizeof st.gainHist);
    std::memcpy(work.gain + HG, gains, sizeof(float) * static_cast<size_t>(n));

    // Plain gain-only result, delayed to line up with the filtered 4x result.
    for (int i = 0; i < n; ++i) {
        const float p = samples[i] * gains[i];
        work.blend[i] = st.plainDelay[st.plainPos];
        st.plainDelay[st.plainPos] = p;
        st.plainPos = st.plainPos + 1 == kMasterDelay ? 0 : st.plainPos + 1;
    }

    // Interpolate to 4x. Sample 4j + p sits at base time j - kMasterDelay/2 + p/4; the gains
    // are interpolated linearly at the same instants.
    std::memcpy(work.upsampled, st.decHist, sizeof st.decHist);
    float* up = work.upsampled + HD;
    float* ug = work.upsampledGain;
    static_assert(kMasterPhaseTaps == 13, "interpolation runs over 13 taps");
    // Without an active stage the output is the plain result, and of the 4x signal only the
    // part the decimator keeps for the next block is needed.
    const bool anyStage = (stages.tube && (stages.saturation || stages.harmonics > 0.0f)) || stages.fet;
    const bool plainOnly = stages.weight <= 0.0f && !anyStage;
    const int first = plainOnly ? std::max(0, n - HD / 4) : 0;
    for (int j = first; j < n; ++j) {
        const float* x = work.input + HI + j;  // x[-k] is input j - k
        interpolate4(x, up + 4 * j);
        const float a = work.gain[j];
        const float b = work.gain[j + 1];
        ug[4 * j] = a;
        ug[4 * j + 1] = 0.75f * a + 0.25f * b;
        ug[4 * j + 2] = 0.5f * (a + b);
        ug[4 * j + 3] = 0.25f * a + 0.75f * b;
    }

    // Gain and colouration at 4x, stage by stage over the whole block (the same arithmetic as
    // the per-sample stages; the table look-ups run in plain loops of their own).
    const int m4 = 4 * n;
    float* tmp = ug;  // the interpolated gains are used up by the first loop
    for (int m = 4 * first; m < m4; ++m) up[m] *= ug[m];
    if (stages.tube && stages.saturation) {
        const SaturationStage& sat = *stages.saturation;
        tmp[0] = sat.drive * (sat.wNow * up[0] + sat.wPrev * satPrev + sat.bias);
        for (int m = 1; m < m4; ++m) tmp[m] = sat.drive * (sat.wNow * up[m] + sat.wPrev * up[m - 1] + sat.bias);
        satPrev = up[m4 - 1];
        fastTanhBlock(tmp, tmp, m4);
        const float dry = 1.0f - sat.s;
        for (int m = 0; m < m4; ++m) up[m] = dry * up[m] + sat.s * ((tmp[m] - sat.t0) * sat.invNorm);
    }
    if (stages.tube && stages.harmonics > 0.0f) {
        const float h = stages.harmonics;
        for (int m = 0; m < m4; ++m) tmp[m] = harmonicsArgument(up[m], h);
        fastTanhBlock(tmp, tmp, m4);
        for (int m = 0; m < m4; ++m) up[m] = 2.0f * tmp[m];
    }
    if (stages.fet) {
        const FetStage& f = stages.fetStage;
        for (int m = 0; m < m4; ++m) tmp[m] = f.argument(up[m]);
        fastTanhBlock(tmp, tmp, m4);
        for (int m = 0; m < m4; ++m) up[m] = f.finish(up[m], tmp[m]);
    }

    // Decimate: out[j] = sum h[t] v[4j - t], kMasterDelay base samples behind the input.
    const float w = stages.weight;
    if (w <= 0.0f) {
        // No active stage: exactly the plain result, without the filters' delay.
        for (int j = 0; j < n; ++j) samples[j] = work.input[HI + j] * gains[j];
    } else {
        for (int j = 0; j < n; ++j) {
            // The low-pass is symmetric, so this is the dot product with v[4j - 48 .. 4j].
            const float acc = decimateAt(up + 4 * j - (kMasterFirTaps - 1));
            samples[j] = w >= 0.9999f ? acc : w * acc + (1.0f - w) * work.blend[j];
        }
    }

    // Carry the tails to the next block.
    std::memcpy(st.inHist, work.input + n, sizeof st.inHist);
    std::memcpy(st.gainHist, work.gain + n, sizeof st.gainHist);
    std::memcpy(st.decHist, work.upsampled + m4, sizeof st.decHist);
}

void delayMasterDry(MasterPathState& st, float* samples, int n, bool apply) {
    for (int i = 0; i < n; ++i) {
        const float d = st.dryDelay[st.dryPos];
        st.dryDelay[st.dryPos] = samples[i];
        st.dryPos = st.dryPos + 1 == kMasterDelay ? 0 : st.dryPos + 1;
        if (apply) samples[i] = d;
    }
}

}  // namespace compdsp
