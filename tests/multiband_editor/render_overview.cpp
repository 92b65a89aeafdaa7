// Writes headless PNGs of the overview's states into the folder given as the first argument.
#include "tests/multiband_editor/OverviewScenes.h"

#include "multiband/editor/PopupState.h"
#include "platform/TvPresenter.h"
#include "singleband/editor/LogoMark.h"

#include <cstdio>
#include <functional>
#include <vector>

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : ".";
    auto vg = tvui::createCairoCanvas();
    const int font = zavtest::loadFont(*vg);
    const int logo = vg->createImageMem(0, joxui::kLogoMarkPng, joxui::kLogoMarkPngSize);
    zavtest::Spectra s;
    const std::vector<zavui::PopupItem> rows = zavtest::browserRows();
    // Opens popups p over a draw state (which points into the kept copy until the next shot).
    zavui::PopupState held;
    auto popups = [&held](zavui::ZavDrawState& ds, const zavui::PopupState& p) {
        held = p;
        zavui::fillPopupFields(ds, held, 0.25);
    };
    auto browser = [&rows](float scroll, int hover) {
        zavui::PopupState p;
        p.open = zavui::PopupKind::Browser;
        p.browserRows = rows;
        p.browserScroll = scroll;
        p.browserHover = hover;
        return p;
    };
    auto save = [](const std::string& name, int caret, int hover, const char* message) {
        zavui::PopupState p;
        p.open = zavui::PopupKind::SaveDialog;
        p.saveName = name;
        p.saveCaret = caret;
        p.saveHover = hover;
        p.saveMessage = message;
        return p;
    };
    struct Shot {
        const char* name;
        float w, h;
        std::function<void(zavui::ZavDrawState&)> change;
    };
    const Shot shots[] = {
        {"defaults", 1050, 640, [](zavui::ZavDrawState& ds) { ds = zavui::ZavDrawState(); }},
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
        {"popup_browser_top", 1050, 640,
         [&](zavui::ZavDrawState& ds) { ds.presetIndex = 2; popups(ds, browser(0, 5)); }},
        {"popup_browser_scrolled", 1050, 640,
         [&](zavui::ZavDrawState& ds) {
             ds.presetIndex = 35;
             popups(ds, browser(1000, static_cast<int>(rows.size()) - 5));
         }},
        {"popup_browser_bypassed", 1050, 640,
         [&](zavui::ZavDrawState& ds) { ds.bypassAll = true; popups(ds, browser(120, 8)); }},
        {"popup_save_long_failed", 1050, 640,
         [&](zavui::ZavDrawState& ds) {
             popups(ds, save(zavui::proposedSaveName("Mastering Glue With A Rather Long Name For A Factory Preset",
                                                     true, true),
                             64, 0, "Could not save the preset file."));
         }},
        {"popup_save_x2", 2100, 1280, [&](zavui::ZavDrawState& ds) { popups(ds, save("Glue (Copy)", 4, 1, "")); }},
        {"popup_delete", 1050, 640,
         [&](zavui::ZavDrawState& ds) {
             zavui::PopupState p;
             p.open = zavui::PopupKind::DeleteConfirm;
             p.deletePresetIndex = 41;
             p.deletePresetName = "A user preset whose name runs far past the delete mark W";
             p.deleteHover = 0;
             p.deleteMessage = "Could not delete the preset file.";
             popups(ds, p);
         }},
        {"popup_instance_entry", 1050, 640,
         [&](zavui::ZavDrawState& ds) {
             zavui::PopupState p;
             p.instanceEditOpen = true;
             p.instanceEdit = "Kick and snare bus instance on the far left of the stage";
             p.instanceCaret = 56;
             popups(ds, p);
         }},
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
