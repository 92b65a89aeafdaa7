// Frame benchmarks of editor views at display scales 1, 2 and 4, through the view harness
// (ViewBench.h): the representative single-band frame drawn directly and through layers, the
// waterfall as fills and as an image, and glowing curves at full and reduced resolution; the
// multiband overview registers its views in OverviewViews.cpp.
#include "bench/platform/Scenes.h"
#include "bench/platform/SingleBandFrame.h"
#include "bench/platform/ViewBench.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using tvbench::BenchView;
using tvbench::ViewFrame;

struct SingleBandDirect : BenchView {
    void draw(const ViewFrame& f) override { tvbench::drawDirect(f.canvas, f.font, tvbench::frameContent(f.frame)); }
};

struct SingleBandLayered : BenchView {
    tvbench::LayeredFrame frame;
    void draw(const ViewFrame& f) override {
        frame.draw(f.canvas, f.font, f.ratio, tvbench::frameContent(f.frame));
    }
    void release(tvui::Canvas& c) override { frame.release(c); }
};

// Parts of a frame: the waterfall view's area, the glows over the display area.
struct ScenePart : BenchView {
    ScenePart() { wholeFrame = false; }
};

struct WaterfallFills : ScenePart {
    WaterfallFills() { width = tvbench::kSceneW; height = tvbench::kSceneH; }
    tvbench::WaterfallHistory history;
    void draw(const ViewFrame& f) override { tvbench::drawWaterfallFills(f.canvas, history, f.frame); }
};

struct WaterfallImage : ScenePart {
    WaterfallImage() { width = tvbench::kSceneW; height = tvbench::kSceneH; }
    tvbench::WaterfallHistory history;
    tvbench::WaterfallImage image;
    void draw(const ViewFrame& f) override { image.draw(f.canvas, history, f.frame, f.ratio); }
    void release(tvui::Canvas& c) override { image.release(c); }
};

struct GlowsFull : ScenePart {
    void draw(const ViewFrame& f) override { tvbench::drawGlowsFull(f.canvas, f.frame); }
};

struct GlowsLayer : ScenePart {
    tvbench::GlowLayer glows;
    void draw(const ViewFrame& f) override { glows.draw(f.canvas, f.ratio, f.frame); }
    void release(tvui::Canvas& c) override { glows.release(c); }
};

template <class View>
tvbench::ViewFactory make() {
    return [] { return std::make_unique<View>(); };
}

const bool kRegistered = [] {
    tvbench::registerView("SingleBand/Direct", make<SingleBandDirect>());
    tvbench::registerView("SingleBand/Layered", make<SingleBandLayered>());
    tvbench::registerView("Waterfall/Fills", make<WaterfallFills>());
    tvbench::registerView("Waterfall/Image", make<WaterfallImage>());
    tvbench::registerView("Glows/FullResolution", make<GlowsFull>());
    tvbench::registerView("Glows/ReducedLayer", make<GlowsLayer>());
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
