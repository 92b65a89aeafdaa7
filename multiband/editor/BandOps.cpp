/*
 * Implements the editor's edit operations over an array of plain values holding every parameter.
 * Small helpers read rows of kParamTable, clamp the band count to 1..kNumBands, and snap
 * frequencies up or down to the crossover step with a slack for float error. InsertBand builds its
 * edits by moving band blocks and link switches upward from the top band, then rewriting the
 * crossovers, then setting the band count. BandAfterLayoutChange finds the band that was added or
 * removed by comparing the two crossover lists. The drag, character, Wet/Dry link, double-click
 * and Escape operations do not depend on one another.
 */
#include "multiband/editor/BandOps.h"

#include "framework/IParam.h"

#include <algorithm>
#include <cmath>

namespace zavui {

using namespace zavcore;

namespace {

// These act as the outer neighbours of the lowest and highest crossover.
constexpr double kLowestHz = 20.0;
constexpr double kHighestHz = 20000.0;
// Slack for the float error of a limit that is meant to be a whole step (1.1 x 80 Hz is 88 Hz).
constexpr double kStepSlack = 1e-9;

// There is no bounds check, so callers pass an index inside the table.
const ParamRow& Row(int index)
{
    return kParamTable[static_cast<std::size_t>(index)];
}

int BandCount(const ParamValues& values)
{
    // Truncates a stored count, so a value of 0 or NaN-free out-of-range values land in
    // 1..kNumBands.
    return std::clamp(static_cast<int>(values[kBandCount]), 1, kNumBands);
}

double StepUp(double hz, double step)
{
    // With a step of 1, a limit of 88.00000000001 gives 88; without the slack it would round up to
    // 89.
    return std::ceil(hz / step - kStepSlack) * step;
}

double StepDown(double hz, double step)
{
    // With a step of 1, 1000 / 1.1 ≈ 909.09 gives 909.
    return std::floor(hz / step + kStepSlack) * step;
}

void Send(ParamEdits& edits, const ParamValues& values, int index, double value)
{
    // Values that would not change are left out, so the gesture carries only real changes.
    if (values[static_cast<std::size_t>(index)] != value)
        edits.push_back({index, value});
}

} // namespace

double SettledValue(int index, double plain)
{
    // An index outside the table returns the request unchanged.
    if (index < 0 || index >= kNumMultiBandParams)
        return plain;
    const ParamRow& row = Row(index);
    return iplug::ConstrainPlain(plain, row.minValue, row.maxValue, row.step);
}

double NewBandValue(int offset)
{
    if (offset == kBandCompEnabled)
        return 0.0;
    return Row(BandParamIndex(0, offset)).defaultValue;
}

BandInsert InsertBand(const ParamValues& values, double hz)
{
    BandInsert r;
    const int n = BandCount(values);
    for (int i = 0; i < kNumBands; ++i)
        r.sourceFrom[static_cast<std::size_t>(i)] = i;
    if (n >= kNumBands) {
        r.refusal = InsertRefusal::kBandLimit;
        return r;
    }

    // The new crossover goes before the first one that is not below hz.
    const auto xo = [&](int i) { return values[static_cast<std::size_t>(kCrossover1 + i)]; };
    int j = 0;
    // j is the crossover to insert before. With crossovers 80, 250 and 1000 (n = 4) and hz = 500,
    // j stops at 2.
    while (j < n - 1 && xo(j) < hz)
        ++j;
    const double step = Row(kCrossover1).step;
    // For that example, low = 1.1 × 250 = 275 and high = StepDown(1000 / 1.1) = 909 with a step of
    // 1.
    const double low = StepUp(kCrossoverSpacing * (j > 0 ? xo(j - 1) : kLowestHz), step);
    const double high = StepDown((j < n - 1 ? xo(j) : kHighestHz) / kCrossoverSpacing, step);
    // Written negated so that a NaN limit is also refused.
    if (!(low <= high)) {
        r.refusal = InsertRefusal::kNoRoom;
        return r;
    }
    // A non-finite hz takes the low limit. In the example, 500 lies inside 275..909 and is kept.
    const double f = std::clamp(SettledValue(kCrossover1, std::isfinite(hz) ? hz : low), low, high);
    r.newBand = j + 1;
    r.crossoverHz = f;

    // Bands above the split move up one, with their link switches; the new band starts fresh.
    for (int b = n; b >= j + 1; --b) {
        for (int k = 0; k < kNumBandParams; ++k)
            Send(r.edits, values, BandParamIndex(b, k),
                 b == j + 1 ? NewBandValue(k) : values[static_cast<std::size_t>(BandParamIndex(b - 1, k))]);
        Send(r.edits, values, kWetDryLinkBand1 + b,
             b == j + 1 ? Row(kWetDryLinkBand1 + b).defaultValue
                        : values[static_cast<std::size_t>(kWetDryLinkBand1 + b - 1)]);
        // In the example sourceFrom becomes {0, 1, 2, -1, 3, 5}.
        r.sourceFrom[static_cast<std::size_t>(b)] = b == j + 1 ? -1 : b - 1;
    }
    // The example's crossovers become 80, 250, 500, 1000.
    for (int i = 0; i < n; ++i)
        Send(r.edits, values, kCrossover1 + i, i < j ? xo(i) : i == j ? f : xo(i - 1));
    // n + 1 always differs from the stored count, so Send's check is not needed. It goes last,
    // after the blocks it brings into use.
    r.edits.push_back({kBandCount, static_cast<double>(n + 1)});
    return r;
}

int BandAfterInsert(int band, const BandInsert& insert)
{
    // A refused insert moves nothing. Otherwise the new band and every band above it shift up by
    // one.
    return insert.ok() && band >= insert.newBand ? band + 1 : band;
}

int BandAfterLayoutChange(int band, const ParamValues& before, const ParamValues& after)
{
    const int n = BandCount(before), m = BandCount(after);
    if (n == m)
        return band;
    if (std::abs(n - m) != 1)
        return -1;
    // fewer: the crossovers with one more; the other: with one less. Crossover j of `fewer` is
    // missing from `more`'s list; band j + 1 of `more` is the band that is not in `fewer`.
    const ParamValues& more = n > m ? before : after;
    const ParamValues& fewer = n > m ? after : before;
    const int count = std::max(n, m) - 1;  // crossovers of `more`
    // The relative tolerance has a floor of 1, so values below 1 are compared on an absolute 1e-6.
    const auto same = [](double a, double b) { return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(a)); };
    const auto xo = [](const ParamValues& v, int i) { return v[static_cast<std::size_t>(kCrossover1 + i)]; };
    int j = 0;
    // j becomes the first crossover of `more` missing from `fewer`. For 80, 250, 500, 1000 against
    // 80, 250, 1000, j = 2.
    while (j < count - 1 && same(xo(more, j), xo(fewer, j)))
        ++j;
    // Everything after j must match shifted by one. Any second difference means a different kind
    // of change, which gives -1.
    for (int i = j; i < count - 1; ++i)
        if (!same(xo(more, i + 1), xo(fewer, i)))
            return -1;
    if (n > m)  // band j + 1 went away; the bands above it move down
        return band == j + 1 ? -1 : band > j + 1 ? band - 1 : band;
    return band >= j + 1 ? band + 1 : band;  // band j + 1 came back; the bands from there move up
}

