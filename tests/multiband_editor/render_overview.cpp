// Writes headless PNGs of the overview's states into the folder given as the first argument.
#include "tests/multiband_editor/OverviewScenes.h"

#include "platform/TvPresenter.h"
#include "singleband/editor/LogoMark.h"

#include <cstdio>
#include <functional>

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : ".";
    auto vg = tvui::createCairoCanvas();
    const int font = zavtest::loadFont(*vg);
    const int logo = vg->createImageMem(0, joxui::kLogoMarkPng, joxui::kLogoMarkPngSize);
    zavtest::Spectra s;
    struct Shot {
        const char* name;
        float w, h;
        std::function<void(zavui::ZavDrawState&)> change;
    };
    const Shot shots[] = {
        {"defaults", 1050, 640, [](zavui::ZavDrawState& ds) { ds = zavui::ZavDrawState(); }},
        {"defaults_x2", 2100, 1280, [](zavui::ZavDrawState& ds) { ds = zavui::ZavDrawState(); }},
        {"zavjox_defaults", 1050, 640,
         [](zavui::ZavDrawState& ds) {
             ds = zavui::ZavDrawState();
             ds.sharing = false;
         }},
        {"busy_extremes_x2", 2100, 1280,
         [](zavui::ZavDrawState& ds) {
             ds.outputDb = -24.0f;
             ds.outputNorm = 0.0f;
             ds.maxGrDb = 30.0f;
             ds.shmStatus = 2;
             ds.hoverId = 19;
         }},
        {"six_bands", 1050, 640, [](zavui::ZavDrawState&) {}},
        {"six_bands_x2", 2100, 1280, [](zavui::ZavDrawState&) {}},
        {"too_much", 1050, 640, [](zavui::ZavDrawState& ds) { ds.tooMuchOn = true; }},
        {"analyser_off", 1050, 640, [](zavui::ZavDrawState& ds) { ds.analyserOn = false; }},
        {"bypassed", 1050, 640, [](zavui::ZavDrawState& ds) { ds.bypassAll = true; }},
        {"no_sharing", 1050, 640, [](zavui::ZavDrawState& ds) { ds.sharing = false; ds.hoverId = 15; }},
        {"narrow_bands", 1050, 640,
         [](zavui::ZavDrawState& ds) {
             const float xo[5] = {100, 130, 170, 4000, 19000};
             for (int i = 0; i < 5; ++i) ds.crossoverHz[i] = xo[i];
             ds.hoverBandButton = 41;
             ds.hoverId = -1;
         }},
        {"small_window", 400, 300, [](zavui::ZavDrawState&) {}},
        {"zoom_header", 1050, 640, [](zavui::ZavDrawState& ds) { ds.zoomBand = 2; ds.zoomHoverId = 14; }},
    };
    tvui::HeadlessPresenter out;
    for (const Shot& shot : shots) {
        zavui::ZavDrawState ds = zavtest::sixBandScene(s, 0.7f);
        shot.change(ds);
        if (ds.zoomBand >= 0) {
            vg->beginFrame(1050, 640, 1);
            zavui::drawZoomHeader(*vg, font, logo, ds, ds.zoomBand);
            zavui::drawZoomStatusLine(*vg, font, ds);
            zavui::drawResizeGrip(*vg, false);
            vg->endFrame();
        } else {
            zavui::Particles particles(7);
            particles.step(false, 0, 0);
            if (ds.tooMuchOn)
                for (int i = 0; i < 20; ++i)
                    particles.step(true, float(i % 5) * 1.5f, zavui::kOverviewSpawnY);
            zavui::OverviewRenderer renderer;
            zavtest::renderFrame(*vg, renderer, font, logo, ds, shot.w, shot.h, particles);
            renderer.release(*vg);
        }
        out.present(vg->frame());
        const std::string path = dir + "/" + shot.name + ".png";
        if (!out.writePng(path)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
