#pragma once
// Whole-block sample helpers shared by the plug-in layer: conversion between the host's sample
// type and the engine's, and the peak of a block for the meters.
#include <cmath>
#include <cstring>
#include <type_traits>

namespace compdsp {

// Copies n samples from src to dst, converting where the types differ (float <-> double).
// Any thread.
template <class From, class To>
inline void convertSamples(const From* src, To* dst, int n) {
    if constexpr (std::is_same_v<From, To>) {
        if (n > 0) std::memcpy(dst, src, sizeof(To) * static_cast<std::size_t>(n));
    } else {
        for (int i = 0; i < n; ++i) dst[i] = static_cast<To>(src[i]);
    }
}

// Largest |x| of the n samples, 0 for none; NaN samples are passed over, so the result equals
// that of peak = std::max(peak, std::fabs(x)) from 0. Four lanes at a time. Any thread.
inline float absPeak(const float* x, int n) {
    typedef float Lanes __attribute__((vector_size(16)));
    typedef int Bits __attribute__((vector_size(16)));
    Lanes peak4 = {0.0f, 0.0f, 0.0f, 0.0f};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        Lanes v;
        std::memcpy(&v, x + i, sizeof v);
        const Lanes a = reinterpret_cast<Lanes>(reinterpret_cast<Bits>(v) & 0x7fffffff);
        peak4 = a > peak4 ? a : peak4;  // false for NaN: the lane keeps its peak
    }
    float peak = 0.0f;
    for (int k = 0; k < 4; ++k) peak = peak4[k] > peak ? peak4[k] : peak;
    for (; i < n; ++i) {
        const float a = std::fabs(x[i]);
        peak = a > peak ? a : peak;
    }
    return peak;
}

}  // namespace compdsp
