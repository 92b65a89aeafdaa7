#pragma once
// Frame benchmark harness for editor views. A view draws frame n of moving content on a cairo
// canvas; the harness runs it at display scales 1, 2 and 4 the way an editor loop does (frame
// pacer turns, the view's own layers and images, a whole finished frame handed to the headless
// presenter) and reports steady-state frames apart from the first frames, which build caches.
//
// Frame costs are the drawing thread's CPU time. Counters: mean_ms and worst_ms of steady-state frames, first_ms of the first frame (cache
// builds included), paced_hz the rate the pacer settled at (60, or 30 while frames cost more
// than half of the 60 Hz interval). The benchmark's own time is the steady-state mean.
//
// A view is registered with registerView("Area/Name", factory); each issue adds its views.
#include "platform/TvCanvas.h"
#include "platform/TvFramePacer.h"
#include "platform/TvPresenter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace tvbench {

// One frame to draw: the canvas is begun at `ratio` pixels per unit.
struct ViewFrame {
    tvui::Canvas& canvas;
    int font;
    float ratio;
    int frame;  // 0, 1, 2, ...: content moves every frame
};

class BenchView {
public:
    virtual ~BenchView() = default;
    // Draws one frame. Editor thread.
    virtual void draw(const ViewFrame& f) = 0;
    // Frees what the view keeps on the canvas. Editor thread.
    virtual void release(tvui::Canvas&) {}
    // Canvas size in units.
    float width = 920.0f, height = 580.0f;
    // True for a whole editor frame, which the harness hands to the presenter; false for a part of
    // one (its cost is the drawing alone: the frame it belongs to is presented once for all parts).
    bool wholeFrame = true;
};

using ViewFactory = std::function<std::unique_ptr<BenchView>()>;

constexpr int kWarmupFrames = 4;  // first frames, not part of the steady state

// CPU time of the calling thread in seconds: frame costs do not count time other processes on a
// shared machine took from this thread.
inline double secondsNow() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

inline void runView(benchmark::State& state, const ViewFactory& make) {
    const float ratio = float(state.range(0));
    auto canvas = tvui::createCairoCanvas();
    const std::string path = tvui::findUiFontFile("");
    const int font = path.empty() ? -1 : canvas->createFont("sans", path.c_str());
    if (font < 0) {
        state.SkipWithError("no font");
        return;
    }
    std::unique_ptr<BenchView> view = make();
    tvui::HeadlessPresenter presenter;
    tvui::FramePacer pacer;
    double clock = 0.0;  // the loop's clock: one turn per interval, the turn is always due
    int frame = 0;
    // One loop turn; returns the seconds it took.
    auto turn = [&]() {
        const double t0 = secondsNow();
        if (pacer.turn(clock, std::uint64_t(frame))) {
            canvas->beginFrame(view->width, view->height, ratio);
            view->draw(ViewFrame{*canvas, font, ratio, frame});
            canvas->endFrame();
            if (view->wholeFrame) presenter.present(canvas->frame());
        }
        const double cost = secondsNow() - t0;
        pacer.frameDrawn(cost);
        clock += pacer.interval();
        ++frame;
        return cost;
    };
    double first = 0.0;
    for (int i = 0; i < kWarmupFrames; ++i) {
        const double c = turn();
        if (i == 0) first = c;
    }
    double sum = 0.0, worst = 0.0;
    int64_t n = 0;
    for (auto _ : state) {
        const double c = turn();
        state.SetIterationTime(c);
        sum += c;
        worst = std::max(worst, c);
        ++n;
    }
    if (!canvas->ok()) state.SkipWithError("canvas error");
    view->release(*canvas);
    state.counters["mean_ms"] = n ? 1e3 * sum / double(n) : 0.0;
    state.counters["worst_ms"] = 1e3 * worst;
    state.counters["first_ms"] = 1e3 * first;
    state.counters["paced_hz"] = 1.0 / pacer.interval();
}

// Registers a view at scales 1, 2 and 4.
inline void registerView(const std::string& name, ViewFactory make) {
    benchmark::RegisterBenchmark(name.c_str(), [make](benchmark::State& s) { runView(s, make); })
        ->ArgName("scale")
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
}

}  // namespace tvbench
