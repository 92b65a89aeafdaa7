#pragma once
// Table-based math, the dB/gain conversions and the response curves of the compressor
// engine. Everything here is stateless apart from the shared tables, which are built once
// per module by ensureTables() and only read afterwards.
#include <algorithm>
#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Compressor models, in the engine's own numbering (values above 6 act as a plain
// attack/release compressor without colouration).
enum class CompressorType : int { Optical = 0, VCA = 1, FET = 2, Tube = 3, Bus = 4, Digital = 5, DBR = 6 };

namespace compdsp {

constexpr int kTableSize = 8192;

// Taps of the 4x master path's interpolation/decimation low-pass (linear phase).
constexpr int kMasterFirTaps = 49;
// Base-rate delay of the master path's up/down filter pair (the blend and dry signals
// are delayed by the same amount so they stay in phase).
constexpr int kMasterDelay = (kMasterFirTaps - 1) / 4;
// Taps per interpolation phase of the master path.
constexpr int kMasterPhaseTaps = (kMasterFirTaps + 3) / 4;

// Range of the Tube curve tables (dB); beyond it the closed forms are evaluated.
constexpr float kTubeTableTopDb = 48.0f;

struct Tables {
    static float sTanhTable[kTableSize];   // tanh over [-6, 6]
    static float sExpTable[kTableSize];    // exp over [-10, 10]
    static float sTubeCurve[kTableSize];   // tubeResponseExact over [0, kTubeTableTopDb]
    static float sTubeTarget[kTableSize];  // q^1.3 over [0, kTubeTableTopDb] (the Tube static curve)
    static float sMasterFir[kMasterFirTaps];  // master path low-pass, unity DC gain
    // Its interpolation phases, unity DC gain each, stored tap-major: sMasterPhase[k][p] is
    // tap k of phase p.
    alignas(16) static float sMasterPhase[kMasterPhaseTaps][4];
    // Fills the tables; runs once per module under a once-flag. Any thread.
    static void ensureTables();
    // Fills the tables unconditionally. Called by ensureTables.
    static void initLookupTables();
};

// Linear interpolation in a table over [lo, hi] (scale = 8191 / (hi - lo)). Callers clamp
// x to the range; a NaN or out-of-range position still stays inside the table. Any thread.
inline float tableLookup(const float* table, float x, float lo, float scale) {
    const float p = (x - lo) * scale;
    if (!(p >= 0.0f)) return table[0];
    if (!(p < 8191.0f)) return table[8191];
    const int i = static_cast<int>(p);
    const float f = p - static_cast<float>(i);
    return (1.0f - f) * table[i] + f * table[i + 1];
}

constexpr float kTanhScale = 8191.0f / 12.0f;
constexpr float kExpScale = 8191.0f / 20.0f;

// tanh from the table, saturating outside [-6, 6]; NaN counts as 0. Branch-free so that
// loops over it stay straight. Any thread.
inline float fastTanh(float x) {
    x = x == x ? x : 0.0f;
    x = x < -6.0f ? -6.0f : x;
    x = x > 6.0f ? 6.0f : x;
    const float p = (x + 6.0f) * kTanhScale;
    int i = static_cast<int>(p);
    i = i > 8190 ? 8190 : i;  // p = 8191 lands on the last entry with weight 1
    const float f = p - static_cast<float>(i);
    return (1.0f - f) * Tables::sTanhTable[i] + f * Tables::sTanhTable[i + 1];
}

// fastTanh over n values (out may be in). Four at a time where SSE2 is available, with
// results identical to fastTanh. Audio thread.
inline void fastTanhBlock(const float* in, float* out, int n) {
    int m = 0;
#if defined(__SSE2__)
    const __m128 lo = _mm_set1_ps(-6.0f), hi = _mm_set1_ps(6.0f), six = _mm_set1_ps(6.0f);
    const __m128 scale = _mm_set1_ps(kTanhScale), one = _mm_set1_ps(1.0f);
    const __m128i last = _mm_set1_epi32(8190);
    alignas(16) int idx[4];
    for (; m + 4 <= n; m += 4) {
        __m128 x = _mm_loadu_ps(in + m);
        x = _mm_and_ps(x, _mm_cmpord_ps(x, x));  // NaN -> 0
        x = _mm_max_ps(x, lo);
        x = _mm_min_ps(x, hi);
        const __m128 p = _mm_mul_ps(_mm_add_ps(x, six), scale);
        __m128i i = _mm_cvttps_epi32(p);
        const __m128i over = _mm_cmpgt_epi32(i, last);
        i = _mm_or_si128(_mm_and_si128(over, last), _mm_andnot_si128(over, i));
        const __m128 f = _mm_sub_ps(p, _mm_cvtepi32_ps(i));
        _mm_store_si128(reinterpret_cast<__m128i*>(idx), i);
        const float* t = Tables::sTanhTable;
        const __m128 a = _mm_setr_ps(t[idx[0]], t[idx[1]], t[idx[2]], t[idx[3]]);
        const __m128 b = _mm_setr_ps(t[idx[0] + 1], t[idx[1] + 1], t[idx[2] + 1], t[idx[3] + 1]);
        _mm_storeu_ps(out + m, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, f), a), _mm_mul_ps(f, b)));
    }
#endif
    for (; m < n; ++m) out[m] = fastTanh(in[m]);
}

