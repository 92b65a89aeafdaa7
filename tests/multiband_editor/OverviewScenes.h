#pragma once
// Draw states of the overview used by the drawing tests, the picture tool and the frame benchmark:
// six bands with moving spectra and curtains, and a canvas render of any draw state.
#include "multiband/editor/BuildDrawState.h"
#include "multiband/editor/FrameStep.h"
#include "multiband/editor/OverviewDraw.h"
#include "multiband/editor/OverviewLayout.h"
#include "multiband/editor/OverviewRenderer.h"
#include "multiband/editor/PopupState.h"
#include "multiband/editor/ZavDrawState.h"
#include "multiband/editor/ControlLayout.h"
#include "multiband/editor/ZoomDraw.h"
#include "platform/TvCanvas.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace zavtest {

// Spectra of 256 display bins that move with phase.
struct Spectra {
    float in[256], out[256], diff[256];
    void fill(float phase)
    {
        for (int i = 0; i < 256; ++i) {
            const float t = float(i) / 255.0f;
            in[i] = -18.0f - 30.0f * t + 8.0f * std::sin(9.0f * t + phase) + 3.0f * std::sin(41.0f * t - 2 * phase);
            out[i] = in[i] - 4.0f - 3.0f * std::sin(5.0f * t + phase);
            diff[i] = in[i] - out[i];
        }
    }
};

// Six bands, every switch and badge in use, spectra and curtains at phase.
inline zavui::ZavDrawState sixBandScene(Spectra& s, float phase)
{
    zavui::ZavDrawState ds;
    s.fill(phase);
    ds.numBands = 6;
    const float xo[5] = {120, 400, 1500, 4500, 11000};
    for (int i = 0; i < 5; ++i)
        ds.crossoverHz[i] = xo[i];
    for (int b = 0; b < 6; ++b) {
        ds.bandType[b] = b + 1;
        ds.bandGrDb[b] = 3.0f + 4.0f * float(b % 3) + 2.0f * std::sin(phase + float(b));
    }
    ds.bandMute[1] = true;
    ds.bandSolo[2] = true;
    ds.bandBypass[3] = true;
    ds.bandScMode[0] = 1;
    ds.bandShmSource[4] = "peer";
    ds.maxGrDb = 0.0f;
    for (float gr : ds.bandGrDb)
        ds.maxGrDb = std::max(ds.maxGrDb, gr);
    ds.inPeak[0] = 0.5f;
    ds.inPeak[1] = 0.9f;
    ds.outPeak[0] = 0.2f;
    ds.outPeak[1] = 1.0f;
    ds.specIn = s.in;
    ds.specOut = s.out;
    ds.specDiff = s.diff;
    ds.specBins = 256;
    ds.presetName = "Mastering Glue With A Rather Long Name";
    ds.presetModified = true;
    ds.canUndo = true;
    ds.globalAutoMakeup = true;
    ds.sendOn = true;
    ds.latencyCompOn = true;
    ds.shmStatus = 1;
    ds.instanceName = "Drum bus instance with a name far too long for its place";
    ds.outputDb = 3.5f;
    ds.outputNorm = 0.5f + 3.5f / 48.0f;
    ds.hoverId = 3;
    ds.dragCrossover = 2;
    ds.hoverCrossover = 3;
    return ds;
}

// A browser's rows: six categories with 40 presets in all, the last category's presets user
// presets, one name long enough to reach the delete mark. Preset indices count from 0.
inline std::vector<tvkit::BrowserRow> browserRows()
{
    static const char* const kCategories[] = {"Mastering", "Mix Bus", "Drums", "Vocals", "Creative", "User"};
    static const int kCounts[] = {8, 7, 7, 6, 6, 6};
    std::vector<tvkit::BrowserRow> rows;
    int index = 0;
    for (int c = 0; c < 6; ++c) {
        rows.push_back({kCategories[c], true, -1, true});
        for (int k = 0; k < kCounts[c]; ++k, ++index) {
            std::string name = std::string(kCategories[c]) + " " + std::to_string(k + 1);
            if (c == 5 && k == 1)
                name = "A user preset whose name runs far past the delete mark W";
            rows.push_back({name, false, index, c != 5});
        }
    }
    return rows;
}

