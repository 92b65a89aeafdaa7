/*
 * Draws the benchmark scenes declared in the header. The waterfall's colour data stays
 * premultiplied: drawWaterfallFills turns each cell back into straight colour for one fill per
 * cell, while WaterfallImage uses the local over function to merge each row's layers onto the
 * background into an opaque ring, uploads the ring as one image and shows it from its head. Both
 * glow versions take their points from glowCurve. drawGlowsFull strokes them at the scene's
 * offset. GlowLayer fills them as ribbons in a reduced-resolution layer, then composites only
 * strips padded around each curve.
 */
#include "bench/platform/Scenes.h"

#include <algorithm>
#include <cmath>

namespace tvbench {

namespace {

using tvui::Canvas;
using tvui::Color;

const Color kSceneBackground = Color::rgba(16, 16, 24);
constexpr uint32_t kBackgroundPixel = 0xFF101018u;  // the same colour, BGRA word
constexpr int kCurvePoints = 256;
constexpr float kGlowWidth = 16.0f;
const Color kGlowColours[4] = {Color::rgba(255, 140, 0, 64), Color::rgba(0, 204, 221, 64),
                               Color::rgba(120, 255, 120, 64), Color::rgba(255, 80, 200, 64)};

void background(Canvas& c) {
    c.clear(Color::rgba(18, 18, 26));
    c.beginPath();
    c.rect(kSceneX, kSceneY, kSceneW, kSceneH);
    c.fillColor(kSceneBackground);
    c.fill();
}

// src OVER dst on premultiplied BGRA words.
uint32_t over(uint32_t src, uint32_t dst) {
    // Inverse source alpha; each byte, alpha included, becomes s + d * ia / 255 rounded. For a
    // source alpha of 64 over a byte of 255 that is s + 191.
    const uint32_t ia = 255 - (src >> 24);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t s = src >> shift & 0xFF, d = dst >> shift & 0xFF;
        // The clamp keeps a channel from carrying into the next byte when s plus the scaled d
        // passes 255.
        out |= std::min<uint32_t>(255, s + (d * ia + 127) / 255) << shift;
    }
    return out;
}

// Strokes the four curves with round joins and caps at the full glow width, offset by dx, dy.
// drawGlowsFull passes the scene's corner here.
void strokeGlows(Canvas& c, int n, float dx, float dy) {
    float xs[kCurvePoints], ys[kCurvePoints];
    c.lineJoin(tvui::LineJoin::Round);
    c.lineCap(tvui::LineCap::Round);
    c.strokeWidth(kGlowWidth);
    for (int curve = 0; curve < 4; ++curve) {
        glowCurve(curve, n, xs, ys);
        c.beginPath();
        c.moveTo(xs[0] + dx, ys[0] + dy);
        for (int i = 1; i < kCurvePoints; ++i) c.lineTo(xs[i] + dx, ys[i] + dy);
        c.strokeColor(kGlowColours[curve]);
        c.stroke();
    }
}

// The glows as filled ribbons: each curve's band of the stroke width, its vertical half-height
// widened by the slope so it matches a stroke's perpendicular width. At a reduced resolution it
// looks like the stroke and costs a fraction of it (no joins, half the points).
void ribbonGlows(Canvas& c, int n) {
    // hw holds each sampled point's vertical half-height; only every second index is filled.
    float xs[kCurvePoints], ys[kCurvePoints], hw[kCurvePoints];
    constexpr int kStep = 2;
    for (int curve = 0; curve < 4; ++curve) {
        glowCurve(curve, n, xs, ys);
        for (int i = 0; i < kCurvePoints; i += kStep) {
            // Central difference, clamped at both ends. The x values strictly increase, so the
            // divisor is never zero.
            const int a = std::max(0, i - 1), b = std::min(kCurvePoints - 1, i + 1);
            const float slope = (ys[b] - ys[a]) / (xs[b] - xs[a]);
            // A slope of 1, for example, gives 8 * sqrt(2), about 11.3 units above and below the
            // curve.
            hw[i] = kGlowWidth / 2 * std::sqrt(1.0f + slope * slope);
        }
        const int last = kCurvePoints - 1;
        // last is 255 and odd, so it takes the half-height of point 254, the last one computed.
        hw[last] = hw[last - (last % kStep)];
        c.beginPath();
        // The outline runs along the top edge left to right, across a square end half the width
        // past each end, and back along the bottom edge from 254 down to 0.
        c.moveTo(xs[0] - kGlowWidth / 2, ys[0] - hw[0]);
        for (int i = 0; i < kCurvePoints; i += kStep) c.lineTo(xs[i], ys[i] - hw[i]);
        c.lineTo(xs[last], ys[last] - hw[last]);
        c.lineTo(xs[last] + kGlowWidth / 2, ys[last] - hw[last]);
        c.lineTo(xs[last] + kGlowWidth / 2, ys[last] + hw[last]);
        c.lineTo(xs[last], ys[last] + hw[last]);
        for (int i = last - (last % kStep); i >= 0; i -= kStep) c.lineTo(xs[i], ys[i] + hw[i]);
        c.lineTo(xs[0] - kGlowWidth / 2, ys[0] + hw[0]);
        c.closePath();
        c.fillColor(kGlowColours[curve]);
        c.fill();
    }
}

}  // namespace