void CrossoverLimits(const ParamValues& values, int k, double& lowHz, double& highHz)
{
    const int n = BandCount(values);
    const auto xo = [&](int i) { return values[static_cast<std::size_t>(kCrossover1 + i)]; };
    // No step rounding is done here. For k = 1 with crossovers 80, 250 and 1000, low = 88 and high
    // ≈ 909.09.
    lowHz = k > 0 ? kCrossoverSpacing * xo(k - 1) : kLowestHz;
    highHz = k < n - 2 ? xo(k + 1) / kCrossoverSpacing : kHighestHz;
}

double DragCrossoverHz(const ParamValues& values, int k, double hz)
{
    if (k < 0 || k >= kNumCrossovers)
        return hz;
    double low = 0, high = 0;
    CrossoverLimits(values, k, low, high);
    // Settled on the step without leaving the limits, so the spacing holds for the value sent.
    const double step = Row(kCrossover1 + k).step;
    // The min is applied after the max, so when the snapped low limit exceeds the snapped high
    // one, the high one wins.
    const double f = std::min(std::max(SettledValue(kCrossover1 + k, hz), StepUp(low, step)), StepDown(high, step));
    return std::clamp(f, kLowestHz, kHighestHz);
}

ParamEdits CharacterPress(int band, int position)
{
    // For example, position 5 gives Type 7 with Comp on, and position 0 gives Type 0 with Comp
    // off.
    if (band < 0 || band >= kNumBands || position < 0 || position >= 8)
        return {};
    const int type = kUiToParam[position];
    return {{BandParamIndex(band, kBandCompType), static_cast<double>(type)},
            {BandParamIndex(band, kBandCompEnabled), type > 0 ? 1.0 : 0.0}};
}

