/*
 * Draws one single-band editor frame in two ways meant to look alike. drawDirect paints every part
 * each frame. LayeredFrame keeps the static panel and the value columns in layers, keeps both
 * gradients in layers used as fill paints, uploads the cell grid as one image and composites the
 * columns only within strips. Both use the helpers below, and frameContent supplies what moves
 * from frame to frame: the spectrum phase, the gain-reduction bar's width and the premultiplied
 * cells.
 */
#include "bench/platform/SingleBandFrame.h"

#include "platform/TvLayerStrips.h"

#include <cmath>
#include <cstdio>

namespace tvbench {

namespace {

using tvui::Canvas;
using tvui::Color;

// The display area that holds spectra, cells and value columns.
constexpr float kDisplayX = 16, kDisplayY = 128, kDisplayW = 888, kDisplayH = 310;
// The gain-reduction bar and the stretch its gradient spans.
constexpr float kGrX = 13, kGrY = 445, kGrH = 18, kGrGradientX0 = 12, kGrGradientX1 = 908;
constexpr int kColumns = 10;
// One tenth of the display's 888-unit width, so the ten columns span it exactly.
constexpr float kColumnW = 88.8f;
constexpr float kCellW = kDisplayW / kCellColumns, kCellH = 6.0f;

// One hue, fading from alpha 24 at the top of the display to 4 at the bottom.
const Color kSpectrumTop = Color::rgba(0, 204, 221, 24), kSpectrumBottom = Color::rgba(0, 204, 221, 4);
const Color kGrLeft = Color::rgba(0, 204, 102), kGrRight = Color::rgba(255, 51, 51);

// Column 0 sits at y 160 and column 9 at 385, both inside the display's 128..438.
float columnLineY(int col) { return 160 + 25.0f * float(col); }

// A rounded button that is green when on and grey when off, with a one-unit outline and a centred
// label.
void button(Canvas& c, int font, float x, float y, float w, float h, const char* label, bool on) {
    c.beginPath();
    c.roundedRect(x, y, w, h, 6);
    c.fillColor(on ? Color::rgba(0, 170, 85) : Color::rgba(42, 42, 60));
    c.fill();
    c.strokeColor(Color::rgba(58, 58, 74));
    c.strokeWidth(1);
    c.stroke();
    c.fontFace(font);
    c.fontSize(9);
    c.textAlign(tvui::AlignCenter | tvui::AlignMiddle);
    c.fillColor(on ? Color::rgba(255, 255, 255) : Color::rgba(128, 128, 144));
    c.text(x + w / 2, y + h / 2, label);
}

// Draws a shadow ring, the track, the value arc, the face and the percentage to its right, in that
// order.
void knob(Canvas& c, int font, float x, float y, float r, float t) {
    c.beginPath();
    c.circle(x, y + 2, r + 6);
    c.fillPaint(Canvas::radialGradient(x, y + 2, r - 2, r + 6, Color::rgba(0, 0, 0, 80), Color::rgba(0, 0, 0, 0)));
    c.fill();
    c.lineCap(tvui::LineCap::Round);
    c.strokeWidth(4);
    c.beginPath();
    // The track starts at 2.356194 radians and sweeps 4.712389 radians, three quarters of a turn.
    c.arc(x, y, r - 4, 2.356194f, 2.356194f + 4.712389f, tvui::Winding::Clockwise);
    c.strokeColor(Color::rgba(58, 58, 80));
    c.stroke();
    c.beginPath();
    // The value arc sweeps t of the track; t = 0.6 gives about 2.83 radians.
    c.arc(x, y, r - 4, 2.356194f, 2.356194f + 4.712389f * t, tvui::Winding::Clockwise);
    c.strokeColor(Color::rgba(255, 140, 0));
    c.stroke();
    c.beginPath();
    c.circle(x, y, r - 4);
    c.fillPaint(Canvas::linearGradient(x, y - r, x, y + r, Color::rgba(60, 60, 80), Color::rgba(34, 34, 48)));
    c.fill();
    char value[32];
    // t = 0.3 prints "30 %"; the doubled percent sign is a literal percent.
    std::snprintf(value, sizeof value, "%.0f %%", t * 100);
    c.fontFace(font);
    c.fontSize(9);
    c.textAlign(tvui::AlignLeft | tvui::AlignMiddle);
    c.fillColor(Color::rgba(224, 224, 232));
    c.text(x + r + 4, y, value);
}

// Background, header, buttons and the empty display.
void panelTop(Canvas& c, int font) {
    c.clear(Color::rgba(18, 18, 26));
    c.beginPath();
    c.rect(0, 0, kFrameWidth, kFrameHeight);
    // A vertical gradient over the whole frame, ending at y 580.
    c.fillPaint(Canvas::linearGradient(0, 0, 0, 580, Color::rgba(18, 18, 26), Color::rgba(14, 14, 22)));
    c.fill();
    c.beginPath();
    c.roundedRect(12, 8, 896, 38, 8);
    c.fillColor(Color::rgba(30, 30, 42));
    c.fill();
    c.fontFace(font);
    c.fontSize(22);
    c.textAlign(tvui::AlignLeft | tvui::AlignMiddle);
    c.fillColor(Color::rgba(255, 140, 0));
    c.text(56, 25, "JoxQel");

    static const char* kTypes[] = {"OFF", "TUBE", "OPTICAL", "VCA", "FET", "BUS", "DIGITAL", "DBR"};
    // Eight type buttons, 112.5 units apart, with the fourth lit.
    for (int i = 0; i < 8; ++i) button(c, font, 12 + 112.5f * i, 58, 108.5f, 26, kTypes[i], i == 3);
    static const char* kTop[] = {"<", "Preset", ">", "SAVE", "A", "B", "A>B", "U", "R"};
    // Nine header buttons, 36 units apart from x 362, with the fifth lit.
    for (int i = 0; i < 9; ++i) button(c, font, 362 + 36.0f * i, 14, 32, 24, kTop[i], i == 4);
    for (int i = 0; i < 5; ++i) {
        const float x = 617 + 59.0f * i;
        c.beginPath();
        c.roundedRect(x - 4, 88, 63, 30, 10);
        // Each VIEW button sits on a soft box-gradient glow, and only the second one is lit.
        c.fillPaint(Canvas::boxGradient(x - 2, 90, 59, 26, 6, 6, Color::rgba(0, 255, 136, 96), Color::rgba(0, 255, 136, 0)));
        c.fill();
        button(c, font, x, 92, 55, 22, "VIEW", i == 1);
    }
    c.beginPath();
    c.roundedRect(kDisplayX, kDisplayY, kDisplayW, kDisplayH, 4);
    c.fillColor(Color::rgba(16, 16, 24));
    c.fill();
}

// Grid lines and level labels of the display (inside its scissor).
void grid(Canvas& c, int font) {
    c.fontFace(font);
    c.fontSize(9);
    c.textAlign(tvui::AlignRight | tvui::AlignMiddle);
    for (int v = 1; v <= 5; ++v) {
        // Lines at sixths of the display's height: v = 3 gives y = 128 + 155 = 283, labelled
        // -30dB.
        const float y = kDisplayY + kDisplayH * float(v) / 6.0f;
        c.beginPath();
        c.moveTo(kDisplayX, y);
        c.lineTo(kDisplayX + kDisplayW, y);
        c.strokeColor(Color::rgba(64, 64, 80, 64));
        c.strokeWidth(1);
        c.stroke();
        char label[16];
        std::snprintf(label, sizeof label, "%ddB", -10 * v);
        c.fillColor(Color::rgba(136, 136, 153, 128));
        c.text(900, y, label);
    }
}

// The three spectra, filled with `fill` and stroked (with the given antialiasing).
void spectra(Canvas& c, float phase, const tvui::Paint& fill, tvui::AntiAlias strokeAa = tvui::AntiAlias::Default) {
    for (int curve = 0; curve < 3; ++curve) {
        c.beginPath();
        // Each path starts and ends on the display's bottom edge and is closed, so the fill covers
        // the area under the curve.
        c.moveTo(kDisplayX, kDisplayY + kDisplayH);
        for (int i = 0; i < 256; ++i) {
            const float x = kDisplayX + float(i) * kDisplayW / 255.0f;
            // y stays within 283 ± 120, that is 163..403, inside the display.
            const float y = 283 + 120 * std::sin(float(i) * 0.07f + phase + float(curve)) *
                                      std::cos(float(i) * 0.013f * float(curve + 1));
            c.lineTo(x, y);
        }
        c.lineTo(kDisplayX + kDisplayW, kDisplayY + kDisplayH);
        c.closePath();
        c.fillPaint(fill);
        c.fill();
        c.strokeColor(Color::rgba(0, 204, 221, 153));
        c.strokeWidth(1.2f);
        c.shapeAntiAlias(strokeAa);
        c.stroke();
        // The stroke's antialiasing is reset so that later drawing keeps the default.
        c.shapeAntiAlias(tvui::AntiAlias::Default);
    }
}

Color straight(uint32_t premultiplied) {
    const int a = int(premultiplied >> 24);
    // A zero alpha returns transparent black before the division below could divide by zero.
    if (a == 0) return Color::rgba(0, 0, 0, 0);
    // Undoes the premultiplication with rounding. A blue of 200 at alpha 200 is stored as 157, and
    // (157 * 255 + 100) / 200 gives back 200.
    auto channel = [&](int shift) { return std::min(255, int((premultiplied >> shift & 0xFF) * 255 + a / 2) / a); };
    return Color::rgba(channel(16), channel(8), channel(0), a);
}

// Value columns: a glow band, a line, a label and a value each.
void columns(Canvas& c, int font) {
    c.fontFace(font);
    for (int col = 0; col < kColumns; ++col) {
        const float x0 = kDisplayX + float(col) * kColumnW;
        const float lineY = columnLineY(col);
        c.beginPath();
        c.rect(x0, lineY - 10, kColumnW, 20);
        // A box-gradient glow band 20 units high is centred on each column's line.
        c.fillPaint(Canvas::boxGradient(x0, lineY - 4, kColumnW, 8, 4, 8, Color::rgba(255, 140, 0, 48),
                                        Color::rgba(255, 140, 0, 0)));
        c.fill();
        c.beginPath();
        c.moveTo(x0 + 1, lineY);
        c.lineTo(x0 + kColumnW - 1, lineY);
        c.strokeColor(Color::rgba(255, 140, 0, 153));
        c.strokeWidth(1.5f);
        c.stroke();
        c.fontSize(11);
        c.textAlign(tvui::AlignCenter | tvui::AlignTop);
        c.fillColor(Color::rgba(255, 140, 0, 144));
        c.text(x0 + kColumnW / 2, 131, "Threshold");
        char value[32];
        // Column 0 reads "-12.5 dB" and column 9 reads "-3.5 dB".
        std::snprintf(value, sizeof value, "%.1f dB", -12.5f + float(col));
        c.fontSize(10);
        c.text(x0 + kColumnW / 2, lineY + 4, value);
    }
}

void grBar(Canvas& c, float width, const tvui::Paint& fill) {
    c.beginPath();
    c.roundedRect(kGrX, kGrY, width, kGrH, 2);
    c.fillPaint(fill);
    c.fill();
}

// Gain-reduction scale, knobs, bottom buttons, help line and resize grip.
void panelBottom(Canvas& c, int font) {
    c.fontFace(font);
    c.fontSize(9);
    c.textAlign(tvui::AlignCenter | tvui::AlignTop);
    for (int i = 0; i <= 20; ++i) {
        // Twenty-one ticks, 44.8 units apart; every fifth one is longer and labelled 0, 5, 10, 15
        // or 20.
        const float x = 12 + 896.0f * float(i) / 20;
        c.beginPath();
        c.moveTo(x, 464);
        c.lineTo(x, i % 5 ? 466 : 468);
        c.strokeColor(Color::rgba(96, 96, 112, 128));
        c.strokeWidth(1);
        c.stroke();
        if (i % 5 == 0) {
            char label[8];
            std::snprintf(label, sizeof label, "%d", i);
            c.fillColor(Color::rgba(128, 128, 144, 96));
            c.text(x, 469, label);
        }
    }
    // Three knobs at 0.3, 0.6 and 0.9 of their travel.
    for (int i = 0; i < 3; ++i) knob(c, font, 420 + 40.0f * float(i), 535, 14, 0.3f * float(i + 1));
    static const char* kBottom[] = {"HP", "M/S", "Link", "Mix", "Auto-Gain", "Send", "Lat.Comp"};
    // Seven buttons, with the first, third, fifth and seventh lit.
    for (int i = 0; i < 7; ++i) button(c, font, 520 + 55.0f * float(i), 524, 50, 22, kBottom[i], i % 2 == 0);
    c.fontFace(font);
    c.fontSize(10);
    c.textAlign(tvui::AlignLeft | tvui::AlignBottom);
    c.fillColor(Color::rgba(170, 170, 187, 204));
    c.text(16, 576, "Threshold \xE2\x80\x94 level above which compression starts");
    c.lineCap(tvui::LineCap::Round);
    c.strokeWidth(1.5f);
    c.strokeColor(Color::rgba(255, 140, 0));
    // Three diagonal strokes, 3.5 units apart, form the resize grip in the bottom-right corner.
    for (int k = 1; k <= 3; ++k) {
        c.beginPath();
        c.moveTo(917, 577 - 3.5f * float(k));
        c.lineTo(917 - 3.5f * float(k), 577);
        c.stroke();
    }
}

// Both drawing paths use the same two gradients, directly or through a layer that holds them.
tvui::Paint spectrumGradient() {
    return Canvas::linearGradient(0, kDisplayY, 0, kDisplayY + kDisplayH, kSpectrumTop, kSpectrumBottom);
}

tvui::Paint grGradient() { return Canvas::linearGradient(kGrGradientX0, 0, kGrGradientX1, 0, kGrLeft, kGrRight); }

}  // namespace

FrameContent frameContent(int n) {
    FrameContent f;
    f.phase = 0.05f * float(n);
    // The bar's width swings between 60 and 580 units.
    f.grWidth = 320.0f + 260.0f * std::sin(float(n) * 0.11f);
    for (int r = 0; r < kCellRows; ++r) {
        for (int k = 0; k < kCellColumns; ++k) {
            const uint32_t a = 200;
            // Red moves with the column and the frame and wraps at 256: for k = 10, frame 71 gives
            // 253 and frame 72 gives 0.
            const uint32_t red = uint32_t((k * 4 + n * 3) & 0xFF), green = uint32_t(96 + r * 20), blue = 200;
            auto pm = [&](uint32_t v) { return (v * a + 127) / 255; };
            // Stored premultiplied, with alpha in bits 24..31 and blue in the low byte.
            f.cells[r][k] = a << 24 | pm(red) << 16 | pm(green) << 8 | pm(blue);
        }
    }
    return f;
}

void drawDirect(Canvas& c, int font, const FrameContent& content) {
    panelTop(c, font);
    c.save();
    // The grid, spectra, cells and columns are clipped to the display; the bar and the panel
    // bottom come after the restore.
    c.scissor(kDisplayX, kDisplayY, kDisplayW, kDisplayH);
    grid(c, font);
    spectra(c, content.phase, spectrumGradient());
    for (int r = 0; r < kCellRows; ++r) {
        for (int k = 0; k < kCellColumns; ++k) {
            c.beginPath();
            c.rect(kDisplayX + float(k) * kCellW, kDisplayY + float(r) * kCellH, kCellW, kCellH);
            // One fill per cell; straight undoes the premultiplication, because the fill colour
            // takes straight colour.
            c.fillColor(straight(content.cells[r][k]));
            c.fill();
        }
    }
    columns(c, font);
    c.restore();
    grBar(c, content.grWidth, grGradient());
    panelBottom(c, font);
}

void LayeredFrame::draw(Canvas& c, int font, float ratio, const FrameContent& content) {
    // All four layers are created together, so under_ alone tells whether they exist.
    if (under_ < 0) {
        under_ = c.createLayer();
        over_ = c.createLayer();
        spectrumFill_ = c.createLayer();
        grFill_ = c.createLayer();
    }
    // Static panel under and over the live content; gradients as layers to fill paths from.
    if (c.beginLayer(under_, kFrameWidth, kFrameHeight, ratio, 1.0f, 1)) {
        panelTop(c, font);
        c.save();
        c.scissor(kDisplayX, kDisplayY, kDisplayW, kDisplayH);
        grid(c, font);
        c.restore();
        panelBottom(c, font);
        c.endLayer();
    }
    if (c.beginLayer(over_, kDisplayW, kDisplayH, ratio, 1.0f, 1)) {
        // The layer spans only the display, so content drawn in frame coordinates is shifted by
        // the display's corner.
        c.translate(-kDisplayX, -kDisplayY);
        columns(c, font);
        c.endLayer();
    }
    if (c.beginLayer(spectrumFill_, kDisplayW, kDisplayH, ratio, 1.0f, 1)) {
        c.beginPath();
        c.rect(0, 0, kDisplayW, kDisplayH);
        // The gradient, given in frame coordinates, is set after translating by the display's
        // corner.
        c.translate(-kDisplayX, -kDisplayY);
        c.fillPaint(spectrumGradient());
        c.fill();
        c.endLayer();
    }
    if (c.beginLayer(grFill_, kGrGradientX1 - kGrGradientX0 + 1, kGrH + 1, ratio, 1.0f, 1)) {
        c.beginPath();
        c.rect(0, 0, kGrGradientX1 - kGrGradientX0 + 1, kGrH + 1);
        c.translate(-kGrGradientX0, -kGrY);
        c.fillPaint(grGradient());
        c.fill();
        c.endLayer();
    }
    const auto* cellBytes = reinterpret_cast<const uint8_t*>(content.cells);
    // The cells are contiguous 32-bit words, so each row is kCellColumns * 4 bytes. Nearest
    // filtering keeps each cell a hard-edged block when the image is stretched.
    if (cells_ < 0) cells_ = c.createImageBgra(kCellColumns, kCellRows, cellBytes, kCellColumns * 4, tvui::ImageNearest);
    else c.updateImage(cells_, cellBytes, kCellColumns * 4);

    // The under layer covers the whole frame, so Copy replaces whatever was there. SourceOver
    // returns for the live content drawn on top.
    c.compositeOperation(tvui::CompositeOp::Copy);
    c.drawLayer(under_, 0, 0, 1.0f);
    c.compositeOperation(tvui::CompositeOp::SourceOver);
    c.save();
    c.scissor(kDisplayX, kDisplayY, kDisplayW, kDisplayH);
    // The spectra are filled from the gradient layer placed at the display's corner, and stroked
    // with the Fast antialiasing.
    spectra(c, content.phase, Canvas::layerPattern(spectrumFill_, kDisplayX, kDisplayY, 1.0f), tvui::AntiAlias::Fast);
    c.beginPath();
    c.rect(kDisplayX, kDisplayY, kDisplayW, kCellH * kCellRows);
    c.fillPaint(Canvas::imagePattern(kDisplayX, kDisplayY, kDisplayW, kCellH * kCellRows, 0, cells_, 1.0f));
    c.fill();
    // The value columns lie in a label row and one band per column.
    strips_.clear();
    // The label row: the Threshold labels sit 3 units below the layer's top.
    strips_.addBox(0, 2, kDisplayW, 18);
    for (int col = 0; col < kColumns; ++col) {
        const float y = columnLineY(col) - kDisplayY;
        strips_.addBox(float(col) * kColumnW + 1, y - 10, float(col + 1) * kColumnW - 1, y + 18);  // its band only
    }
    // Only the strips' boxes of the columns layer are composited at the display's corner.
    strips_.composite(c, over_, kDisplayX, kDisplayY, ratio, 1.0f);
    c.restore();
    // The bar takes its gradient from the layer placed at the gradient's start, so it shows the
    // same colours as the direct gradient.
    grBar(c, content.grWidth, Canvas::layerPattern(grFill_, kGrGradientX0, kGrY, 1.0f));
}

void LayeredFrame::release(Canvas& c) {
    // Every handle returns to -1, so the next draw creates all four layers again.
    for (int* layer : {&under_, &over_, &spectrumFill_, &grFill_}) {
        if (*layer >= 0) c.deleteLayer(*layer);
        *layer = -1;
    }
    if (cells_ >= 0) c.deleteImage(cells_);
    // With cells_ at -1, the next draw creates the cell image instead of updating it.
    cells_ = -1;
}

}  // namespace tvbench
