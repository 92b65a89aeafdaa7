#pragma once
// Attack, release and ratio ranges of the hardware each compressor character models, indexed by
// the Type parameter's value (0 Disabled, 1 Tube, 2 Optical, 3 VCA, 4 FET, 5 Bus, 6 Digital,
// 7 DBR). The editors draw them as markers behind the value lines; choosing a type never moves a
// parameter. Shared by the single-band and multiband editors.

namespace joxcore {

struct HwRange {
    float min;
    float max;
    bool fixed;  // the hardware has one value (min equals max)
    bool shown;  // the character has such a range at all
};

struct HwRangeRow {
    HwRange attackMs;
    HwRange releaseMs;
    HwRange ratio;
};

namespace detail {
constexpr HwRange kNoRange{0.0f, 0.0f, false, false};
constexpr HwRange span(float lo, float hi) { return {lo, hi, false, true}; }
constexpr HwRange fixedAt(float v) { return {v, v, true, true}; }
} // namespace detail

constexpr int kNumHwRangeRows = 8;

constexpr HwRangeRow kHwRanges[kNumHwRangeRows] = {
    {detail::kNoRange, detail::kNoRange, detail::kNoRange},                                      // Disabled
    {detail::span(25, 70), detail::span(200, 1000), detail::span(1.5f, 8)},                     // Tube
    {detail::fixedAt(10), detail::fixedAt(60), detail::fixedAt(3)},                             // Optical
    {detail::span(0.1f, 30), detail::span(100, 1000), detail::span(2, 10)},                     // VCA
    {detail::span(0.1f, 0.8f), detail::span(50, 1000), detail::span(4, 20)},                    // FET
    {detail::span(0.1f, 30), detail::span(600, 1000), detail::span(2, 10)},                     // Bus
    {detail::kNoRange, detail::kNoRange, detail::kNoRange},                                      // Digital
    {detail::span(0.1f, 7), detail::span(100, 1000), detail::span(1.5f, 6)},                    // DBR
};

// Row of a Type value: truncated, below 0 the Disabled row, above 7 the DBR row. Any thread.
constexpr int HwRangeRowOf(double typeValue)
{
    if (!(typeValue >= 0.0))
        return 0;
    if (typeValue >= kNumHwRangeRows - 1)
        return kNumHwRangeRows - 1;
    return static_cast<int>(typeValue);
}

} // namespace joxcore