bool WetDryPartner(const ParamValues& values, int index, double requested, ParamEdit& partner)
{
    const int band = BandOfIndex(index);
    if (band < 0)
        return false;
    const int k = OffsetOfIndex(index);
    // The link switch counts as on from 0.5 upward.
    if ((k != kBandWet && k != kBandDry) || values[static_cast<std::size_t>(kWetDryLinkBand1 + band)] < 0.5)
        return false;
    const int other = BandParamIndex(band, k == kBandWet ? kBandDry : kBandWet);
    // The partner follows the settled edit, not the request. If Wet settles on whole percents, a
    // request of 70.4 becomes 70 and Dry becomes 30.
    partner = {other, SettledValue(other, 100.0 - SettledValue(index, requested))};
    return true;
}

ParamEdits ToggleWetDryLink(const ParamValues& values, int band)
{
    if (band < 0 || band >= kNumBands)
        return {};
    const int link = kWetDryLinkBand1 + band;
    // Turning the link off sends only the switch and leaves Dry where it is.
    if (values[static_cast<std::size_t>(link)] >= 0.5)
        return {{link, 0.0}};
    const int wet = BandParamIndex(band, kBandWet);
    return {{link, 1.0},
            {BandParamIndex(band, kBandDry),
             SettledValue(BandParamIndex(band, kBandDry), 100.0 - SettledValue(wet, values[static_cast<std::size_t>(wet)]))}};
}

bool DoubleClickTracker::Press(double now, float px, ClickKind k, int target)
{
    // Requiring now >= time rejects a clock that went backwards. A field ignores how far the
    // pointer moved.
    const bool twice = k != ClickKind::kNone && k == kind && target == id && now >= time &&
                       now - time < kDoubleClickSeconds && (k == ClickKind::kField || std::fabs(px - x) < kDoubleClickSlop);
    // A completed double click starts over; a press without a double-click action breaks a pair.
    kind = twice ? ClickKind::kNone : k;
    id = target;
    time = now;
    x = px;
    return twice;
}

EscapeCloses EscapeTarget(const OpenThings& open)
{
    // The checks return at the first open thing, so with both the browser and the zoomed view
    // open, the browser closes first.
    if (open.sourceMenu)
        return EscapeCloses::kSourceMenu;
    if (open.saveEntry)
        return EscapeCloses::kSaveEntry;
    if (open.nameEntry)
        return EscapeCloses::kNameEntry;
    if (open.deleteConfirm)
        return EscapeCloses::kDeleteConfirm;
    if (open.browser)
        return EscapeCloses::kBrowser;
    if (open.zoomed)
        return EscapeCloses::kZoom;
    return EscapeCloses::kNothing;
}

} // namespace zavui
