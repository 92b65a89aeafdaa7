#pragma once
// What the multiband editor's frame step draws itself, around the overview and the zoomed view:
// the zoomed view's header and status line, the "TOO MUCH !" particles and the resize grip.
#include "multiband/editor/OverviewLayout.h"
#include "multiband/editor/ZavDrawState.h"
#include "platform/TvCanvas.h"

#include <array>
#include <cstdint>
#include <functional>
#include <random>

namespace zavui {

// The 48 "TOO MUCH !" particles. Editor thread.
class Particles {
public:
    struct Particle {
        float x = 0, y = 0, vx = 0, vy = 0, life = 0, size = 0;
        std::uint8_t r = 0, g = 0, b = 0;
    };
    static constexpr int kCount = 48;

    // Seeds the random source from the system's random device. Editor thread.
    Particles();
    // Seeds the random source with a fixed value (tests, benchmarks). Any thread.
    explicit Particles(std::uint32_t seed);

    // One frame: while on, spawns on a rise of the smoothed gain reduction grDb (more than 0.3 dB
    // since the last frame) at spawnY, then moves every live particle; while off, kills them all.
    // Returns how many were spawned. Editor thread.
    int step(bool on, float grDb, float spawnY);
    // Draws a particle's halo around its dot of radius r. Editor thread.
    using HaloFn = std::function<void(tvui::Canvas& vg, const Particle& p, float r)>;
    // Draws the live particles inside area: dots with a radial halo (or halo's). Editor thread.
    void draw(tvui::Canvas& vg, const Rect& area, const HaloFn& halo = {}) const;
    // Live particles. Editor thread.
    int liveCount() const;
    // The particles (tests). Editor thread.
    const std::array<Particle, kCount>& all() const { return particles_; }

private:
    std::array<Particle, kCount> particles_{};
    std::mt19937 rng_;
    std::uniform_real_distribution<float> unit_{0.0f, 1.0f};
    std::uniform_real_distribution<float> signed_{-1.0f, 1.0f};
    float lastGrMagnitude_ = 0.0f;
};

// The three diagonal strokes of the resize grip; orange while highlighted. Editor thread.
void drawResizeGrip(tvui::Canvas& vg, bool highlighted);
// Background, top bar and header of the zoomed view of band b. Editor thread.
void drawZoomHeader(tvui::Canvas& vg, int fontId, int logoImage, const ZavDrawState& ds, int b);
// x of the band's name and range in the header: 122, or right of the title where the loaded font
// draws it wider. Editor thread.
float zoomBandNameX(tvui::Canvas& vg, int fontId);
// The header's fixed part: background, top bar panel, title, band name and range. Editor thread.
void drawZoomHeaderStatic(tvui::Canvas& vg, int fontId, const ZavDrawState& ds, int b);
// The header's live part: logo, gain-reduction readout, "TOO MUCH !" (its glow only withSwitchGlow)
// and "← BACK". Editor thread.
void drawZoomHeaderLive(tvui::Canvas& vg, int fontId, int logoImage, const ZavDrawState& ds, int b, bool withSwitchGlow);
// The zoomed view's status line: the hovered control's tooltip or the hint, and the maker. Editor thread.
void drawZoomStatusLine(tvui::Canvas& vg, int fontId, const ZavDrawState& ds);
// Tooltip of a zoomed-view control id, or null. Any thread.
const char* zoomTooltip(int id, bool sharing);
// "low - high" range text of band b ("20 - 20.0k" for a single band). Any thread.
void bandRangeText(const ZavDrawState& ds, int b, char* out, int size);

} // namespace zavui
