#pragma once
// Level detector of the compressor engine: one-pole mean-square (RMS) followers, the peak
// follower of the bus model and the conversion of a level to dB.
#include <cmath>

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

// Detector level in dB; levels at or below 0.0001 (and NaN) count as -80 dB. Any thread.
inline float levelToDb(float x) { return x > 0.0001f ? 20.0f * std::log10(x) : -80.0f; }

// Mean-square detection of a block fused with the conversion to dB: level[i] and db[i]
// for power[i] given by powerAt(i). Audio thread.
template <class Power>
inline void detectLevels(float& ms, float coef, Power powerAt, float* level, float* db, int n) {
    float m = ms;
    for (int i = 0; i < n; ++i) {
        const float x = meanSquareStep(m, coef, powerAt(i));
        level[i] = x;
        db[i] = levelToDb(x);
    }
    ms = m;
}

}  // namespace compdsp
