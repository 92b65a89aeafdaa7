#pragma once
// The representative single-band frame of the frame benchmarks: panels, buttons, three moving
// 256-point spectra with gradient fills, a band of waterfall cells, value columns with glows, a
// moving gain-reduction bar, knobs and many text runs on a 920 x 580 canvas. Drawn two ways with
// the same look: directly (every element every frame) and through layers (static panel cached,
// gradients cached as layer patterns, cells as one image, glows composited by strips).
#include "platform/TvCanvas.h"
#include "platform/TvLayerStrips.h"

#include <cstdint>

namespace tvbench {

constexpr float kFrameWidth = 920.0f, kFrameHeight = 580.0f;
constexpr int kCellColumns = 64, kCellRows = 4;

// What moves from frame to frame.
struct FrameContent {
    float phase = 0.0f;    // spectra
    float grWidth = 600;   // gain-reduction bar, units
    uint32_t cells[kCellRows][kCellColumns] = {};  // premultiplied BGRA of the waterfall cells
};

// The content of frame number n.
FrameContent frameContent(int n);

// Everything drawn each frame, element by element.
void drawDirect(tvui::Canvas& c, int font, const FrameContent& content);

// The same frame through layers; holds the layer, image and strip handles of one canvas.
class LayeredFrame {
public:
    // Draws one frame on c (begun at ratio pixels per unit). Editor thread.
    void draw(tvui::Canvas& c, int font, float ratio, const FrameContent& content);
    // Layers and images this frame keeps, freed on c. Editor thread.
    void release(tvui::Canvas& c);

private:
    int under_ = -1, over_ = -1, spectrumFill_ = -1, grFill_ = -1, cells_ = -1;
    tvui::LayerStrips strips_{888.0f, 310.0f, 10};  // the display area, one band per value column
};

}  // namespace tvbench