// Begins a frame of a width x height view as the frame step does (fit, centring, clear); returns the scale.
inline float beginViewFrame(tvui::Canvas& vg, float width, float height)
{
    const float scale = zavui::fitScale(width, height);
    float offset[2];
    zavui::centreOffset(width, height, scale, offset);
    vg.beginFrame(width / scale, height / scale, scale);
    vg.clear(tvui::Color::rgbaf(0.07f, 0.07f, 0.10f));
    vg.translate(offset[0], offset[1]);
    return scale;
}

// Draws ds directly (no layers) the way the frame step composes it, on a fresh frame.
inline void drawFrame(tvui::Canvas& vg, int font, int logo, const zavui::ZavDrawState& ds, float width, float height,
                      zavui::Particles* particles = nullptr)
{
    beginViewFrame(vg, width, height);
    zavui::drawUI(vg, font, logo, ds);
    if (particles)
        particles->draw(vg, zavui::kOverviewParticleArea);
    zavui::drawResizeGrip(vg, ds.hoverId == 20);
    vg.endFrame();
}

// Draws ds through the editor's renderer (layers kept in renderer) the way the frame step does.
inline void renderFrame(tvui::Canvas& vg, zavui::OverviewRenderer& renderer, int font, int logo,
                        const zavui::ZavDrawState& ds, float width, float height, const zavui::Particles& particles)
{
    const float scale = beginViewFrame(vg, width, height);
    renderer.drawOverview(vg, font, logo, ds, scale, particles, ds.hoverId == zavui::gripId(ds.sharing));
    vg.endFrame();
}

// The six-band scene zoomed on band with the given Type: column values spread over their ranges,
// the high-pass on at 120 Hz, knobs and ranges filled as the frame step does.
inline zavui::ZavDrawState zoomScene(Spectra& s, float phase, int band, int type)
{
    zavui::ZavDrawState ds = sixBandScene(s, phase);
    ds.hoverId = -1;
    ds.bandType[band] = type;
    ds.bandHpOn[band] = true;
    ds.bandHpFreqHz[band] = 120.0f;
    ds.bandSaturation[band] = 35.0f;
    ds.bandHarmonics[band] = 80.0f;
    ds.bandCharacter[band] = 60.0f;
    const float values[zavui::kZoomColumns] = {3.5f, -24.0f, 4.0f, 30.0f, 10.0f, 150.0f, 2.0f, 70.0f, 30.0f};
    std::copy(values, values + zavui::kZoomColumns, ds.zoomKnobValue);
    ds.wetDryLink = true;
    ds.zoomBand = band;
    zavui::fillZoomRanges(ds, band);
    return ds;
}

// Draws the zoomed view of ds.zoomBand through the renderer the way the frame step does.
inline void renderZoomFrame(tvui::Canvas& vg, zavui::OverviewRenderer& renderer, int font, int logo,
                            const zavui::ZavDrawState& ds, float width, float height, const zavui::Particles& particles)
{
    const float scale = beginViewFrame(vg, width, height);
    renderer.drawZoomed(vg, font, logo, ds, ds.zoomBand, scale, particles, ds.hoverId == zavui::gripId(ds.sharing));
    vg.endFrame();
}

// The editor font (DejaVu Sans, the face the bundles carry), loaded into vg; -1 when none is found.
inline int loadFont(tvui::Canvas& vg)
{
    const std::string file = tvui::findUiFontFile("/usr/share/fonts/truetype/dejavu");
    return file.empty() ? -1 : vg.createFont("ui", file.c_str());
}

} // namespace zavtest
