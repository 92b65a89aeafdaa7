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

namespace {

// Master path filter taps by stream. Interpolation: stream p of the 4x signal is
// sum over k of sMasterPhase[k][p] x[j - k]; stream 0 has one non-zero tap (a plain delay
// of kMasterDelay / 2 samples), streams 1..3 have kMasterPhaseTaps - 1. Decimation: the
// low-pass tap t = 4q + r weighs stream r at j - kPhaseHistory + q; stream 0 has only the
// centre tap.
constexpr int kPH = MasterPathState::kPhaseHistory;
constexpr int kStreamTaps = kMasterPhaseTaps - 1;  // non-zero interpolation taps of streams 1..3
constexpr int kInterpDelay = kMasterDelay / 2;     // stream 0: x[j - kInterpDelay]
static_assert(kMasterFirTaps == 49 && kMasterPhaseTaps == 13, "tap layout of the 49-tap low-pass");

// out[j] = sum over i < kStreamTaps of taps[i] x[j + i * step] for first <= j < n, the
// products summed in order of i: four outputs at a time with the sums in registers.
template <int Step>
inline void firStream(const float* x, const float* taps, float* out, int first, int n) {
    int j = first;
#if defined(__SSE2__)
    __m128 t[kStreamTaps];
    for (int i = 0; i < kStreamTaps; ++i) t[i] = _mm_set1_ps(taps[i]);
    for (; j + 4 <= n; j += 4) {
        __m128 acc = _mm_mul_ps(t[0], _mm_loadu_ps(x + j));
        for (int i = 1; i < kStreamTaps; ++i) acc = _mm_add_ps(acc, _mm_mul_ps(t[i], _mm_loadu_ps(x + j + i * Step)));
        _mm_storeu_ps(out + j, acc);
    }
#endif
    for (; j < n; ++j) {
        float acc = taps[0] * x[j];
        for (int i = 1; i < kStreamTaps; ++i) acc += taps[i] * x[j + i * Step];
        out[j] = acc;
    }
}

// Stream p (1..3) of the interpolation: out[j] = sum over k of c[k][p] x[j - k], in order of k.
// x points at input j = 0 with kInHistory inputs before it.
inline void interpolateStream(const float* x, int p, float* out, int first, int n) {
    float taps[kStreamTaps];
    for (int k = 0; k < kStreamTaps; ++k) taps[k] = Tables::sMasterPhase[k][p];
    firStream<-1>(x, taps, out, first, n);
}

// Delays n samples in place by kMasterDelay through the ring `line` (oldest sample at pos):
// the same as taking line[pos] out and putting the sample in, one sample at a time.
inline void delayBlock(float* line, int& pos, float* x, int n) {
    constexpr int D = kMasterDelay;
    float tmp[D];
    for (int i = 0; i < D; ++i) tmp[i] = line[pos + i < D ? pos + i : pos + i - D];  // oldest first
    if (n >= D) {
        std::memcpy(line, x + n - D, sizeof tmp);  // the newest D samples, oldest first
        std::memmove(x + D, x, sizeof(float) * static_cast<size_t>(n - D));
        std::memcpy(x, tmp, sizeof tmp);
        pos = 0;
        return;
    }
    // Shorter than the delay: the output is the n oldest stored samples; the ring keeps the
    // remaining D - n followed by the n new ones.
    float next[D];
    std::memcpy(next, tmp + n, sizeof(float) * static_cast<size_t>(D - n));
    std::memcpy(next + (D - n), x, sizeof(float) * static_cast<size_t>(n));
    std::memcpy(x, tmp, sizeof(float) * static_cast<size_t>(n));
    std::memcpy(line, next, sizeof next);
    pos = 0;
}

// The decimator's sum for stream r (1..3): out[j] = sum over q of h[4q + r] U_r[j - kPH + q], in
// order of q. u points at stream sample 0 with kPH samples before it.
inline void decimateStream(const float* u, int r, float* out, int n) {
    float taps[kStreamTaps];
    for (int q = 0; q < kStreamTaps; ++q) taps[q] = Tables::sMasterFir[4 * q + r];
    firStream<1>(u - kPH, taps, out, 0, n);
}

}  // namespace

