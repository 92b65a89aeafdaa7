#pragma once
// Level detector of the compressor engine: one-pole mean-square (RMS) followers, the peak
// follower of the bus model and the conversion of a level to dB.
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace compdsp {

// One step of a one-pole mean-square follower; returns the RMS level. Values below 1e-20
// are flushed to 0. Audio thread.
inline float meanSquareStep(float& ms, float coef, float power) {
    ms = coef * ms + (1.0f - coef) * power;
    if (ms < 1e-20f) {
        ms = 0.0f;
        return 0.0f;
    }
    return std::sqrt(ms);
}

// One step of a peak follower with instant attack and the given release. Audio thread.
inline void peakStep(float& pk, float v, float releaseCoef) {
    if (v > pk)
        pk = v;
    else
        pk = releaseCoef * pk + (1.0f - releaseCoef) * v;
}

// Natural logarithm of a positive, normal, finite float to within a few units in the last
// place (exponent split off, atanh series on the mantissa). Branch-free, so loops over it
// vectorise. Any thread.
inline float lnPositive(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    int e = static_cast<int>((bits >> 23) & 0xffu) - 127;
    const uint32_t mantissaBits = (bits & 0x007fffffu) | 0x3f800000u;
    float m;
    std::memcpy(&m, &mantissaBits, sizeof m);  // 1 <= m < 2
    const int high = m > 1.41421356f ? 1 : 0;
    m *= high ? 0.5f : 1.0f;  // now sqrt(1/2) <= m <= sqrt(2)
    e += high;
    const float t = (m - 1.0f) / (m + 1.0f);  // ln m = 2 atanh t, |t| < 0.172
    const float t2 = t * t;
    const float lnM =
        2.0f * t * (1.0f + t2 * (1.0f / 3.0f + t2 * (1.0f / 5.0f + t2 * (1.0f / 7.0f + t2 * (1.0f / 9.0f)))));
    const float fe = static_cast<float>(e);
    return fe * 0.693145751953125f + (fe * 1.42860682030941723e-06f + lnM);  // ln 2 in two parts
}

// Detector level in dB, 20 log10(x); levels at or below 0.0001 (and NaN) count as -80 dB.
// Any thread.
inline float levelToDb(float x) {
    const float db = 8.68588963806503655f * lnPositive(x);  // 20 / ln 10
    const float r = x > 0.0001f ? db : -80.0f;
    return x > 3.4e38f ? INFINITY : r;
}

// levelToDb over n values, four at a time where SSE2 is available (same arithmetic, same
// results). Audio thread.
inline void levelsToDb(const float* level, float* db, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i expMask = _mm_set1_epi32(0xff), bias = _mm_set1_epi32(127);
    const __m128i mantMask = _mm_set1_epi32(0x007fffff), one = _mm_set1_epi32(0x3f800000);
    const __m128 sqrt2 = _mm_set1_ps(1.41421356f), half = _mm_set1_ps(0.5f), onef = _mm_set1_ps(1.0f);
    const __m128 c3 = _mm_set1_ps(1.0f / 3.0f), c5 = _mm_set1_ps(1.0f / 5.0f), c7 = _mm_set1_ps(1.0f / 7.0f);
    const __m128 c9 = _mm_set1_ps(1.0f / 9.0f), two = _mm_set1_ps(2.0f);
    const __m128 ln2Hi = _mm_set1_ps(0.693145751953125f), ln2Lo = _mm_set1_ps(1.42860682030941723e-06f);
    const __m128 toDb = _mm_set1_ps(8.68588963806503655f), floorLevel = _mm_set1_ps(0.0001f);
    const __m128 floorDb = _mm_set1_ps(-80.0f), huge = _mm_set1_ps(3.4e38f), inf = _mm_set1_ps(INFINITY);
    for (; i + 4 <= n; i += 4) {
        const __m128 x = _mm_loadu_ps(level + i);
        const __m128i bits = _mm_castps_si128(x);
        __m128i e = _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(bits, 23), expMask), bias);
        __m128 m = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, mantMask), one));
        const __m128 high = _mm_cmpgt_ps(m, sqrt2);
        m = _mm_mul_ps(m, _mm_or_ps(_mm_and_ps(high, half), _mm_andnot_ps(high, onef)));
        e = _mm_sub_epi32(e, _mm_castps_si128(high));  // high lanes are all ones (-1)
        const __m128 t = _mm_div_ps(_mm_sub_ps(m, onef), _mm_add_ps(m, onef));
        const __m128 t2 = _mm_mul_ps(t, t);
        __m128 p = _mm_add_ps(c7, _mm_mul_ps(t2, c9));
        p = _mm_add_ps(c5, _mm_mul_ps(t2, p));
        p = _mm_add_ps(c3, _mm_mul_ps(t2, p));
        p = _mm_add_ps(onef, _mm_mul_ps(t2, p));
        const __m128 lnM = _mm_mul_ps(_mm_mul_ps(two, t), p);
        const __m128 fe = _mm_cvtepi32_ps(e);
        const __m128 ln = _mm_add_ps(_mm_mul_ps(fe, ln2Hi), _mm_add_ps(_mm_mul_ps(fe, ln2Lo), lnM));
        const __m128 d = _mm_mul_ps(toDb, ln);
        const __m128 ok = _mm_cmpgt_ps(x, floorLevel);
        __m128 r = _mm_or_ps(_mm_and_ps(ok, d), _mm_andnot_ps(ok, floorDb));
        const __m128 big = _mm_cmpgt_ps(x, huge);
        r = _mm_or_ps(_mm_and_ps(big, inf), _mm_andnot_ps(big, r));
        _mm_storeu_ps(db + i, r);
    }
