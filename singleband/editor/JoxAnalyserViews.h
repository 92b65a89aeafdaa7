#pragma once
// The analyser display of the single-band editor (16, 128, 888, 310): grids, the spectrum,
// waterfall ("GEYSER"), graph and balance views, the "TOO MUCH !" glow and particles.
#include "platform/TvCanvas.h"
#include "singleband/editor/JoxDrawState.h"

#include <cstdint>

namespace joxui {

// Level in dB to y: 0 dB at the top edge, -60 dB at the bottom. Any thread.
float levelToY(float db);
// Gain reduction in dB to y from the top on a square-root scale (30 dB at the bottom). Any thread.
float reductionToY(float db);
// Display bin (0..255) to x. Any thread.
float binToX(int bin);
// Frequency in Hz to x (20 Hz left edge, 20 kHz right edge). Any thread.
float freqToX(float hz);
// Balance value in dB to y (0 dB on the middle line, 20 dB = 139.5 units, clamped at +-20). Any thread.
float balanceToY(float db);

// Waterfall images kept between frames: one 64 x 64 image per band (input, reduction, output),
// one pixel per cell, rebuilt when the history changed.
struct WaterfallCache {
    int image[3] = {-1, -1, -1};
    const float* source[3] = {};
    std::uint64_t generation = ~std::uint64_t(0);
    int head = -1;
    int rows = 0, bins = 0;
    bool valid[3] = {};
    std::uint8_t pixels[64 * 64 * 4] = {};
};
// Frees the cache's images. Editor thread.
void releaseWaterfall(tvui::Canvas& vg, WaterfallCache& cache);

// Quarter-resolution layers for the "TOO MUCH !" glows (they are soft anyway): the display's glow
// and the glows along the value lines. With ratio 0 the glows are drawn directly.
struct SoftGlowLayers {
    int displayGlow = -1;
    int columnGlow = -1;  // glows of the value lines and of the particles, over the columns
    float ratio = 0;  // pixels per unit of the frame; 0 = no layers
};
// Frees the glow layers. Editor thread.
void releaseSoftGlows(tvui::Canvas& vg, SoftGlowLayers& soft);
// Runs draw (in display-local units) into a quarter-resolution layer keyed by key, then composites
// it over the display; draws directly when soft is null or has no ratio. Editor thread.
template <class Draw>
void drawSoftOverDisplay(tvui::Canvas& vg, SoftGlowLayers* soft, int SoftGlowLayers::*layer, std::uint64_t key,
                         Draw draw);

// Colour of a waterfall cell from the mean of its bins: band 0 input, 1 gain reduction, 2 output. Any thread.
void waterfallCellColour(int band, const float* bins4, std::uint8_t rgbOut[3]);
// Alpha of waterfall row i of rows (the oldest, top row is opaque). Any thread.
int waterfallRowAlpha(int i, int rows);

// The three-band spectrogram of histories of `rows` rows x `bins` bins into (x, y, w, h); head is the
// next row to be written (the oldest). Cells are image pixels scaled up with nearest filtering. Editor thread.
void drawWaterfall(tvui::Canvas& vg, WaterfallCache& cache, const float* inputHist, const float* outputHist,
                   const float* grHist, int head, int rows, int bins, std::uint64_t generation, float x, float y,
                   float w, float h);

// The labels of the display's grids and views. A label a value column meets is left out whole:
// bit (1 << label) of a hidden mask.
enum ViewLabel : int {
    kLevelLabel = 0,       // 5: "-10dB" .. "-50dB" of the base grid
    kFreqLabel = 5,        // 9: "50" .. "20k" along the bottom edge (base and overlay grid)
    kOverlayLabel = 14,    // 4: "-12" .. "-48" of the overlay grid
    kGraphLabel = 18,      // 3: "-15dB", "-30dB", "-45dB" of the Graph view
    kBalanceLabel = 21,    // 3: "+10dB", "0dB", "-10dB" of the Balance view, each on its backing
    kLegendIn = 24,        // "IN" of the Spectrum, Graph and Balance legends
    kLegendOut = 25,       // "OUT" of those legends
    kLegendGr = 26,        // "GR" of the Spectrum and Graph legends
    kLegendDelta = 27,     // the Balance legend's two squares and "\u0394"
    kWaterfallLabel = 28,  // 3: "IN", "GR", "OUT" of the Geyser view
    kNumViewLabels = 31
};
// The box view label takes as drawn (with its backing), measured with the current font. Editor thread.
Rect viewLabelBox(tvui::Canvas& vg, int label);

// The base grid under the views (lines and labels but the hidden ones). Editor thread.
void drawBaseGrid(tvui::Canvas& vg, std::uint64_t hidden = 0);
// The selected view (with its "TOO MUCH !" glow, in a soft layer when given), inside the display
// clip, its labels but the hidden ones. Editor thread.
void drawAnalyserView(tvui::Canvas& vg, const DrawState& s, WaterfallCache& cache, SoftGlowLayers* soft = nullptr,
                      std::uint64_t hidden = 0);
// The "TOO MUCH !" particles, each a dot with (when halos) its glow. Editor thread.
void drawParticles(tvui::Canvas& vg, const DrawState& s, bool halos = true);
// Only the particles' glows, moved by (dx, dy). Editor thread.
void drawParticleHalos(tvui::Canvas& vg, const DrawState& s, float dx, float dy);
// The overlay grid drawn over the selected view, with the level labels only for views on the
// level scale (levelLabels); hidden labels left out. Editor thread.
void drawOverlayGrid(tvui::Canvas& vg, bool levelLabels, std::uint64_t hidden = 0);

template <class Draw>
void drawSoftOverDisplay(tvui::Canvas& vg, SoftGlowLayers* soft, int SoftGlowLayers::*layer, std::uint64_t key,
                         Draw draw)
{
    constexpr float kX = 16, kY = 128, kW = 888, kH = 310;
    if (soft && soft->ratio > 0 && soft->*layer < 0)
        soft->*layer = vg.createLayer();
    if (!soft || !(soft->ratio > 0) || soft->*layer < 0) {
        draw(kX, kY);
        return;
    }
    if (vg.beginLayer(soft->*layer, kW, kH, soft->ratio, 0.25f, key)) {
        draw(0.0f, 0.0f);
        vg.endLayer();
    }
    vg.drawLayer(soft->*layer, kX, kY, 1.0f);
}

} // namespace joxui
