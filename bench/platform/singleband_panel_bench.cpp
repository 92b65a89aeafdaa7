// Frames of the single-band editor panel with moving content, one benchmark per view, at display
// scales 1, 2 and 4: the spectrum, waterfall ("GEYSER"), graph and balance views, the "TOO MUCH !"
// effects over the spectrum, and the preset browser open. Each iteration moves the analyser
// content, the meters and the particles, draws the whole frame and finishes it.
#include "engine/SpectralAnalyzer.h"
#include "platform/TvCanvas.h"
#include "singleband/editor/JoxPanel.h"
#include "singleband/editor/JoxWidgets.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

using namespace joxui;

// kTooMuch and kBrowser do not pick a view of their own: both show view 0 (the spectrum), with the
// "TOO MUCH !" effects or the preset browser on top.
enum View { kSpectro, kGeyser, kGraph, kBalance, kTooMuch, kBrowser };

// Fills every display bin with spectra that move with phase, writes one new waterfall row and one
// level-history entry, then advances both ring positions. Example at k = 0, phase 0: in = -20, gr
// = 4, so out = -24, peakIn = -16 and peakOut = -20.
void moveAnalyser(SpectralAnalyzer& a, float phase)
{
    for (int k = 0; k < SpectralAnalyzer::kDisplayBins; ++k) {
        const float in = -20.0f - 30.0f * k / 255.0f + 8.0f * std::sin(0.09f * k + phase);
        const float gr = 4.0f + 3.0f * std::sin(0.05f * k - phase);
        a.displayIn[k] = in;
        a.displayOut[k] = in - gr;
        a.displayDiff[k] = gr;
        a.peakIn[k] = in + 4;
        a.peakOut[k] = in - gr + 4;
        a.balanceAvgIn[k] = 8.0f * std::sin(0.03f * k + phase);
        a.balanceAvgOut[k] = 5.0f * std::sin(0.03f * k + phase + 0.5f);
        a.balanceAvgDiff[k] = a.balanceAvgOut[k] - a.balanceAvgIn[k];
        // The row at the current waterfallPos is written before the position advances below, so
        // each call fills the next row of the history.
        a.waterfallIn[a.waterfallPos][k] = in;
        a.waterfallOut[a.waterfallPos][k] = in - gr;
        a.waterfallDiff[a.waterfallPos][k] = gr;
    }
    a.levelIn[a.levelPos] = -12.0f + 6.0f * std::sin(phase);
    a.levelOut[a.levelPos] = -18.0f + 6.0f * std::sin(phase);
    a.levelDiff[a.levelPos] = 5.0f + 4.0f * std::sin(phase * 1.3f);
    // Both positions wrap at their history sizes, so a long run keeps overwriting the oldest row
    // and level entry.
    a.waterfallPos = (a.waterfallPos + 1) % SpectralAnalyzer::kWaterfallRows;
    a.levelPos = (a.levelPos + 1) % SpectralAnalyzer::kLevelHistory;
    a.crestIn = 12.0f + std::sin(phase);
    a.crestOut = 9.0f + std::sin(phase);
    ++a.updateCount;
}

