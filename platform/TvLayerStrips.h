#pragma once
// Where soft content (glows under curves, halos) lies in a layer, kept per column band, so that
// the layer is composited only over the strips its content covers instead of over its whole area.
// Strips are merged per band and rounded out to whole device pixels, so no pixel is composited
// twice. Editor thread.
#include "platform/TvCanvas.h"

#include <vector>

namespace tvui {

class LayerStrips {
public:
    // Bands of equal width across a layer of width x height units. Editor thread.
    LayerStrips(float width, float height, int bands);

    // Forgets all content. Editor thread.
    void clear();
    // Content covers [x0, x1] x [y0, y1] (layer units). Editor thread.
    void addBox(float x0, float y0, float x1, float y1);
    // A polyline of n points (layer units) with content up to pad units around it. Editor thread.
    void addPolyline(const float* xs, const float* ys, int n, float pad);

    // Composites the covered strips of `layer` with the layer's top-left at (x, y) in the canvas's
    // current units; ratio is the frame's pixels per unit (for the rounding). Editor thread.
    void composite(Canvas& canvas, int layer, float x, float y, float ratio, float alpha);
    // Share of the layer's area the last composite covered, 0..1. Editor thread.
    float coveredShare() const { return covered_; }

private:
    struct Span {
        float y0, y1;
    };
    float width_, height_;
    int bands_;
    std::vector<std::vector<Span>> spans_;  // per band
    std::vector<Span> merged_;              // scratch
    float covered_ = 0.0f;
};

}  // namespace tvui
