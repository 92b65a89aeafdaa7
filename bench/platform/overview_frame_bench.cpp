// The multiband editor's overview frame (six bands, spectra and curtains moving, "TOO MUCH !" off
// and on) drawn as the editor draws it and handed to the headless presenter, at display scales
// 1, 2 and 4; the Direct variants draw every frame in full without layers, for comparison.
// static_redraws counts the static layer's rebuilds (one per run: warm frames reuse it).
#include "tests/multiband_editor/OverviewScenes.h"

#include "multiband/editor/OverviewRenderer.h"
#include "platform/TvPresenter.h"
#include "singleband/editor/LogoMark.h"

#include <benchmark/benchmark.h>

namespace {

// direct: every frame drawn in full without layers (the reference look), else the editor's renderer.
void RunOverview(benchmark::State& state, bool tooMuch, bool direct = false)
{
    const float scale = float(state.range(0));
    auto canvas = tvui::createCairoCanvas();
    const int font = zavtest::loadFont(*canvas);
    if (font < 0) {
        state.SkipWithError("no font");
        return;
    }
    const int logo = canvas->createImageMem(0, joxui::kLogoMarkPng, joxui::kLogoMarkPngSize);
    tvui::HeadlessPresenter presenter;
    zavui::OverviewRenderer renderer;
    zavui::Particles particles(3);
    zavtest::Spectra spectra;
    float phase = 0;
    int frame = 0;
    for (auto _ : state) {
        zavui::ZavDrawState ds = zavtest::sixBandScene(spectra, phase);
        ds.tooMuchOn = tooMuch;
        particles.step(tooMuch, ds.maxGrDb + 2.0f * float(frame % 8), zavui::kOverviewSpawnY);
        canvas->beginFrame(zavui::kCanvasWidth, zavui::kCanvasHeight, scale);
        canvas->clear(tvui::Color::rgbaf(0.07f, 0.07f, 0.10f));
        if (direct) {
            zavui::drawUI(*canvas, font, logo, ds);
            particles.draw(*canvas, zavui::kOverviewParticleArea);
            zavui::drawResizeGrip(*canvas, false);
        } else {
            renderer.drawOverview(*canvas, font, logo, ds, scale, particles);
        }
        canvas->endFrame();
        presenter.present(canvas->frame());
        phase += 0.05f;
        ++frame;
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["static_redraws"] = double(renderer.staticRedraws());
}

void BM_OverviewFrame(benchmark::State& state) { RunOverview(state, false); }
void BM_OverviewFrameTooMuch(benchmark::State& state) { RunOverview(state, true); }
void BM_OverviewFrameDirect(benchmark::State& state) { RunOverview(state, false, true); }
void BM_OverviewFrameTooMuchDirect(benchmark::State& state) { RunOverview(state, true, true); }

BENCHMARK(BM_OverviewFrame)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OverviewFrameTooMuch)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OverviewFrameDirect)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OverviewFrameTooMuchDirect)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
