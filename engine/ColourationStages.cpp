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

inline void writeMirrored(float* hist, uint32_t count, float v) {
    const uint32_t pos = count & 63u;
    hist[pos] = v;
    hist[pos + 64u] = v;
}

}  // namespace

void processHalfBand2x(HalfBandState& hb, float* samples, int n, const SaturationStage* sat, float& satPrev,
                       float h) {
    for (int i = 0; i < n; ++i) {
        const uint32_t P = hb.upCount;
        writeMirrored(hb.up, P, samples[i]);
        hb.upCount = P + 1u;

        // x[-j] is the input j samples back; taps are symmetric: j pairs with 21 - j.
        const float* x = hb.up + (P & 63u) + 64u;
        float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
        for (int j = 0; j < 8; j += 4) {
            a0 += kTaps.interp[j] * (x[-j] + x[j - 21]);
            a1 += kTaps.interp[j + 1] * (x[-j - 1] + x[j - 20]);
            a2 += kTaps.interp[j + 2] * (x[-j - 2] + x[j - 19]);
            a3 += kTaps.interp[j + 3] * (x[-j - 3] + x[j - 18]);
        }
        a0 += kTaps.interp[8] * (x[-8] + x[-13]);
        a1 += kTaps.interp[9] * (x[-9] + x[-12]);
        a2 += kTaps.interp[10] * (x[-10] + x[-11]);
        float X = (a0 + a1) + (a2 + a3);
        float Z = kTaps.centre2 * x[-10];

        if (sat) {
            X = sat->process(X, satPrev);
            Z = sat->process(Z, satPrev);
        }
        if (h > 0.0f) {
            X = harmonicsStage(X, h);
            Z = harmonicsStage(Z, h);
        }

        const uint32_t Q = hb.downCount;
        writeMirrored(hb.down, Q, X);
        writeMirrored(hb.down, Q + 1u, Z);
        hb.downCount = Q + 2u;

        // u[m] is the 2x sample m back from the newest (u[0] = Z, u[1] = X); the non-zero taps
        // are the even m, symmetric about m = 21, and the centre m = 21.
        const float* u = hb.down + ((Q + 1u) & 63u) + 64u;
        float d0 = kTaps.centre * u[-21], d1 = 0.0f, d2 = 0.0f, d3 = 0.0f;
        for (int k = 0; k < 8; k += 4) {
            d0 += kTaps.dec[k] * (u[-2 * k] + u[2 * k - 42]);
            d1 += kTaps.dec[k + 1] * (u[-2 * k - 2] + u[2 * k - 40]);
            d2 += kTaps.dec[k + 2] * (u[-2 * k - 4] + u[2 * k - 38]);
            d3 += kTaps.dec[k + 3] * (u[-2 * k - 6] + u[2 * k - 36]);
        }
        d0 += kTaps.dec[8] * (u[-16] + u[-26]);
        d1 += kTaps.dec[9] * (u[-18] + u[-24]);
        d2 += kTaps.dec[10] * (u[-20] + u[-22]);
        samples[i] = (d0 + d1) + (d2 + d3);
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
