#pragma once
// One second-order section in direct form I (Butterworth low-pass or high-pass).
#include "engine/SampleOverflow.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

struct BiquadFilter {
    double sampleRate = 44100.0;  // rate the coefficients were designed for
    int type = 1;                 // 0 low-pass, 1 high-pass
    float frequency = 0.0f;       // cut-off in Hz
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;
    float a1 = 0.0f, a2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f;

    // Computes the coefficients from sampleRate, type and frequency; keeps them when the
    // frequency is outside (0, sampleRate/2). Owner's thread.
    void design();

    // Clears the history. Owner's thread.
    void reset() { x1 = x2 = y1 = y2 = 0.0f; }

    // True when a history value is non-finite or beyond kFilterOverflowLevel. Owner's thread.
    bool overflowed() const {
        const auto beyond = [](float v) { return !(v <= kFilterOverflowLevel && v >= -kFilterOverflowLevel); };
        return beyond(x1) || beyond(x2) || beyond(y1) || beyond(y2);
    }

    // One step of the difference equation. Audio thread (or owner's thread).
    inline float processSample(float x) {
        const float y = b0 * x + (b1 * x1 + b2 * x2) - (a1 * y1 + a2 * y2);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Runs two sections over two signals side by side: outA[i] = a.processSample(inA[i]) and
// outB[i] = b.processSample(inB[i]) for i < n, with the same arithmetic (both in one SSE
// register where available). Audio thread (or owner's thread).
inline void processBiquadPair(BiquadFilter& a, BiquadFilter& b, const float* inA, const float* inB, float* outA,
                              float* outB, int n) {
#if defined(__SSE2__)
    const __m128 b0 = _mm_setr_ps(a.b0, b.b0, 0.0f, 0.0f), b1 = _mm_setr_ps(a.b1, b.b1, 0.0f, 0.0f);
    const __m128 b2 = _mm_setr_ps(a.b2, b.b2, 0.0f, 0.0f), a1 = _mm_setr_ps(a.a1, b.a1, 0.0f, 0.0f);
    const __m128 a2 = _mm_setr_ps(a.a2, b.a2, 0.0f, 0.0f);
    __m128 x1 = _mm_setr_ps(a.x1, b.x1, 0.0f, 0.0f), x2 = _mm_setr_ps(a.x2, b.x2, 0.0f, 0.0f);
    __m128 y1 = _mm_setr_ps(a.y1, b.y1, 0.0f, 0.0f), y2 = _mm_setr_ps(a.y2, b.y2, 0.0f, 0.0f);
#pragma GCC unroll 4
    for (int i = 0; i < n; ++i) {
        const __m128 x = _mm_unpacklo_ps(_mm_load_ss(inA + i), _mm_load_ss(inB + i));
        const __m128 y = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(b0, x), _mm_add_ps(_mm_mul_ps(b1, x1), _mm_mul_ps(b2, x2))),
                                    _mm_add_ps(_mm_mul_ps(a1, y1), _mm_mul_ps(a2, y2)));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        _mm_store_ss(outA + i, y);
        _mm_store_ss(outB + i, _mm_shuffle_ps(y, y, _MM_SHUFFLE(1, 1, 1, 1)));
    }
    const auto keep = [](__m128 v, float& forA, float& forB) {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, v);
        forA = lanes[0];
        forB = lanes[1];
    };
    keep(x1, a.x1, b.x1);
    keep(x2, a.x2, b.x2);
    keep(y1, a.y1, b.y1);
    keep(y2, a.y2, b.y2);
#else
    for (int i = 0; i < n; ++i) outA[i] = a.processSample(inA[i]);
    for (int i = 0; i < n; ++i) outB[i] = b.processSample(inB[i]);
#endif
}