void processMaster4x(MasterPathState& st, MasterWork& work, float* samples, const float* gains, int n,
                     const MasterStages& stages, float& satPrev) {
    if (n <= 0) return;
    constexpr int HI = MasterPathState::kInHistory;
    constexpr int HG = MasterPathState::kGainHistory;

    // Inputs with the previous block's tail in front.
    std::memcpy(work.input, st.inHist, sizeof st.inHist);
    std::memcpy(work.input + HI, samples, sizeof(float) * static_cast<size_t>(n));
    std::memcpy(work.gain, st.gainHist, sizeof st.gainHist);
    std::memcpy(work.gain + HG, gains, sizeof(float) * static_cast<size_t>(n));

    // Plain gain-only result, delayed to line up with the filtered 4x result.
    for (int i = 0; i < n; ++i) work.blend[i] = samples[i] * gains[i];
    delayBlock(st.plainDelay, st.plainPos, work.blend, n);

    // Interpolate to 4x, stream by stream. Sample 4j + p sits at base time
    // j - kMasterDelay/2 + p/4; the gains are interpolated linearly at the same instants.
    float* U[4];
    for (int p = 0; p < 4; ++p) {
        std::memcpy(work.phase[p], st.decHist + p * kPH, sizeof(float) * kPH);
        U[p] = work.phase[p] + kPH;
    }
    // Without an active stage the output is the plain result, and of the 4x signal only the
    // part the decimator keeps for the next block is needed.
    const bool anyStage = (stages.tube && (stages.saturation || stages.harmonics > 0.0f)) || stages.fet;
    const bool plainOnly = stages.weight <= 0.0f && !anyStage;
    const int first = plainOnly ? std::max(0, n - kPH) : 0;
    const float* x = work.input + HI;  // x[j - k] is input j - k
    for (int j = first; j < n; ++j) U[0][j] = x[j - kInterpDelay];
    for (int p = 1; p < 4; ++p) interpolateStream(x, p, U[p], first, n);

    // Gains at 4x, then gain and colouration stage by stage (the same arithmetic as the
    // per-sample stages, each over one stream at a time).
    const float* g = work.gain;
    for (int j = first; j < n; ++j) U[0][j] *= g[j];
    for (int j = first; j < n; ++j) U[1][j] *= 0.75f * g[j] + 0.25f * g[j + 1];
    for (int j = first; j < n; ++j) U[2][j] *= 0.5f * (g[j] + g[j + 1]);
    for (int j = first; j < n; ++j) U[3][j] *= 0.25f * g[j] + 0.75f * g[j + 1];
    float* T[4] = {work.scratch[0], work.scratch[1], work.scratch[2], work.scratch[3]};
    if (stages.tube && stages.saturation) {
        // The saturator's previous input for 4x sample 4j + p is 4j + p - 1, before saturation.
        const SaturationStage& sat = *stages.saturation;
        T[0][0] = sat.drive * (sat.wNow * U[0][0] + sat.wPrev * satPrev + sat.bias);
        for (int j = 1; j < n; ++j) T[0][j] = sat.drive * (sat.wNow * U[0][j] + sat.wPrev * U[3][j - 1] + sat.bias);
        for (int p = 1; p < 4; ++p)
            for (int j = 0; j < n; ++j) T[p][j] = sat.drive * (sat.wNow * U[p][j] + sat.wPrev * U[p - 1][j] + sat.bias);
        satPrev = U[3][n - 1];
        const float dry = 1.0f - sat.s;
        for (int p = 0; p < 4; ++p) {
            fastTanhBlock(T[p], T[p], n);
            for (int j = 0; j < n; ++j) U[p][j] = dry * U[p][j] + sat.s * ((T[p][j] - sat.t0) * sat.invNorm);
        }
    }
    if (stages.tube && stages.harmonics > 0.0f) {
        const float h = stages.harmonics;
        for (int p = 0; p < 4; ++p) {
            for (int j = 0; j < n; ++j) T[p][j] = harmonicsArgument(U[p][j], h);
            fastTanhBlock(T[p], T[p], n);
            for (int j = 0; j < n; ++j) U[p][j] = 2.0f * T[p][j];
        }
    }
    if (stages.fet) {
        const FetStage& f = stages.fetStage;
        for (int p = 0; p < 4; ++p) {
            for (int j = 0; j < n; ++j) T[p][j] = f.argument(U[p][j]);
            fastTanhBlock(T[p], T[p], n);
            for (int j = 0; j < n; ++j) U[p][j] = f.finish(U[p][j], T[p][j]);
        }
    }

    // Decimate: out[j] = sum h[t] v[4j - t], kMasterDelay base samples behind the input. The
    // four streams' partial sums are added as ((0 + 1) + (2 + 3)); stream 0 has the centre tap only.
    const float w = stages.weight;
    if (w <= 0.0f) {
        // No active stage: exactly the plain result, without the filters' delay.
        for (int j = 0; j < n; ++j) samples[j] = work.input[HI + j] * gains[j];
    } else {
        float* s1 = T[1];
        float* s2 = T[2];
        float* s3 = T[3];
        decimateStream(U[1], 1, s1, n);
        decimateStream(U[2], 2, s2, n);
        decimateStream(U[3], 3, s3, n);
        const float hc = Tables::sMasterFir[(kMasterFirTaps - 1) / 2];
        const float* centre = U[0] - kPH + kPH / 2;  // stream 0 at j - kPH / 2
        if (w >= 0.9999f) {
            for (int j = 0; j < n; ++j) samples[j] = (hc * centre[j] + s1[j]) + (s2[j] + s3[j]);
        } else {
            for (int j = 0; j < n; ++j) {
                const float acc = (hc * centre[j] + s1[j]) + (s2[j] + s3[j]);
                samples[j] = w * acc + (1.0f - w) * work.blend[j];
            }
        }
    }

    // Carry the tails to the next block.
    std::memcpy(st.inHist, work.input + n, sizeof st.inHist);
    std::memcpy(st.gainHist, work.gain + n, sizeof st.gainHist);
    for (int p = 0; p < 4; ++p) std::memcpy(st.decHist + p * kPH, work.phase[p] + n, sizeof(float) * kPH);
}

void delayMasterDry(MasterPathState& st, float* samples, int n, bool apply) {
    if (apply) {
        delayBlock(st.dryDelay, st.dryPos, samples, n);
        return;
    }
    for (int i = 0; i < n; ++i) {
        st.dryDelay[st.dryPos] = samples[i];
        st.dryPos = st.dryPos + 1 == kMasterDelay ? 0 : st.dryPos + 1;
    }
}

}  // namespace compdsp