// Holds 3 * 256 * 64 cells, indexed layer first, then row, then cell, as cell() reads them.
WaterfallHistory::WaterfallHistory() : px_(size_t(kWaterfallLayers) * kRows * kWaterfallCells) {
    for (int l = 0; l < kWaterfallLayers; ++l)
        for (int h = 0; h < kRows; ++h)
            for (int k = 0; k < kWaterfallCells; ++k) {
                // A moving ridge per layer; alpha follows its level.
                const float level = 0.5f + 0.5f * std::sin(float(k) * 0.2f + float(h) * 0.15f * float(l + 1));
                // level lies in 0..1, so alpha lies in 40..190; no cell is fully transparent.
                const uint32_t a = uint32_t(40 + 150 * level);
                const uint32_t rgb[3] = {l == 0 ? 255u : 40u, l == 1 ? 220u : 60u, l == 2 ? 255u : 90u};
                // Premultiplies with rounding: at alpha 115, 255 becomes (29325 + 127) / 255 =
                // 115.
                auto pm = [&](uint32_t v) { return (v * a + 127) / 255; };
                px_[(size_t(l) * kRows + size_t(h)) * kWaterfallCells + size_t(k)] =
                    a << 24 | pm(rgb[0]) << 16 | pm(rgb[1]) << 8 | pm(rgb[2]);
            }
}

void drawWaterfallFills(Canvas& c, const WaterfallHistory& history, int n) {
    c.beginPath();
    c.rect(0, 0, kSceneW, kSceneH);
    c.fillColor(kSceneBackground);
    c.fill();
    // The grid is square in cells but not in units: each cell is 888 / 64 = 13.875 wide and 310 /
    // 64 = 4.84375 high.
    const float cw = kSceneW / kWaterfallCells, ch = kSceneH / kWaterfallCells;
    for (int l = 0; l < kWaterfallLayers; ++l)
        for (int r = 0; r < kWaterfallCells; ++r)
            for (int k = 0; k < kWaterfallCells; ++k) {
                // Row n + r may pass 255; cell() wraps it.
                const uint32_t p = history.cell(l, n + r, k);
                const int a = int(p >> 24);
                // Undoes the premultiplication with rounding. The history's alpha is at least 40,
                // so the division is defined.
                auto ch8 = [&](int shift) { return std::min(255, (int(p >> shift & 0xFF) * 255 + a / 2) / a); };
                c.beginPath();
                c.rect(float(k) * cw, float(r) * ch, cw, ch);
                c.fillColor(Color::rgba(ch8(16), ch8(8), ch8(0), a));
                c.fill();
            }
}

void WaterfallImage::mergeRow(const WaterfallHistory& history, int h) {
    // Analysis row h always lands in ring row h % 64, so each ring row is overwritten by the row
    // 64 later.
    uint32_t* row = &ring_[size_t(h % kWaterfallCells) * kWaterfallCells];
    for (int k = 0; k < kWaterfallCells; ++k) {
        uint32_t p = kBackgroundPixel;
        // Layers 0, 1 and 2 go in order over the opaque background, so layer 2 ends on top and the
        // result keeps alpha 255.
        for (int l = 0; l < kWaterfallLayers; ++l) p = over(history.cell(l, h, k), p);
        row[k] = p;
    }
}

