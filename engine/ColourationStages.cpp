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

bool MasterPathState::overflowed() const {
    return anySampleOverflows(inHist, kInHistory) || anySampleOverflows(gainHist, kGainHistory) ||
           anySampleOverflows(decHist, kDecHistory) || anySampleOverflows(plainDelay, kMasterDelay) ||
           anySampleOverflows(dryDelay, kMasterDelay);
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

// Streams 1..3 of the interpolation together (each as interpolateStream computes it; the
// three share their input loads).
inline void interpolateStreams(const float* x, float* const U[4], int first, int n) {
    int j = first;
#if defined(__SSE2__)
    __m128 t[3][kStreamTaps];
    for (int p = 1; p < 4; ++p)
        for (int k = 0; k < kStreamTaps; ++k) t[p - 1][k] = _mm_set1_ps(Tables::sMasterPhase[k][p]);
    for (; j + 4 <= n; j += 4) {
        const __m128 x0 = _mm_loadu_ps(x + j);
        __m128 a1 = _mm_mul_ps(t[0][0], x0), a2 = _mm_mul_ps(t[1][0], x0), a3 = _mm_mul_ps(t[2][0], x0);
        for (int k = 1; k < kStreamTaps; ++k) {
            const __m128 xk = _mm_loadu_ps(x + j - k);
            a1 = _mm_add_ps(a1, _mm_mul_ps(t[0][k], xk));
            a2 = _mm_add_ps(a2, _mm_mul_ps(t[1][k], xk));
            a3 = _mm_add_ps(a3, _mm_mul_ps(t[2][k], xk));
        }
        _mm_storeu_ps(U[1] + j, a1);
        _mm_storeu_ps(U[2] + j, a2);
        _mm_storeu_ps(U[3] + j, a3);
    }
#endif
    for (int p = 1; p < 4; ++p) interpolateStream(x, p, U[p], j, n);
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

// The 4x stages for samples first <= j < n of the four streams, in place: stream 0 starts
// as the delayed input x0[j] (the interpolator's plain-delay phase), streams 1..3 hold the
// interpolated samples. Each 4x sample is multiplied by its interpolated gain, then runs
// through the saturator, the harmonics shaper and the FET stage as enabled; the arithmetic is
// that of the per-sample stages (SaturationStage::process, harmonicsStage, FetStage::process),
// four samples of a stream at a time. The saturator's previous input for sample 4j + p is
// sample 4j + p - 1 after the gain and before saturation; satPrev carries it across blocks.
template <bool Sat, bool Harm, bool Fet>
void runStages4x(const float* x0, const float* g, float* const U[4], int first, int n, const MasterStages& stages,
                 float& satPrev) {
    const SaturationStage sat = stages.saturation ? *stages.saturation : SaturationStage::make(0.0f);
    const float h = stages.harmonics;
    const FetStage& fet = stages.fetStage;
    const float satDry = 1.0f - sat.s;
    [[maybe_unused]] const float fetDry = 1.0f - fet.mix;
    float* const u0 = U[0];
    float* const u1 = U[1];
    float* const u2 = U[2];
    float* const u3 = U[3];
    int j = first;
    float carry = satPrev;  // stream 3 at j - 1, before saturation
    if (Sat && first > 0) carry = u3[first - 1];
#if defined(__SSE2__)
    {
        const __m128 q1 = _mm_set1_ps(0.25f), q3 = _mm_set1_ps(0.75f), halfV = _mm_set1_ps(0.5f);
        const __m128 drive = _mm_set1_ps(sat.drive), wNow = _mm_set1_ps(sat.wNow), wPrev = _mm_set1_ps(sat.wPrev);
        const __m128 bias = _mm_set1_ps(sat.bias), t0 = _mm_set1_ps(sat.t0), invNorm = _mm_set1_ps(sat.invNorm);
        const __m128 sAmt = _mm_set1_ps(sat.s), sDry = _mm_set1_ps(satDry);
        const __m128 hV = _mm_set1_ps(h), zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), minus = _mm_set1_ps(-1.0f);
        const __m128 c25 = _mm_set1_ps(0.25f), c15 = _mm_set1_ps(0.15f), c04 = _mm_set1_ps(0.04f), two = _mm_set1_ps(2.0f);
        const __m128 fDrive = _mm_set1_ps(fet.drive), fPos = _mm_set1_ps(fet.posDrive), fNeg = _mm_set1_ps(fet.negDrive);
        const __m128 fScale = _mm_set1_ps(fet.negScale), fMix = _mm_set1_ps(fet.mix), fDry = _mm_set1_ps(fetDry);
        __m128 prev3 = _mm_set1_ps(carry);  // lane 3: stream 3 at j - 1
        for (; j + 4 <= n; j += 4) {
            const __m128 ga = _mm_loadu_ps(g + j), gb = _mm_loadu_ps(g + j + 1);
            __m128 v[4];
            v[0] = _mm_mul_ps(_mm_loadu_ps(x0 + j), ga);
            v[1] = _mm_mul_ps(_mm_loadu_ps(u1 + j), _mm_add_ps(_mm_mul_ps(q3, ga), _mm_mul_ps(q1, gb)));
            v[2] = _mm_mul_ps(_mm_loadu_ps(u2 + j), _mm_mul_ps(halfV, _mm_add_ps(ga, gb)));
            v[3] = _mm_mul_ps(_mm_loadu_ps(u3 + j), _mm_add_ps(_mm_mul_ps(q1, ga), _mm_mul_ps(q3, gb)));
            if (Sat) {
                // Previous inputs: stream 3 one step back for stream 0, stream p - 1 for p.
                const __m128 back = _mm_shuffle_ps(v[3], v[3], _MM_SHUFFLE(2, 1, 0, 3));  // v3[3], v3[0..2]
                const __m128 prev0 = _mm_move_ss(back, _mm_shuffle_ps(prev3, prev3, _MM_SHUFFLE(3, 3, 3, 3)));
                prev3 = v[3];
                const __m128 pv[4] = {prev0, v[0], v[1], v[2]};
                __m128 out[4];
                for (int p = 0; p < 4; ++p) {
                    const __m128 a = _mm_mul_ps(
                        drive, _mm_add_ps(_mm_add_ps(_mm_mul_ps(wNow, v[p]), _mm_mul_ps(wPrev, pv[p])), bias));
                    const __m128 t = simd::fastTanh4(a);
                    out[p] = _mm_add_ps(_mm_mul_ps(sDry, v[p]), _mm_mul_ps(sAmt, _mm_mul_ps(_mm_sub_ps(t, t0), invNorm)));
                }
                for (int p = 0; p < 4; ++p) v[p] = out[p];
            }
            if (Harm) {
                for (int p = 0; p < 4; ++p) {
                    const __m128 xv = v[p];
                    const __m128 nonNeg = _mm_cmpge_ps(xv, zero);
                    const __m128 sg = _mm_or_ps(_mm_and_ps(nonNeg, one), _mm_andnot_ps(nonNeg, minus));
                    const __m128 inner = _mm_add_ps(_mm_mul_ps(sg, _mm_add_ps(c25, _mm_mul_ps(_mm_mul_ps(c15, xv), xv))),
                                                    _mm_mul_ps(c04, xv));
                    const __m128 arg =
                        _mm_mul_ps(halfV, _mm_add_ps(xv, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(hV, xv), xv), inner)));
                    v[p] = _mm_mul_ps(two, simd::fastTanh4(arg));
                }
            }
            if (Fet) {
                for (int p = 0; p < 4; ++p) {
                    const __m128 xv = v[p];
                    const __m128 y = _mm_mul_ps(xv, fDrive);
                    const __m128 pos = _mm_cmpgt_ps(y, zero);
                    const __m128 k = _mm_or_ps(_mm_and_ps(pos, fPos), _mm_andnot_ps(pos, fNeg));
                    const __m128 t = simd::fastTanh4(_mm_mul_ps(k, y));
                    const __m128 sv = _mm_or_ps(_mm_and_ps(pos, t), _mm_andnot_ps(pos, _mm_mul_ps(t, fScale)));
                    v[p] = _mm_add_ps(_mm_mul_ps(fDry, xv), _mm_mul_ps(fMix, sv));
                }
            }
            _mm_storeu_ps(u0 + j, v[0]);
            _mm_storeu_ps(u1 + j, v[1]);
            _mm_storeu_ps(u2 + j, v[2]);
            _mm_storeu_ps(u3 + j, v[3]);
        }
        if (Sat && j > first) carry = _mm_cvtss_f32(_mm_shuffle_ps(prev3, prev3, _MM_SHUFFLE(3, 3, 3, 3)));
    }
