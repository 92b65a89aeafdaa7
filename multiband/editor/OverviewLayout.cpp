/*
 * Maps frequencies, levels and display bins onto the graph rectangle and back, and derives band
 * edges, strip cells, crossover label boxes, meter heights and curtain depths from the header's
 * constants. Frequency runs on a log10 scale of three decades from kMinHz, level on a linear dB
 * scale from kFloorDb to kTopDb. Most graph positions go through freqToXUnclamped, either directly
 * or clamped by freqToX. Nothing here keeps state, so each result depends only on the arguments
 * and the constants.
 */
#include "multiband/editor/OverviewLayout.h"

#include <algorithm>
#include <cmath>

namespace zavui {

namespace {
// Equals log10 of kMinHz, so 20 Hz lands on kGraph.x and three decades later 20 kHz lands on
// kGraph.right().
constexpr float kLog20 = 1.30103f;
constexpr float kDecades = 3.0f;
}

float freqToXUnclamped(float hz)
{
    // Example: 200 Hz gives (2.30103 - 1.30103) / 3 = 1/3, so x = 16 + 1018 / 3 ≈ 355.3; zero or
    // negative hz gives no finite result.
    return kGraph.x + kGraph.w * (std::log10(hz) - kLog20) / kDecades;
}

float freqToX(float hz)
{
    // Written as a negated test so a NaN hz also lands on the left edge.
    if (!(hz >= kMinHz))
        return kGraph.x;
    if (hz > kMaxHz)
        return kGraph.right();
    return freqToXUnclamped(hz);
}

void crossoverLabelBoxes(const float crossoverHz[5], int count, float left[5])
{
    const int n = std::clamp(count, 0, 5);
    const float half = kCrossoverLabelW / 2, gap = 1.0f;
    for (int m = 0; m < n; ++m)
        left[m] = std::clamp(freqToXUnclamped(crossoverHz[m]), kGraph.x, kGraph.right()) - half;
    // Boxes need 37 units each (width plus gap); crossovers at 1000 and 1100 Hz sit only about 14
    // units apart, so the second box is pushed right to the first's left edge plus 37.
    for (int m = 1; m < n; ++m)  // push right past the previous box ...
        left[m] = std::max(left[m], left[m - 1] + kCrossoverLabelW + gap);
    // The backward pass pins the last box's centre at the graph's right end and pulls each earlier
    // box left of its successor, undoing any push past the end.
    for (int m = n - 1; m >= 0; --m) {  // ... and back left from the graph's end
        const float limit = m == n - 1 ? kGraph.right() - half : left[m + 1] - kCrossoverLabelW - gap;
        left[m] = std::min(left[m], limit);
    }
}

float xToFreq(float x)
{
    // Clamping t keeps the result in 20 Hz..20 kHz; x ≈ 355.3 gives t = 1/3 and 10^2.30103 = 200
    // Hz.
    const float t = std::clamp((x - kGraph.x) / kGraph.w, 0.0f, 1.0f);
    return std::pow(10.0f, kLog20 + kDecades * t);
}

float levelFraction(float db)
{
    // 0 dB gives 60 / 66 ≈ 0.909.
    return (db - kFloorDb) / (kTopDb - kFloorDb);
}

float levelToY(float db)
{
    if (!(db > kFloorDb))
        return kGraph.bottom();
    if (db > kTopDb)
        return kGraph.y;
    // 0 dB lands at 54 + 470 × (1 - 0.909) ≈ 96.7.
    return kGraph.y + kGraph.h * (1.0f - levelFraction(db));
}

float binToX(int i, int n, float topHz)
{
    if (n <= 0)
        return kGraph.x;
    // A topHz at or below kMinHz, or NaN, falls back to kMaxHz.
    const float top = topHz > kMinHz ? std::min(topHz, kMaxHz) : kMaxHz;
    // The half-step puts each bin at its centre: bin 0 of 3 up to 20 kHz has t = 1/6, giving 20 ×
    // 1000^(1/6) ≈ 63 Hz.
    const float t = (static_cast<float>(i) + 0.5f) / static_cast<float>(n);
    return freqToX(kMinHz * std::pow(top / kMinHz, t));
}

void bandEdges(int b, int numBands, const float crossoverHz[5], float& x0, float& x1)
{
    // The index is capped at 4 so a b beyond the crossovers never reads past the array.
    x0 = b <= 0 ? kGraph.x : freqToX(crossoverHz[std::min(b - 1, 4)]);
    x1 = (b >= numBands - 1 || b >= 5) ? kGraph.right() : freqToX(crossoverHz[b]);
}

StripCell stripCell(int b, int numBands, const float crossoverHz[5])
{
    // Slot edges: the band edges on the graph, pushed right and then back left so that every slot
    // is at least a minimum cell plus its 2-unit margins wide and the last one ends at the graph's
    // end (six minimum slots take far less than the strip).
    const int n = std::clamp(numBands, 1, kMaxBands);
    const float slot = kStripCellMinW + 4.0f;
    float edge[kMaxBands + 1];
    edge[0] = kGraph.x;
    edge[n] = kGraph.right();
    for (int k = 1; k < n; ++k)
        edge[k] = std::max(freqToX(crossoverHz[k - 1]), edge[k - 1] + slot);
    for (int k = n - 1; k >= 1; --k)
        edge[k] = std::min(edge[k], edge[k + 1] - slot);
    // Out-of-range bands get the first or last cell.
    b = std::clamp(b, 0, n - 1);
    StripCell c{};
    c.edge = edge[b];
    c.x = edge[b] + 2.0f;
    c.y = 528.0f;
    c.w = edge[b + 1] - edge[b] - 4.0f;
    c.h = 76.0f;
    c.cx = c.x + c.w / 2.0f;
    return c;
}

Rect stripButton(const StripCell& cell, int k)
{
    // Buttons are 22 wide and 25 apart, so k = 0..2 span cx - 36 to cx + 36.
    return Rect{cell.cx - 36.0f + 25.0f * static_cast<float>(k), 584.0f, 22.0f, 16.0f};
}

float curtainDepth(float grDb)
{
    if (!(grDb >= 0.1f))
        return 0.0f;
    // Square root: 7.5 dB gives sqrt(0.25), half the graph's height.
    return kGraph.h * std::min(1.0f, std::sqrt(grDb / 30.0f));
}

float meterHeight(float peak)
{
    if (!(peak > 1e-10f))
        return 0.0f;
    // A peak of 1.0 is 0 dB, about 0.909 × 462 ≈ 420 high.
    const float v = levelFraction(20.0f * std::log10(peak));
    const float full = kMeterBottom - kMeterTop;
    if (v > 1.0f)
        return full;
    return v > 0.001f ? full * v : 0.0f;
}

tvui::Color meterColour(float peak)
{
    // 0.85 of the scale is about -3.9 dB and 0.6 about -20.4 dB.
    const float v = peak > 1e-10f ? levelFraction(20.0f * std::log10(peak)) : 0.0f;
    if (v > 0.85f)
        return tvui::Color::rgba(255, 51, 51);
    if (v > 0.6f)
        return tvui::Color::rgba(255, 204, 0);
    return tvui::Color::rgba(0, 204, 102);
}

tvui::Color bandColor(int i)
{
    return bandColor(i, 255);
}

tvui::Color bandColor(int i, int alpha)
{
    static constexpr int kRgb[6][3] = {{68, 136, 255}, {68, 204, 136}, {170, 204, 68},
                                        {255, 170, 51}, {255, 102, 102}, {204, 102, 255}};
    // Double modulo maps negative indices too: -1 becomes 5.
    const int k = ((i % 6) + 6) % 6;
    return tvui::Color::rgba(kRgb[k][0], kRgb[k][1], kRgb[k][2], alpha);
}

const BarButton* topButton(int id)
{
    for (const BarButton& b : kTopButtons)
        if (b.id == id)
            return &b;
    return nullptr;
}

const BottomLayout& bottomLayout(bool sharing)
{
    return sharing ? kBottomSharing : kBottomPlain;
}

float fitScale(float width, float height)
{
    // The smaller ratio keeps the whole canvas visible: 2100 x 960 gives min(1.5, 2) = 1.5.
    return std::clamp(std::min(height / kCanvasHeight, width / kCanvasWidth), kMinScale, kMaxScale);
}

void centreOffset(float width, float height, float scale, float offset[2])
{
    // At 2100 x 960 and scale 1.5 this gives (175, 0); a scale held at kMinScale in a small view
    // makes it negative.
    offset[0] = (width / scale - kCanvasWidth) / 2.0f;
    offset[1] = (height / scale - kCanvasHeight) / 2.0f;
}

} // namespace zavui