#endif
    for (; i < n; ++i) db[i] = levelToDb(level[i]);
}

// RMS levels of a block from mean-square values already flushed (sqrt of each), four at a
// time where SSE2 is available (the same correctly rounded square roots). Audio thread.
inline void rootsInPlace(float* v, int n) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(v + i, _mm_sqrt_ps(_mm_loadu_ps(v + i)));
#endif
    for (; i < n; ++i) v[i] = std::sqrt(v[i]);
}

// The three mean-square followers of an unlinked stereo detector in one pass over channels
// a and b: ms[0] follows (a^2 + b^2) x invChannels into linked, ms[1] b^2 into level1 and
// ms[2] a^2 into level0, each exactly as meanSquareStep. Audio thread.
inline void detectStereoLevels(float* ms, float coef, const float* a, const float* b, float invChannels, float* linked,
                               float* level1, float* level0, int n) {
    float m0 = ms[0], m1 = ms[1], m2 = ms[2];
    const float rest = 1.0f - coef;
    for (int i = 0; i < n; ++i) {
        const float pa = a[i] * a[i], pb = b[i] * b[i];
        m0 = coef * m0 + rest * ((pa + pb) * invChannels);
        m1 = coef * m1 + rest * pb;
        m2 = coef * m2 + rest * pa;
        m0 = m0 < 1e-20f ? 0.0f : m0;
        m1 = m1 < 1e-20f ? 0.0f : m1;
        m2 = m2 < 1e-20f ? 0.0f : m2;
        linked[i] = m0;
        level1[i] = m1;
        level0[i] = m2;
    }
    ms[0] = m0;
    ms[1] = m1;
    ms[2] = m2;
    rootsInPlace(linked, n);
    rootsInPlace(level1, n);
    rootsInPlace(level0, n);
}

// Mean-square detection of a block with the conversion to dB: level[i] and db[i] for
// power[i] given by powerAt(i). Audio thread.
template <class Power>
inline void detectLevels(float& ms, float coef, Power powerAt, float* level, float* db, int n) {
    float m = ms;
    for (int i = 0; i < n; ++i) level[i] = meanSquareStep(m, coef, powerAt(i));
    ms = m;
    levelsToDb(level, db, n);
}

}  // namespace compdsp