#endif
    for (; j < n; ++j) {
        float v[4] = {x0[j] * g[j], u1[j] * (0.75f * g[j] + 0.25f * g[j + 1]), u2[j] * (0.5f * (g[j] + g[j + 1])),
                      u3[j] * (0.25f * g[j] + 0.75f * g[j + 1])};
        if (Sat) {
            const float pv[4] = {carry, v[0], v[1], v[2]};
            carry = v[3];
            float out[4];
            for (int p = 0; p < 4; ++p) {
                const float t = fastTanh(sat.drive * (sat.wNow * v[p] + sat.wPrev * pv[p] + sat.bias));
                out[p] = satDry * v[p] + sat.s * ((t - sat.t0) * sat.invNorm);
            }
            for (int p = 0; p < 4; ++p) v[p] = out[p];
        }
        if (Harm)
            for (float& vp : v) vp = 2.0f * fastTanh(harmonicsArgument(vp, h));
        if (Fet)
            for (float& vp : v) vp = fet.process(vp);
        u0[j] = v[0];
        u1[j] = v[1];
        u2[j] = v[2];
        u3[j] = v[3];
    }
    if (Sat) satPrev = carry;
}

// The decimator's output for n base-rate samples, blended: out[j] = (hc x centre[j] + s1[j]) +
// (s2[j] + s3[j]), where s_r[j] = sum over q of h[4q + r] U_r[j - kPH + q] in order of q (U_r
// has kPH samples before its start), then w x out[j] + (1 - w) x blend[j] unless w >= 0.9999.
// The three streams' sums share one pass.
inline void decimateStreams(float* const U[4], float* samples, int n, float w, const float* blend) {
    const float hc = Tables::sMasterFir[(kMasterFirTaps - 1) / 2];
    const float* centre = U[0] - kPH + kPH / 2;  // stream 0 at j - kPH / 2
    const float* u1 = U[1] - kPH;
    const float* u2 = U[2] - kPH;
    const float* u3 = U[3] - kPH;
    const bool mix = w < 0.9999f;
    const float rest = 1.0f - w;
    int j = 0;
#if defined(__SSE2__)
    __m128 t[3][kStreamTaps];
    for (int r = 1; r < 4; ++r)
        for (int q = 0; q < kStreamTaps; ++q) t[r - 1][q] = _mm_set1_ps(Tables::sMasterFir[4 * q + r]);
    const __m128 hcV = _mm_set1_ps(hc), wV = _mm_set1_ps(w), restV = _mm_set1_ps(rest);
    for (; j + 4 <= n; j += 4) {
        __m128 a1 = _mm_mul_ps(t[0][0], _mm_loadu_ps(u1 + j));
        __m128 a2 = _mm_mul_ps(t[1][0], _mm_loadu_ps(u2 + j));
        __m128 a3 = _mm_mul_ps(t[2][0], _mm_loadu_ps(u3 + j));
        for (int q = 1; q < kStreamTaps; ++q) {
            a1 = _mm_add_ps(a1, _mm_mul_ps(t[0][q], _mm_loadu_ps(u1 + j + q)));
            a2 = _mm_add_ps(a2, _mm_mul_ps(t[1][q], _mm_loadu_ps(u2 + j + q)));
            a3 = _mm_add_ps(a3, _mm_mul_ps(t[2][q], _mm_loadu_ps(u3 + j + q)));
        }
        __m128 acc = _mm_add_ps(_mm_add_ps(_mm_mul_ps(hcV, _mm_loadu_ps(centre + j)), a1), _mm_add_ps(a2, a3));
        if (mix) acc = _mm_add_ps(_mm_mul_ps(wV, acc), _mm_mul_ps(restV, _mm_loadu_ps(blend + j)));
        _mm_storeu_ps(samples + j, acc);
    }
#endif
    for (; j < n; ++j) {
        float a[3];
        const float* u[3] = {u1, u2, u3};
        for (int r = 0; r < 3; ++r) {
            float sum = Tables::sMasterFir[r + 1] * u[r][j];
            for (int q = 1; q < kStreamTaps; ++q) sum += Tables::sMasterFir[4 * q + r + 1] * u[r][j + q];
            a[r] = sum;
        }
        const float acc = (hc * centre[j] + a[0]) + (a[1] + a[2]);
        samples[j] = mix ? w * acc + rest * blend[j] : acc;
    }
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

    // Plain gain-only result, delayed to line up with the filtered 4x result. When the
    // block does not blend, only the delay line's contents are kept up to date.
    const float w = stages.weight;
    if ((w > 0.0f && w < 0.9999f) || n < kMasterDelay) {
        for (int i = 0; i < n; ++i) work.blend[i] = samples[i] * gains[i];
        delayBlock(st.plainDelay, st.plainPos, work.blend, n);
    } else {
        // What delayBlock leaves for n >= kMasterDelay: the newest products, oldest first.
        const int from = n - kMasterDelay;
        for (int i = 0; i < kMasterDelay; ++i) st.plainDelay[i] = samples[from + i] * gains[from + i];
        st.plainPos = 0;
    }

    // Interpolate to 4x as four streams: sample 4j + p sits at base time j - kMasterDelay/2 +
    // p/4; the gains are interpolated linearly at the same instants.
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
    interpolateStreams(x, U, first, n);

    // Gains at 4x and the active stages, all four streams together.
    const bool sat = stages.tube && stages.saturation;
    const bool harm = stages.tube && stages.harmonics > 0.0f;
    const int which = (sat ? 1 : 0) | (harm ? 2 : 0) | (stages.fet ? 4 : 0);
    switch (which) {
        case 0: runStages4x<false, false, false>(x - kInterpDelay, work.gain, U, first, n, stages, satPrev); break;
        case 1: runStages4x<true, false, false>(x - kInterpDelay, work.gain, U, first, n, stages, satPrev); break;
        case 2: runStages4x<false, true, false>(x - kInterpDelay, work.gain, U, first, n, stages, satPrev); break;
        case 3: runStages4x<true, true, false>(x - kInterpDelay, work.gain, U, first, n, stages, satPrev); break;
        case 4: runStages4x<false, false, true>(x - kInterpDelay, work.gain, U, first, n, stages, satPrev); break;
        case 5: runStages4x<true, false, true>(x - kInterpDelay, work.gain, U, first, n, stages, satPrev); break;
        case 6: runStages4x<false, true, true>(x - kInterpDelay, work.gain, U, first, n, stages, satPrev); break;
        default: runStages4x<true, true, true>(x - kInterpDelay, work.gain, U, first, n, stages, satPrev); break;
    }

    // Decimate: out[j] = sum h[t] v[4j - t], kMasterDelay base samples behind the input. The
    // four streams' partial sums are added as ((0 + 1) + (2 + 3)); stream 0 has the centre tap only.
    if (w <= 0.0f) {
        // No active stage: exactly the plain result, without the filters' delay.
        for (int j = 0; j < n; ++j) samples[j] = work.input[HI + j] * gains[j];
    } else {
        decimateStreams(U, samples, n, w, work.blend);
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
