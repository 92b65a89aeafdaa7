// The multiband editor's overview and zoomed view in the frame benchmark: six bands with spectra, curtains and
// meters moving, "TOO MUCH !" off and on (particles rising), drawn through the editor's renderer
// and, for comparison, directly without layers; and with the preset browser open over it.
#include "bench/platform/ViewBench.h"
#include "tests/multiband_editor/OverviewScenes.h"

#include "multiband/editor/OverviewRenderer.h"
#include "multiband/editor/PopupState.h"
#include "singleband/editor/LogoMark.h"

#include <memory>

namespace {

using tvbench::BenchView;
using tvbench::ViewFrame;

// What both multiband views keep: the logo image, the particles and the renderer's layers.
class MultiBandView : public BenchView {
public:
    explicit MultiBandView(bool tooMuch) : tooMuch_(tooMuch)
    {
        width = zavui::kCanvasWidth;
        height = zavui::kCanvasHeight;
    }
    void release(tvui::Canvas& c) override
    {
        renderer_.release(c);
        if (logo_ >= 0)
            c.deleteImage(logo_);
        logo_ = -1;
    }

protected:
    // Loads the logo once, moves the particles by a rising gain reduction (unless still) and clears the frame.
    void begin(const ViewFrame& f, zavui::ZavDrawState& ds, float spawnY, bool still = false)
    {
        if (logo_ < 0)
            logo_ = f.canvas.createImageMem(0, joxui::kLogoMarkPng, joxui::kLogoMarkPngSize);
        ds.tooMuchOn = tooMuch_;
        particles_.step(tooMuch_, ds.maxGrDb + (still ? 0.0f : 2.0f * float(f.frame % 8)), spawnY);
        f.canvas.clear(tvui::Color::rgbaf(0.07f, 0.07f, 0.10f));
    }

    bool tooMuch_;
    int logo_ = -1;
    zavtest::Spectra spectra_;
    zavui::Particles particles_{3};
    zavui::OverviewRenderer renderer_;
};

class Overview : public MultiBandView {
public:
    Overview(bool tooMuch, bool direct, bool browser) : MultiBandView(tooMuch), direct_(direct)
    {
        if (browser) {
            popups_.open = zavui::PopupKind::Browser;
            popups_.browserRows = zavtest::browserRows();
        }
    }
    void draw(const ViewFrame& f) override
    {
        zavui::ZavDrawState ds = zavtest::sixBandScene(spectra_, 0.05f * float(f.frame));
        if (popups_.open == zavui::PopupKind::Browser) {
            // The pointer moves down the rows and the list scrolls now and then.
            popups_.browserHover = 1 + (f.frame / 4) % 20;
            popups_.browserScroll = float((f.frame / 30) % 4) * 100.0f;
            zavui::fillPopupFields(ds, popups_, 0.0);
        }
        begin(f, ds, zavui::kOverviewSpawnY);
        if (direct_) {
            zavui::drawUI(f.canvas, f.font, logo_, ds);
            particles_.draw(f.canvas, zavui::kOverviewParticleArea);
            zavui::drawResizeGrip(f.canvas, false);
        } else {
            renderer_.drawOverview(f.canvas, f.font, logo_, ds, f.ratio, particles_);
        }
    }

private:
    bool direct_;
    zavui::PopupState popups_;
};

// The zoomed view of a Tube band (knobs, high-pass, ranges) with its spectra, curtain and bar
// moving; idle holds every frame still (what a frame costs when something forces one).
class Zoom : public MultiBandView {
public:
    Zoom(bool tooMuch, bool idle) : MultiBandView(tooMuch), idle_(idle) {}
    void draw(const ViewFrame& f) override
    {
        zavui::ZavDrawState ds = zavtest::zoomScene(spectra_, idle_ ? 0.0f : 0.05f * float(f.frame), 2, 1);
        ds.zoomHoverId = 14;
        begin(f, ds, zavui::kZoomSpawnY, idle_);
        renderer_.drawZoomed(f.canvas, f.font, logo_, ds, 2, f.ratio, particles_);
    }

private:
    bool idle_;
};

tvbench::ViewFactory make(bool tooMuch, bool direct, bool browser = false)
{
    return [=] { return std::make_unique<Overview>(tooMuch, direct, browser); };
}

const bool kRegistered = [] {
    tvbench::registerView("Multiband/Overview", make(false, false));
    tvbench::registerView("Multiband/OverviewDirect", make(false, true));
    tvbench::registerView("Multiband/OverviewTooMuch", make(true, false));
    tvbench::registerView("Multiband/OverviewTooMuchDirect", make(true, true));
    tvbench::registerView("Multiband/Zoom", [] { return std::make_unique<Zoom>(false, false); });
    tvbench::registerView("Multiband/ZoomTooMuch", [] { return std::make_unique<Zoom>(true, false); });
    tvbench::registerView("Multiband/ZoomIdle", [] { return std::make_unique<Zoom>(false, true); });
    tvbench::registerView("Multiband/OverviewBrowser", make(false, false, true));
    return true;
}();

} // namespace