// everyFrame: the analyser content changes in every frame (the worst case); otherwise in every
// second frame, the rate at which the analyser produces new spectra for the editor.
void BM_PanelFrame(benchmark::State& state, View view, bool everyFrame)
{
    // Benchmark argument 1, 2 or 4: pixels per canvas unit.
    const float scale = static_cast<float>(state.range(0));
    auto canvas = tvui::createCairoCanvas();
    const std::string path = tvui::findUiFontFile("");
    const int font = path.empty() ? -1 : canvas->createFont("sans", path.c_str());
    // Without a font the benchmark is skipped before any frame is drawn.
    if (font < 0) {
        state.SkipWithError("no font");
        return;
    }
    auto analyser = std::make_unique<SpectralAnalyzer>();
    PanelUiState ui;
    PanelCache cache;
    // Exactly one of the four view flags is set.
    ui.viewFlags[0] = view == kSpectro || view == kTooMuch || view == kBrowser;
    ui.viewFlags[1] = view == kGeyser;
    ui.viewFlags[2] = view == kGraph;
    ui.viewFlags[3] = view == kBalance;
    ui.tooMuchOn = view == kTooMuch;
    if (view == kBrowser) {
        ui.browserOpen = true;
        // Six category headers, each followed by four presets numbered 0 to 23 in order (for
        // example "Vocals 2" gets index 5). The last field is true for indices below 20, so
        // "Master 1" to "Master 4" get false.
        const char* categories[] = {"Init", "Vocals", "Drums", "Bass", "Mix Bus", "Master"};
        int index = 0;
        for (const char* c : categories) {
            ui.popupItems.push_back({c, true, -1, false});
            for (int i = 0; i < 4; ++i, ++index)
                ui.popupItems.push_back({std::string(c) + " " + std::to_string(i + 1), false, index, index < 20});
        }
    }
    float phase = 0;
    // Counts frames only when everyFrame is false: with everyFrame true, the || short-circuits and
    // frame++ is never evaluated.
    long frame = 0;
    for (auto _ : state) {
        phase += 0.05f;
        // With everyFrame false, the analyser moves on iterations 0, 2, 4, ... Phase still
        // advances on every iteration, so each move jumps two phase steps.
        if (everyFrame || frame++ % 2 == 0)
            moveAnalyser(*analyser, phase);
        // Meter targets; SmoothMeters moves ui.meterValues toward them, and the result is copied
        // into s on the next line. That is why it must run before the copy.
        const float pending[5] = {0.5f + 0.3f * std::sin(phase), 0.5f, 0.4f, 0.4f, 6.0f + 5.0f * std::sin(phase)};
        DrawState s;
        s.edition = Edition::JoxQel;
        s.compType = 3;
        s.hpOn = true;
        s.thresholdDb = -24.0f + 6.0f * std::sin(phase);
        for (int i = 0; i < kNumSpecLines; ++i)
            s.specNorm[i] = 0.5f + 0.4f * std::sin(phase + i);
        SmoothMeters(ui, pending);
        std::copy(ui.meterValues, ui.meterValues + 5, s.meterValues);
        CopyUiState(s, ui, true);
        // phase rises by 0.05 per iteration, so phase * 10 rises by 0.5: the hovered item changes
        // about every second frame and cycles through 0 to 19.
        s.browserHover = static_cast<int>(phase * 10) % 20;
        AttachAnalyser(s, *analyser);
        // Runs after thresholdDb is set for this frame, because the particles step against it.
        StepParticles(ui, s.thresholdDb);
        s.particles = ui.particles;
        s.particleCount = kParticleCount;
        s.instanceName = "JoxQel #1";

        canvas->beginFrame(920, 580, scale);
        canvas->clear(rgb(18, 18, 26));
        // The same cache is passed on every iteration, so cached views can be reused across
        // frames. It is freed only after the loop, once view_redraws has been read.
        drawPanelCached(*canvas, font, -1, s, 4, -1, cache, scale);
        drawOverlays(*canvas, font, s, 4);
        canvas->endFrame();
        // No presenter takes the frame, so the pixel data is kept alive here to keep the drawing
        // from being optimised away.
        benchmark::DoNotOptimize(canvas->frame().data);
    }
    // kAvgIterations divides the total redraw count by the number of iterations, giving view
    // redraws per frame.
    state.counters["view_redraws"] = benchmark::Counter(static_cast<double>(cache.viewRedraws),
                                                        benchmark::Counter::kAvgIterations);
    releasePanelCache(*canvas, cache);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

// The six views, with analyser content moving every second frame.
BENCHMARK_CAPTURE(BM_PanelFrame, spectro, kSpectro, false)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PanelFrame, geyser, kGeyser, false)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PanelFrame, graph, kGraph, false)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PanelFrame, balance, kBalance, false)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PanelFrame, too_much, kTooMuch, false)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PanelFrame, browser_open, kBrowser, false)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Worst case: analyser content changes in every frame, for the spectrum and "TOO MUCH !" views
// only.
BENCHMARK_CAPTURE(BM_PanelFrame, spectro_every_frame, kSpectro, true)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PanelFrame, too_much_every_frame, kTooMuch, true)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
