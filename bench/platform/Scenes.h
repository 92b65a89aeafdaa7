#pragma once
// Scenes of the frame benchmarks besides the representative frame, each drawn the plain way and
// the cached way with the same look: a 64 x 64 waterfall of three colour layers (12,288 fills, or
// one image updated in place and scaled with nearest filtering) and four moving 256-point curves
// with wide glows (stroked at full resolution, or into a reduced-resolution layer composited by
// strips).
#include "platform/TvCanvas.h"
#include "platform/TvLayerStrips.h"

#include <cstdint>
#include <vector>

namespace tvbench {

// The area the glow scene fills, in canvas units; the waterfall scenes fill the whole canvas of
// kSceneW x kSceneH units (the view they stand for).
constexpr float kSceneX = 16, kSceneY = 128, kSceneW = 888, kSceneH = 310;
constexpr int kWaterfallCells = 64, kWaterfallLayers = 3;

// Analysis rows of the waterfall's three colour layers, computed once: premultiplied BGRA.
class WaterfallHistory {
public:
    static constexpr int kRows = 256;  // rows before the history repeats
    WaterfallHistory();
    // Cell k of colour layer l in analysis row h (any h >= 0).
    uint32_t cell(int l, int h, int k) const {
        return px_[(size_t(l) * kRows + size_t(h % kRows)) * kWaterfallCells + size_t(k)];
    }

private:
    std::vector<uint32_t> px_;
};

// Frame n shows analysis rows n .. n + 63, top to bottom.
// Every cell of every layer as a filled rectangle, on an opaque background.
void drawWaterfallFills(tvui::Canvas& c, const WaterfallHistory& history, int n);

// The waterfall as one opaque image of 64 x 64 cells: each new row is merged from its layers on
// the background into a ring of rows, shown from its head by two nearest-filtered fills (the rows
// from the head down, then the rows above it) split on a device-pixel row.
class WaterfallImage {
public:
    // Draws frame n (frames follow one another; the first draws all rows) at ratio pixels per unit. Editor thread.
    void draw(tvui::Canvas& c, const WaterfallHistory& history, int n, float ratio);
    // Frees the image. Editor thread.
    void release(tvui::Canvas& c);

private:
    void mergeRow(const WaterfallHistory& history, int h);
    int image_ = -1;
    int shownFrom_ = -1;  // first analysis row in the ring
    std::vector<uint32_t> ring_;
};

// Points of glow curve `curve` (0..3) at frame n, in scene units (256 each).
void glowCurve(int curve, int n, float* xs, float* ys);
// The four glows stroked on the scene at full resolution.
void drawGlowsFull(tvui::Canvas& c, int n);

// The glows stroked into a layer at half (scale 1) or quarter resolution, composited by strips.
class GlowLayer {
public:
    // Draws the glows of frame n on c (begun at ratio pixels per unit). Editor thread.
    void draw(tvui::Canvas& c, float ratio, int n);
    // Frees the layer. Editor thread.
    void release(tvui::Canvas& c);
    // Share of the scene the last composite covered. Editor thread.
    float coveredShare() const { return strips_.coveredShare(); }

private:
    int layer_ = -1;
    tvui::LayerStrips strips_{kSceneW, kSceneH, 32};
};

}  // namespace tvbench
