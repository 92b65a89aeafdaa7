#pragma once
// Geometry of the multiband editor's 1050 x 640 canvas: the graph and its frequency and level
// scales, band regions, band strip cells, meters, curtains and the bar rows. Drawing and hit tests
// read these; nothing here draws. All functions are pure and may run on any thread.
#include "platform/TvCanvas.h"

namespace zavui {

constexpr float kCanvasWidth = 1050.0f;
constexpr float kCanvasHeight = 640.0f;
constexpr float kMinScale = 0.5f;
constexpr float kMaxScale = 4.0f;

struct Rect {
    float x, y, w, h;
    constexpr float right() const { return x + w; }
    constexpr float bottom() const { return y + h; }
    // True when (px, py) lies inside, right and bottom edges included.
    constexpr bool contains(float px, float py) const { return px >= x && py >= y && px <= x + w && py <= y + h; }
};

// The spectrum graph.
constexpr Rect kGraph{16.0f, 54.0f, 1018.0f, 470.0f};
constexpr float kMinHz = 20.0f;
constexpr float kMaxHz = 20000.0f;
// Level scale shared by the grid, the spectra and the meters: -60 dB at the bottom, +6 dB at the top.
constexpr float kFloorDb = -60.0f;
constexpr float kTopDb = 6.0f;
constexpr int kGridLevels[] = {-60, -48, -36, -24, -12, 0};
constexpr float kGridFreqs[] = {30, 50, 100, 200, 500, 1000, 2000, 5000, 10000};

constexpr int kMaxBands = 6;

// x of frequency hz on the graph: 16 below 20 Hz, 1034 above 20 kHz, logarithmic between.
float freqToX(float hz);
// Frequency at graph x (inverse of freqToX inside 16..1034, clamped to 20 Hz..20 kHz outside).
float xToFreq(float x);
// The unclamped logarithmic position of hz (crossover label boxes use it).
float freqToXUnclamped(float hz);
// Crossover label boxes (36 x 14 at y 39): the left edge of each of the count boxes, each centred
// on its crossover's unclamped position and pinned at the graph's ends, then moved apart so that
// neighbours never overlap (crossovers may sit 1.1x apart, closer than a box is wide). Any thread.
constexpr float kCrossoverLabelW = 36.0f;
void crossoverLabelBoxes(const float crossoverHz[5], int count, float left[5]);
// y of a level in dB on the graph's one level scale (clamped to the graph).
float levelToY(float db);
// Fraction 0..1 of the level scale covered by db (0 at -60 dB, 1 at +6 dB; not clamped).
float levelFraction(float db);
// x of the centre of display bin i of n logarithmic bins spanning 20 Hz..topHz.
float binToX(int i, int n, float topHz);

// Left and right edge of band b (0-based) of numBands with the given crossovers.
void bandEdges(int b, int numBands, const float crossoverHz[5], float& x0, float& x1);

// Band strip cell of band b: x, y 528, width, height 76; cx its centre. The cells sit under their
// bands (2 units in from the band's edges) and split the strip 16..1034 between them, but each
// keeps at least kStripCellMinW, room for its label and its three buttons: where bands are narrower
// (crossovers close together or at the ends of the range) the cells are pushed apart and stay
// inside the strip.
constexpr float kStripCellMinW = 78.0f;
struct StripCell {
    float edge;  // left edge of the cell's slot in the strip (x - 2)
    float x, y, w, h;
    float cx;
};
StripCell stripCell(int b, int numBands, const float crossoverHz[5]);
// Rectangle of band strip button k (0 mute, 1 solo, 2 bypass) of a cell.
Rect stripButton(const StripCell& cell, int k);

// Depth of a gain-reduction curtain for r dB (0 below 0.1 dB, the whole graph from 30 dB).
float curtainDepth(float grDb);
// Height (0..462) of a level meter for a linear peak; 0 when nothing is drawn.
float meterHeight(float peak);
// Meter colour for a linear peak above the floor.
tvui::Color meterColour(float peak);
// The four meters: x of input left, input right, output left, output right.
constexpr float kMeterX[4] = {2.0f, 7.0f, 1039.0f, 1044.0f};
constexpr float kMeterTop = 58.0f;
constexpr float kMeterBottom = 520.0f;
constexpr float kMeterWidth = 4.0f;

// Colour of band i (index modulo 6), opaque.
tvui::Color bandColor(int i);
// The same colour with alpha 0..255.
tvui::Color bandColor(int i, int alpha);

// Top bar buttons (y 14, height 24).
struct BarButton {
    int id;
    float x, w, r;
};
constexpr float kTopButtonY = 14.0f;
constexpr float kTopButtonH = 24.0f;
constexpr BarButton kTopButtons[] = {
    {0, 272, 20, 6}, {1, 294, 136, 6}, {2, 432, 20, 6}, {3, 456, 36, 6}, {4, 496, 22, 6}, {5, 520, 22, 6},
    {6, 544, 30, 6}, {7, 578, 22, 6}, {8, 602, 22, 6}, {9, 876, 82, 12}, {10, 968, 54, 12},
};
// The top bar button with control id, or null.
const BarButton* topButton(int id);
// Preset name clip: inside its box.
constexpr Rect kPresetNameClip{296.0f, 14.0f, 132.0f, 24.0f};

// Bottom bar switches of an edition: ids in drawing order and the first x.
struct BottomLayout {
    int count;
    int ids[6];
    float firstX;    // x of the first switch (68 apart, 60 wide)
    float trimX;     // x of the output trim box (80 wide)
    int trimId;
};
constexpr float kBottomY = 619.0f;
constexpr float kBottomH = 18.0f;
constexpr BottomLayout kBottomSharing{6, {11, 12, 13, 15, 16, 14}, 281.0f, 689.0f, 19};
constexpr BottomLayout kBottomPlain{4, {11, 12, 13, 14, -1, -1}, 349.0f, 621.0f, 15};
const BottomLayout& bottomLayout(bool sharing);
// Rectangle of bottom switch m of a layout.
constexpr Rect bottomSwitch(const BottomLayout& layout, int m)
{
    return Rect{layout.firstX + 68.0f * static_cast<float>(m), kBottomY, 60.0f, kBottomH};
}
// Rectangle of the output trim box of a layout.
constexpr Rect outputTrim(const BottomLayout& layout) { return Rect{layout.trimX, kBottomY, 80.0f, kBottomH}; }
// Instance name: after the bus light, within the bottom bar's height, ending where its edit box
// ends (short of the maker name).
constexpr Rect kInstanceNameClip{825.0f, 619.0f, 160.0f, 18.0f};

// Particle areas of the overview graph and the zoomed view's value area, with their spawn heights.
constexpr Rect kOverviewParticleArea{16.0f, 54.0f, 1018.0f, 470.0f};
constexpr float kOverviewSpawnY = 195.0f;
constexpr Rect kZoomParticleArea{16.0f, 88.0f, 1018.0f, 450.0f};
constexpr float kZoomSpawnY = 223.0f;

// Scale that fits the canvas into a view of width x height pixels, within 0.5..4.
float fitScale(float width, float height);
// Offset (x, y) in canvas units centring the canvas in a width x height view at scale.
void centreOffset(float width, float height, float scale, float offset[2]);

} // namespace zavui