// exp from the table, saturating outside [-10, 10]; NaN counts as 0 (result 1). Any thread.
inline float fastExp(float x) {
    if (x >= -10.0f && x <= 10.0f) return tableLookup(Tables::sExpTable, x, -10.0f, kExpScale);
    if (x > 10.0f) return 22026.4f;
    if (x < -10.0f) return 4.5399e-5f;
    return 1.0f;
}

// dB to linear gain as the engine computes it: exact 1 at 0 dB, 0.001 below -60 dB,
// a second-order series within +-6 dB, the exp table beyond. NaN gives 1. Any thread.
inline float fastDbToGain(float dB) {
    if (dB == 0.0f) return 1.0f;
    if (dB < -60.0f) return 0.001f;
    if (!(dB == dB)) return 1.0f;
    const float b = dB * 0.115129255f;
    if (std::fabs(dB) < 6.0f) return 1.0f + b + b * b / 2.0f;
    if (dB > 0.0f) return fastExp(b);
    return 1.0f / fastExp(-b);
}

// base^y with the engine's shortcuts (0, 1, powers of 10 in whole 1/20 steps). Any thread.
inline float fastPow(float base, float y) {
    if (y == 0.0f) return 1.0f;
    if (y == 1.0f) return base;
    if (base == 0.0f || base == 1.0f) return base;
    if (std::fabs(base - 10.0f) < 0.001f) {
        const float t = 20.0f * y;
        if (std::fabs(t - std::round(t)) < 0.001f) return fastDbToGain(t);
    } else if (base <= 0.0f) {
        return 0.0f;
    }
    return std::exp(y * std::log(base));
}

// Linear gain for a gain in dB as applied to the signal: the table conversion within
// +-9 dB, shrunk decibels between 9 and 24 dB, held at the 24 dB value beyond. Any thread.
inline float gainDbToLinear(float gDb) {
    if (!(gDb == gDb)) return 1.0f;
    const float a = std::fabs(gDb);
    if (a <= 9.0f) return fastDbToGain(gDb);
    const float m = a > 24.0f ? 24.0f : a;
    const float u = 1.0f + 0.2f * (9.0f - m) / 15.0f;
    const float e = u * m * 0.11512925f;
    const float g = tableLookup(Tables::sExpTable, e, -10.0f, kExpScale);
    return gDb > 0.0f ? g : 1.0f / g;
}

// log(1 + y) for y >= 0 with the accuracy of log1p, through the library's logf (the
// quotient y / ((1 + y) - 1) cancels the rounding of 1 + y). Any thread.
inline float log1pAccurate(float y) {
    const float u = 1.0f + y;
    if (u == 1.0f) return y;
    return std::log(u) * (y / (u - 1.0f));
}

// Response curves: gain-reduction envelope (dB) to applied reduction (dB).
// Identity curve (VCA, Digital, DBR and values above 6). Any thread.
inline float vcaResponse(float x) { return x; }
// FET curve: the positive part. Any thread.
inline float fetResponse(float x) { return x > 0.0f ? x : 0.0f; }
// Optical curve: logarithmic, at most 20 dB. Any thread.
inline float opticalResponse(float x) {
    if (x < 0.0001f) return 0.0f;
    const float r = 1.4427f * log1pAccurate(4.0f * x) * (1.0f - 0.3f * (1.0f - std::exp(-0.15f * x)));
    return r < 20.0f ? r : 20.0f;
}
// Tube curve in closed form: soft at first, nearly 0.85 x for deep reduction. Any thread.
inline float tubeResponseExact(float x) {
    if (x < 0.01f) return 0.0f;
    const float e = std::exp(-0.12f * x);
    return 4.0f * log1pAccurate(x / 4.0f) * e + 0.85f * x * (1.0f - e);
}
constexpr float kTubeTableScale = 8191.0f / kTubeTableTopDb;
// Tube curve as the engine applies it: from a table below kTubeTableTopDb (within about 1e-5 dB
// of the closed form, without its two library calls per sample), the closed form above. Any thread.
inline float tubeResponse(float x) {
    if (x < 0.01f) return 0.0f;
    if (x < kTubeTableTopDb) return tableLookup(Tables::sTubeCurve, x, 0.0f, kTubeTableScale);
    return tubeResponseExact(x);
}
// q^1.3 of the Tube static curve for an overshoot q >= 0 dB: from a table below
// kTubeTableTopDb (within 5e-5 of q^1.3), fastPow above. Any thread.
inline float tubeTargetPow(float q) {
    if (q < kTubeTableTopDb) return tableLookup(Tables::sTubeTarget, q, 0.0f, kTubeTableScale);
    return fastPow(q, 1.3f);
}
// Bus curve: x (1 - 0.015 x), never negative. Any thread.
inline float busResponse(float x) {
    if (x < 0.01f) return 0.0f;
    const float r = x * (1.0f - 0.015f * x);
    return r > 0.0f ? r : 0.0f;
}

// The response curve of a compressor model. Any thread.
inline float responseFor(CompressorType type, float x) {
    switch (type) {
        case CompressorType::Optical: return opticalResponse(x);
        case CompressorType::FET: return fetResponse(x);
        case CompressorType::Tube: return tubeResponse(x);
        case CompressorType::Bus: return busResponse(x);
        default: return vcaResponse(x);
    }
}

}  // namespace compdsp