void WaterfallImage::draw(Canvas& c, const WaterfallHistory& history, int n, float ratio) {
    ring_.resize(size_t(kWaterfallCells) * kWaterfallCells);
    // Rebuilds all 64 rows on the first frame, after release, when n goes back, or when it jumps
    // 64 or more rows. Otherwise it merges only rows that have just come into view: from
    // shownFrom_ = 10 to n = 12, rows 74 and 75 replace rows 10 and 11 in ring rows 10 and 11.
    if (shownFrom_ < 0 || n < shownFrom_ || n - shownFrom_ >= kWaterfallCells) {
        for (int h = n; h < n + kWaterfallCells; ++h) mergeRow(history, h);
    } else {
        for (int h = shownFrom_ + kWaterfallCells; h < n + kWaterfallCells; ++h) mergeRow(history, h);  // new rows only
    }
    shownFrom_ = n;
    const auto* bytes = reinterpret_cast<const uint8_t*>(ring_.data());
    // The image is created once from the ring; later frames upload the whole ring into it.
    if (image_ < 0)
        image_ = c.createImageBgra(kWaterfallCells, kWaterfallCells, bytes, kWaterfallCells * 4, tvui::ImageNearest);
    else
        c.updateImage(image_, bytes, kWaterfallCells * 4);
    // Ring row n % 64 is the top row: the image starts that many rows higher, and its second copy
    // starts where the first ends. Each device pixel shows the copy its centre falls in.
    const float top = -float(n % kWaterfallCells) * kSceneH / kWaterfallCells;
    // The split is rounded to a device pixel. At ratio 2 and n = 70, 280.94 * 2 rounds to 562, so
    // the split falls at 281 units.
    const float split = std::round((top + kSceneH) * ratio) / ratio;
    // Copy replaces the pixels instead of blending them, and SourceOver is restored after both
    // fills.
    c.compositeOperation(tvui::CompositeOp::Copy);  // the image is opaque
    c.beginPath();
    c.rect(0, 0, kSceneW, split);
    c.fillPaint(Canvas::imagePattern(0, top, kSceneW, kSceneH, 0, image_, 1.0f));
    c.fill();
    // When n is a multiple of 64, top is 0 and split is 310, so one fill shows the whole ring.
    if (split < kSceneH) {
        c.beginPath();
        c.rect(0, split, kSceneW, kSceneH - split);
        c.fillPaint(Canvas::imagePattern(0, top + kSceneH, kSceneW, kSceneH, 0, image_, 1.0f));
        c.fill();
    }
    c.compositeOperation(tvui::CompositeOp::SourceOver);
}

void WaterfallImage::release(Canvas& c) {
    if (image_ >= 0) c.deleteImage(image_);
    image_ = -1;
    // Resetting shownFrom_ makes the next draw merge every row into the new image.
    shownFrom_ = -1;
}

void glowCurve(int curve, int n, float* xs, float* ys) {
    // The curves sit around y 70, 130, 190 and 250, each swinging at most 28 units, so they stay
    // inside the 310-unit scene.
    const float base = 70.0f + 60.0f * float(curve);
    for (int i = 0; i < kCurvePoints; ++i) {
        xs[i] = float(i) * kSceneW / float(kCurvePoints - 1);
        ys[i] = base + 28.0f * std::sin(float(i) * 0.045f + float(n) * 0.07f + float(curve)) *
                           std::cos(float(i) * 0.011f * float(curve + 1));
    }
}

void drawGlowsFull(Canvas& c, int n) {
    background(c);
    c.save();
    c.scissor(kSceneX, kSceneY, kSceneW, kSceneH);
    strokeGlows(c, n, kSceneX, kSceneY);
    c.restore();
}

void GlowLayer::draw(Canvas& c, float ratio, int n) {
    background(c);
    if (layer_ < 0) layer_ = c.createLayer();
    // Both choices give at least half a layer pixel per unit: 2 * 0.25 at ratio 2 and 1 * 0.5 at
    // ratio 1.
    const float resolution = ratio >= 2.0f ? 0.25f : 0.5f;  // at least half a layer pixel per unit
    // The frame number goes to beginLayer; the ribbons are drawn only when it returns true, and
    // endLayer closes only that case.
    if (c.beginLayer(layer_, kSceneW, kSceneH, ratio, resolution, std::uint64_t(n))) {
        ribbonGlows(c, n);
        c.endLayer();
    }
    strips_.clear();
    float xs[kCurvePoints], ys[kCurvePoints];
    // At ratio 1 with resolution 0.5, or ratio 2 with 0.25, the pad is 8 + 4 = 12 units on each
    // side of a curve.
    const float pad = kGlowWidth / 2 + 2.0f / (ratio * resolution);  // the stroke and the upscale's blur
    for (int curve = 0; curve < 4; ++curve) {
        glowCurve(curve, n, xs, ys);
        strips_.addPolyline(xs, ys, kCurvePoints, pad);
    }
    c.save();
    c.scissor(kSceneX, kSceneY, kSceneW, kSceneH);
    strips_.composite(c, layer_, kSceneX, kSceneY, ratio, 1.0f);
    c.restore();
}

void GlowLayer::release(Canvas& c) {
    if (layer_ >= 0) c.deleteLayer(layer_);
    layer_ = -1;
}

}  // namespace tvbench
