/*
 * Records which parts of a layer are covered, as vertical bands of equal width that each hold y
 * spans, and composites only those parts onto a canvas. addBox and addPolyline add spans in layer
 * units to every band they touch, and clear empties the bands for the next frame while keeping
 * their capacity. composite snaps band edges and spans to device pixels and merges overlapping
 * spans per band. It then draws each merged rectangle from the layer, offset by (x, y), and stores
 * the covered share of the layer's area in covered_.
 */
#include "platform/TvLayerStrips.h"

#include <algorithm>
#include <cmath>

namespace tvui {

// Negative sizes become 0 and the band count is at least 1, so there is always a band to index.
LayerStrips::LayerStrips(float width, float height, int bands)
    : width_(std::max(0.0f, width)), height_(std::max(0.0f, height)), bands_(std::max(1, bands)),
      spans_(size_t(bands_)) {
    for (auto& s : spans_) s.reserve(16);
    merged_.reserve(16);
}

void LayerStrips::clear() {
    for (auto& s : spans_) s.clear();
}

void LayerStrips::addBox(float x0, float y0, float x1, float y1) {
    if (!(x1 >= x0) || !(y1 >= y0) || !(width_ > 0.0f)) return;
    const float bandWidth = width_ / float(bands_);
    // Boxes reaching outside the layer land in the first or last band. Example: width 100 and 4
    // bands of 25 each; x0 -10 gives band 0 and x1 60 gives band 2.
    const int b0 = std::clamp(int(std::floor(x0 / bandWidth)), 0, bands_ - 1);
    const int b1 = std::clamp(int(std::floor(x1 / bandWidth)), 0, bands_ - 1);
    y0 = std::clamp(y0, 0.0f, height_);
    y1 = std::clamp(y1, 0.0f, height_);
    // A box wholly above or below the layer clamps to an empty span and is dropped.
    if (y1 <= y0) return;
    for (int b = b0; b <= b1; ++b) spans_[size_t(b)].push_back(Span{y0, y1});
}

void LayerStrips::addPolyline(const float* xs, const float* ys, int n, float pad) {
    if (!xs || !ys || n <= 0) return;
    const float bandWidth = width_ / float(bands_);
    // One box per band the line passes: its y range there, padded.
    int band = -1;
    float lo = 0, hi = 0, xlo = 0, xhi = 0;
    // Adds the current band's box, padded on every side; before the first point there is nothing
    // to add.
    auto flush = [&] {
        if (band >= 0) addBox(xlo - pad, lo - pad, xhi + pad, hi + pad);
    };
    for (int i = 0; i < n; ++i) {
        const int b = std::clamp(int(std::floor(xs[i] / bandWidth)), 0, bands_ - 1);
        if (b != band) {
            flush();
            band = b;
            lo = hi = ys[i];
            xlo = xhi = xs[i];
            if (i > 0) {  // the segment into this band belongs to it too
                lo = std::min(lo, ys[i - 1]);
                hi = std::max(hi, ys[i - 1]);
                xlo = std::min(xlo, xs[i - 1]);
            }
        }
        lo = std::min(lo, ys[i]);
        hi = std::max(hi, ys[i]);
        xlo = std::min(xlo, xs[i]);
        xhi = std::max(xhi, xs[i]);
    }
    flush();
}

void LayerStrips::composite(Canvas& canvas, int layer, float x, float y, float ratio, float alpha) {
    // Reset first, so an early return reports no coverage.
    covered_ = 0.0f;
    if (!(ratio > 0.0f) || !(width_ > 0.0f) || !(height_ > 0.0f)) return;
    // Band edges and span ends on whole device pixels of the frame.
    auto snapX = [&](float u) { return (std::round((x + u) * ratio)) / ratio - x; };
    auto snapDown = [&](float u) { return std::floor((y + u) * ratio) / ratio - y; };
    auto snapUp = [&](float u) { return std::ceil((y + u) * ratio) / ratio - y; };
    double area = 0.0;
    for (int b = 0; b < bands_; ++b) {
        auto& spans = spans_[size_t(b)];
        if (spans.empty()) continue;
        const float bx0 = std::max(0.0f, snapX(width_ * float(b) / float(bands_)));
        const float bx1 = std::min(width_, snapX(width_ * float(b + 1) / float(bands_)));
        if (bx1 <= bx0) continue;
        merged_.clear();
        for (const Span& s : spans)
            merged_.push_back(Span{std::max(0.0f, snapDown(s.y0)), std::min(height_, snapUp(s.y1))});
        // Sorted by top, so one pass merges overlapping or touching spans: [0,5], [3,8] and
        // [10,12] draw as [0,8] and [10,12].
        std::sort(merged_.begin(), merged_.end(), [](const Span& a, const Span& c) { return a.y0 < c.y0; });
        Span cur = merged_[0];
        auto emit = [&](const Span& s) {
            if (s.y1 <= s.y0) return;
            // The source rectangle in layer units is drawn at the same rectangle shifted by (x,
            // y).
            canvas.drawLayerRegion(layer, bx0, s.y0, bx1 - bx0, s.y1 - s.y0, x + bx0, y + s.y0, alpha);
            area += double(bx1 - bx0) * double(s.y1 - s.y0);
        };
        for (size_t i = 1; i < merged_.size(); ++i) {
            if (merged_[i].y0 <= cur.y1) {
                cur.y1 = std::max(cur.y1, merged_[i].y1);
            } else {
                emit(cur);
                cur = merged_[i];
            }
        }
        emit(cur);
    }
    // The share of the layer's area drawn after snapping and merging; merging inside each band
    // keeps overlaps from being counted twice.
    covered_ = float(area / (double(width_) * double(height_)));
}

}  // namespace tvui
