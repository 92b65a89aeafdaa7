// The multiband editor's overview in the frame benchmark: six bands with spectra, curtains and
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

class Overview : public BenchView {
public:
    Overview(bool tooMuch, bool direct, bool browser = false) : tooMuch_(tooMuch), direct_(direct)
    {
        if (browser) {
            popups_.open = zavui::PopupKind::Browser;
            popups_.browserRows = zavtest::browserRows();
        }
        width = zavui::kCanvasWidth;
        height = zavui::kCanvasHeight;
    }
    void draw(const ViewFrame& f) override
    {
        if (logo_ < 0)
            logo_ = f.canvas.createImageMem(0, joxui::kLogoMarkPng, joxui::kLogoMarkPngSize);
        zavui::ZavDrawState ds = zavtest::sixBandScene(spectra_, 0.05f * float(f.frame));
        ds.tooMuchOn = tooMuch_;
        if (popups_.open == zavui::PopupKind::Browser) {
            // The pointer moves down the rows and the list scrolls now and then.
            popups_.browserHover = 1 + (f.frame / 4) % 20;
            popups_.browserScroll = float((f.frame / 30) % 4) * 100.0f;
            zavui::fillPopupFields(ds, popups_, 0.0);
        }
        particles_.step(tooMuch_, ds.maxGrDb + 2.0f * float(f.frame % 8), zavui::kOverviewSpawnY);
        f.canvas.clear(tvui::Color::rgbaf(0.07f, 0.07f, 0.10f));
        if (direct_) {
            zavui::drawUI(f.canvas, f.font, logo_, ds);
            particles_.draw(f.canvas, zavui::kOverviewParticleArea);
            zavui::drawResizeGrip(f.canvas, false);
        } else {
            renderer_.drawOverview(f.canvas, f.font, logo_, ds, f.ratio, particles_);
        }
    }
    void release(tvui::Canvas& c) override
    {
        renderer_.release(c);
        if (logo_ >= 0)
            c.deleteImage(logo_);
        logo_ = -1;
    }

private:
    bool tooMuch_, direct_;
    int logo_ = -1;
    zavtest::Spectra spectra_;
    zavui::Particles particles_{3};
    zavui::OverviewRenderer renderer_;
    zavui::PopupState popups_;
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
    tvbench::registerView("Multiband/OverviewBrowser", make(false, false, true));
    return true;
}();

} // namespace
