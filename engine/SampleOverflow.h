#pragma once
// The one rule by which every stage that keeps samples from block to block (filters,
// oversampler histories, delay lines) forgets input far beyond any audio level: a stage whose
// input in a block, or whose history after it, holds a value beyond kFilterOverflowLevel or a
// non-finite one may pass such values on in that block, and starts the next block from silence.
#include <cstdint>
#include <cstring>

// Magnitude beyond which a sample or a history value counts as overflowed, like a non-finite
// one. Audio never comes near it: the compressors square samples in float, which overflows
// above 1.8e19, and a filter's history stays within a few times its largest input.
constexpr float kFilterOverflowLevel = 1e20f;

// True when some of the n samples is beyond kFilterOverflowLevel, infinite or NaN. Branch-free
// scan of the magnitude bits (as integers they order like the magnitudes, NaN above infinity).
// Any thread.
inline bool anySampleOverflows(const float* p, int n) {
    std::uint32_t limit;
    std::memcpy(&limit, &kFilterOverflowLevel, sizeof limit);
    const std::uint32_t lift = 0x7fffffffu - limit;  // carries a magnitude above the limit into the top bit
    std::uint32_t beyond = 0;
    for (int i = 0; i < n; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, p + i, sizeof bits);
        beyond |= (bits & 0x7fffffffu) + lift;
    }
    return (beyond & 0x80000000u) != 0;
}
