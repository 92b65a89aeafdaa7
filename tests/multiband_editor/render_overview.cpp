// Writes headless PNGs of the overview's and the zoomed view's states into the folder given as the first argument.
#include "tests/multiband_editor/OverviewScenes.h"

#include "multiband/core/ZavJoxPlugin.h"
#include "multiband/core/ZavJoxQelPlugin.h"
#include "multiband/editor/BuildDrawState.h"
#include "multiband/editor/ControlLayout.h"
#include "multiband/editor/MultiBandEditing.h"
#include "multiband/editor/MultiBandInput.h"
#include "multiband/editor/PopupInput.h"
#include "multiband/editor/PopupLayout.h"
#include "multiband/editor/PopupState.h"
#include "platform/TvPresenter.h"
#include "framework/TvUtf8.h"
#include "platform/TvWindow.h"
#include "singleband/editor/LogoMark.h"
#include "tests/sharing/BusTestSupport.h"
#include "tests/singleband/TestSupport.h"

#include <filesystem>

#include <cstdio>
#include <functional>
#include <vector>

// Renders three groups of shots into dir: scripted draw states, states left by pointer input over
// a real plug-in, and popups driven by their own input. A failed write in either of the first two
// groups exits with 1 at once. In the popup group failures are collected in ok, so the plug-in's
// scope still closes and the bus is removed before main returns.
int main(int argc, char** argv)
{
    // With no argument the PNGs go into the current directory.
    const std::string dir = argc > 1 ? argv[1] : ".";
    auto vg = tvui::createCairoCanvas();
    const int font = zavtest::loadFont(*vg);
    // The logo image is made once from the embedded PNG bytes, and its handle is passed to every
    // render call below.
    const int logo = vg->createImageMem(0, joxui::kLogoMarkPng, joxui::kLogoMarkPngSize);
    zavtest::Spectra s;
    const std::vector<tvkit::BrowserRow> rows = zavtest::browserRows();
    // Opens popups p over a draw state (which points into the kept copy until the next shot).
    zavui::PopupState held;
    auto popups = [&held](zavui::ZavDrawState& ds, const zavui::PopupState& p) {
        held = p;
        zavui::fillPopupFields(ds, held, 0.25);
    };
    // Builds a browser popup over the shared rows, with the given scroll offset and hovered row
    // index.
    auto browser = [&rows](float scroll, int hover) {
        zavui::PopupState p;
        p.open = zavui::PopupKind::Browser;
        p.browserRows = rows;
        p.browserScroll = scroll;
        p.browserHover = hover;
        return p;
    };
    // Builds a save dialog: the name in the field, the caret index, the hovered button and the
    // message under the field.
    auto save = [](const std::string& name, int caret, int hover, const char* message) {
        zavui::PopupState p;
        p.open = zavui::PopupKind::SaveDialog;
        p.saveName = name;
        p.saveCaret = caret;
        p.saveHover = hover;
        p.saveMessage = message;
        return p;
    };
    // One overview shot: the file stem, the window size in pixels, and an edit applied to a fresh
    // six-band scene; the "_x2" shots use 2100 x 1280, which is twice 1050 x 640.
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
             // Assigning a default-constructed state throws away the six-band scene, so only the
             // defaults are drawn.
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
             // The first three bands are squeezed between 100, 130 and 170 Hz, giving bands 30 and
             // 40 Hz wide.
             const float xo[5] = {100, 130, 170, 4000, 19000};
             for (int i = 0; i < 5; ++i) ds.crossoverHz[i] = xo[i];
             ds.hoverBandButton = 41;
             ds.hoverId = -1;
         }},
        {"strip_last_crossover_at_20k", 1050, 640,
         [](zavui::ZavDrawState& ds) {
             // Two bands whose single crossover sits at 20 kHz.
             ds.numBands = 2;
             ds.crossoverHz[0] = 20000;
             ds.hoverBandButton = 12;
         }},
        {"strip_six_bands_at_the_top", 1050, 640,
         [](zavui::ZavDrawState& ds) {
             // Each crossover is 1.1 times the one before it: 13660.27 x 1.1 = 15026.3, and so on
             // up to 20000.
             const float xo[5] = {13660.27f, 15026.3f, 16528.93f, 18181.82f, 20000};
             for (int i = 0; i < 5; ++i) ds.crossoverHz[i] = xo[i];
             ds.bandShmSource[5] = "bus-kick";
             ds.hoverBandButton = 51;
         }},
        {"strip_six_bands_at_the_bottom", 1050, 640,
         [](zavui::ZavDrawState& ds) {
             // The same 1.1 ratio starting at 20 Hz: 20, 22, 24.2, 26.62, 29.28.
             const float xo[5] = {20, 22, 24.2f, 26.62f, 29.28f};
             for (int i = 0; i < 5; ++i) ds.crossoverHz[i] = xo[i];
             ds.bandScMode[0] = 1;
             ds.hoverBandButton = 0;
         }},
        {"small_window", 400, 300, [](zavui::ZavDrawState&) {}},
        {"popup_browser_top", 1050, 640,
         [&](zavui::ZavDrawState& ds) { ds.presetIndex = 2; popups(ds, browser(0, 5)); }},
        {"popup_browser_scrolled", 1050, 640,
         [&](zavui::ZavDrawState& ds) {
             ds.presetIndex = 35;
             // Scroll 1000 with the hover five rows before the end of rows, the same scroll value
             // used elsewhere to reach the last rows.
             popups(ds, browser(1000, static_cast<int>(rows.size()) - 5));
         }},
        {"popup_browser_bypassed", 1050, 640,
         [&](zavui::ZavDrawState& ds) { ds.bypassAll = true; popups(ds, browser(120, 8)); }},
        {"popup_save_long_failed", 1050, 640,
         [&](zavui::ZavDrawState& ds) {
             // The field holds whatever proposedSaveName returns for the long factory name, with
             // the caret at 64 and the failure message shown.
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
             // The text is 56 characters long, so a caret of 56 sits after its last character.
             zavui::PopupState p;
             p.instanceEditOpen = true;
             p.instanceEdit = "Kick and snare bus instance on the far left of the stage";
             p.instanceCaret = 56;
             popups(ds, p);
         }},
    };
    // The zoomed view: every character, the high-pass off, hovers, the link, the source menu, the
    // edition without sharing, scale 2.
    struct ZoomShot {
        // type is handed to zoomScene; the list below uses each of 0 to 7 once before the link,
        // menu and scale variants.
        const char* name;
        int type;
        float w, h;
        std::function<void(zavui::ZavDrawState&)> change;
    };
    const auto none = [](zavui::ZavDrawState&) {};
    const ZoomShot zoomShots[] = {
        {"zoom_type0_off", 0, 1050, 640, none},
        {"zoom_type1_tube", 1, 1050, 640, [](zavui::ZavDrawState& ds) { ds.zoomHoverId = 20; }},
        {"zoom_type2_optical", 2, 1050, 640, none},
        {"zoom_type3_vca", 3, 1050, 640, [](zavui::ZavDrawState& ds) { ds.zoomDragId = 31; }},
        {"zoom_type4_fet", 4, 1050, 640, [](zavui::ZavDrawState& ds) { ds.zoomHoverId = 14; }},
        {"zoom_type5_bus", 5, 1050, 640, none},
        {"zoom_type6_digital", 6, 1050, 640, [](zavui::ZavDrawState& ds) { ds.bandHpOn[2] = false; }},
        {"zoom_type7_dbr", 7, 1050, 640, [](zavui::ZavDrawState& ds) { ds.zoomHoverId = 11; ds.zoomKnobValue[1] = 0; }},
        {"zoom_link_hovered", 1, 1050, 640, [](zavui::ZavDrawState& ds) { ds.zoomHoverId = 61; }},
        {"zoom_link_off_hovered", 1, 1050, 640,
         [](zavui::ZavDrawState& ds) { ds.zoomHoverId = 61; ds.wetDryLink = false; }},
        {"zoom_source_menu", 3, 1050, 640,
         [](zavui::ZavDrawState& ds) {
             // Eight instances "bus-0" to "bus-7"; the third has the long name, and band 2's
             // source is set to it, so the selected entry is the long one.
             for (int i = 0; i < 8; ++i)
                 ds.connectedPlugins.push_back({"bus-" + std::to_string(i),
                                                i == 2 ? "Lead vocal bus with a very long instance name" : "Instance " + std::to_string(i)});
             ds.bandShmSource[2] = "bus-2";
             ds.scDropdownOpen = true;
             ds.scDropdownBand = 2;
             ds.scDropdownHover = 4;
             ds.scDropdownX = zavui::kSourceMenuOpenX;
             ds.scDropdownY = zavui::kSourceMenuOpenY;
             ds.zoomHoverId = 44;
         }},
        {"zoom_no_sharing", 4, 1050, 640, [](zavui::ZavDrawState& ds) { ds.sharing = false; ds.bandScMode[2] = 1; ds.zoomHoverId = 60; }},
        {"zoom_too_much_x2", 1, 2100, 1280, [](zavui::ZavDrawState& ds) { ds.tooMuchOn = true; ds.maxGrDb = 8; }},
    };
    // A single headless presenter serves every shot; each write presents the current canvas frame
    // before saving it.
    tvui::HeadlessPresenter out;
    // Presents the frame just drawn and writes it as <name>.png.
    auto write = [&](const char* name) {
        out.present(vg->frame());
        const std::string path = dir + "/" + name + ".png";
        if (out.writePng(path))
            return true;
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    };
    // Particles risen over 20 frames of a moving gain reduction while "TOO MUCH !" is on.
    auto risen = [](bool on, float spawnY) {
        zavui::Particles particles(7);
        // When on is false the loop never runs and fresh particles are returned. Otherwise the
        // gain reduction cycles 0, 1.5, 3, 4.5, 6 (i % 5 times 1.5) four times.
        for (int i = 0; on && i < 20; ++i)
            particles.step(true, float(i % 5) * 1.5f, spawnY);
        return particles;
    };
    for (const Shot& shot : shots) {
        // Every shot starts from a new scene, so edits from one shot never leak into the next.
        zavui::ZavDrawState ds = zavtest::sixBandScene(s, 0.7f);
        shot.change(ds);
        {
            zavui::OverviewRenderer renderer;
            // The particles follow tooMuchOn as it stands after the shot's edit.
            zavtest::renderFrame(*vg, renderer, font, logo, ds, shot.w, shot.h, risen(ds.tooMuchOn, zavui::kOverviewSpawnY));
            // The renderer's resources on vg are released before the frame is written and the next
            // renderer is made.
            renderer.release(*vg);
        }
        if (!write(shot.name))
            return 1;
    }
    for (const ZoomShot& shot : zoomShots) {
        // zoomBand is set to 2 before the shot's edit, so edits to index 2 (bandHpOn[2],
        // bandShmSource[2]) land on the zoomed band.
        zavui::ZavDrawState ds = zavtest::zoomScene(s, 0.7f, 2, shot.type);
        ds.zoomBand = 2;
        shot.change(ds);
        zavui::OverviewRenderer renderer;
        zavtest::renderZoomFrame(*vg, renderer, font, logo, ds, shot.w, shot.h, risen(ds.tooMuchOn, zavui::kZoomSpawnY));
        renderer.release(*vg);
        if (!write(shot.name))
            return 1;
    }
    // Hover states as the input leaves them over a real plug-in: the pointer moved onto each
    // control in turn, the frame drawn from the input's view state.
    {
        using namespace zavcore;
        ZavJoxPlugin plugin{iplug::InstanceInfo{}};
        // Sets a parameter, then calls OnParamChange, so the plug-in sees the value the way it
        // would see a host change.
        auto set = [&plugin](int index, double v) {
            plugin.GetParam(index)->Set(v);
            plugin.OnParamChange(index);
        };
        set(kBandCount, 4);
        set(BandParamIndex(1, kBandCompType), 3);
        zavui::MultiBandEditPort<ZavJoxPlugin> port(plugin);
        zavui::PopupState popups;
        // The input edits the plug-in through the port and keeps its popup flags in popups, which
        // the draw state later points to.
        zavui::MultiBandInput input(plugin, port, popups);
        struct InputShot {
            const char* name;
            std::function<void()> act;
        };
        // Press timestamps. Single presses advance by 1; the zoom-column shot presses again only
        // 0.1 later.
        double t = 10.0;
        // Rectangles from the editor's own layout, so the pointer positions follow the layout if
        // it moves.
        const zavui::Rect save = zavui::cellRect(zavui::View::Overview, zavui::ov::kSave, false);
        const zavui::Rect out = zavui::cellRect(zavui::View::Overview, zavui::ov::kPlainOutput, false);
        const zavui::Rect link = zavui::cellRect(zavui::View::Zoom, zavui::zm::kPlainLink, false);
        // The shots run in order on the same input and plug-in, so a crossover set or a view
        // entered in one shot stays for the shots after it.
        const InputShot inputShots[] = {
            {"input_hover_save", [&] { input.Motion(save.x + 10, save.y + 10); }},
            {"input_hover_output", [&] { input.Motion(out.x + 40, out.y + 9); }},
            {"input_hover_crossover", [&] { input.Motion(zavui::freqToX(250), 300); }},
            {"input_hover_band_button", [&] { input.Motion(zavui::freqToX(150) - 10, 592); }},
            {"input_hover_grip", [&] { input.Motion(1045, 635); }},
            {"input_no_room_status", [&] {
                 set(kCrossover2, 88);
                 // Crossover 2 is moved to 88 Hz and a press is made near 84 Hz, just below it.
                 input.Press(zavui::freqToX(84), 300, 1, 0, t += 1);
                 input.Motion(600, 300);
             }},
            {"input_zoom_hover_column", [&] {
                 set(kCrossover2, 250);
                 // Two press-release pairs on the same band 0.1 apart.
                 input.Press(zavui::freqToX(150), 300, 0, 0, t += 1);
                 input.Release(zavui::freqToX(150), 300, 0);
                 input.Press(zavui::freqToX(150), 300, 0, 0, t += 0.1);
                 input.Release(zavui::freqToX(150), 300, 0);
                 input.Motion(200, 300);
             }},
            {"input_zoom_hover_link", [&] { input.Motion(link.x + 10, link.y + 8); }},
            {"input_zoom_hover_grip", [&] { input.Motion(1045, 635); }},
        };
        for (const InputShot& shot : inputShots) {
            shot.act();
            zavui::EditorViewState view;
            // The drawn state is built only from the plug-in and the view the input fills in,
            // never from a scripted scene.
            input.FillView(view);
            view.popups = &popups;
            zavui::ZavDrawState ds = zavui::buildDrawState(&plugin, view);
            zavui::OverviewRenderer renderer;
            // Whether the input left the editor zoomed decides the renderer, so one list of shots
            // can cover both views.
            if (ds.zoomBand >= 0) {
                zavui::fillZoomFields(&plugin, ds, ds.zoomBand);
                zavtest::renderZoomFrame(*vg, renderer, font, logo, ds, 1050, 640, risen(false, zavui::kZoomSpawnY));
            } else {
                zavtest::renderFrame(*vg, renderer, font, logo, ds, 1050, 640, risen(false, zavui::kOverviewSpawnY));
            }
            renderer.release(*vg);
            if (!write(shot.name))
                return 1;
        }
    }
    // The popups in use: driven by their input over a real plug-in with a private preset folder.
    sbtest::TempDataHome home;
    const std::string folder = home.presetFolder("ZavJoxQel");
    // Three user presets with two bands each; two of the names contain non-ASCII bytes to exercise
    // UTF-8 in the browser.
    for (const char* name : {"My Glue", "Vocal \xC3\x9C" "ber", "Bass \xE6\x97\xA5\xE6\x9C\xAC"})
        sbtest::writeFile(folder + "/" + name + ".zavjoxpreset",
                          std::string("name=") + name + "\ncategory=User\nbandCount=2\n");
    // A unique bus segment keeps this run apart from other running instances; it is removed after
    // the plug-in's scope ends.
    const std::string segment = bustest::uniqueBaseName();
    BusClientConfig bus = zavcore::ZavJoxQelPlugin::DefaultBusConfig();
    // segmentName points into segment's buffer, so segment must outlive the plug-in made from bus.
    bus.segmentName = segment.c_str();
    bool ok = true;
    {
        zavcore::ZavJoxQelPlugin plugin(iplug::InstanceInfo{}, bus);
        zavui::MultiBandEditPort<zavcore::ZavJoxQelPlugin> port(plugin);
        tvkit::EditSession session(port, zavui::MultiBandEditionData());
        zavui::PopupState state;
        zavui::PopupInput input(session, port, state);
        // Sends one UTF-8 character per Text call, with utf8CharOffset giving that character's
        // byte length; a multi-byte character is never split.
        auto typeText = [&input](const std::string& text) {
            for (std::size_t i = 0; i < text.size();) {
                const std::size_t n = tvui::utf8CharOffset(text.data() + i, text.size() - i, 1);
                input.Text(text.substr(i, n).c_str());
                i += n;
            }
        };
        // Lays out the current popup state in a scratch draw state and returns the centre of
        // control id through x and y.
        auto centre = [&state](int id, float& x, float& y) {
            zavui::ZavDrawState ds;
            zavui::fillPopupFields(ds, state, 0.0);
            const zavui::Rect r = zavui::popupRect(id, ds);
            x = r.x + r.w / 2;
            y = r.y + r.h / 2;
        };
        // Index of the first browser row with that label, or -1 if there is none.
        auto rowOf = [&state](const std::string& label) {
            for (std::size_t i = 0; i < state.browserRows.size(); ++i)
                if (state.browserRows[i].label == label)
                    return static_cast<int>(i);
            return -1;
        };
        // Top of the row at the current scroll plus 10 pixels, so the pointer lands inside the row
        // rather than on its edge.
        auto rowY = [&state](int row) {
            return tvkit::BrowserRowTop(zavui::kBrowser, state.browserRows, row, state.browserScroll) + 10;
        };
        // Draws the current popup state over a six-band or zoomed scene; the preset index and
        // instance name come from the plug-in, so they match what the input changed.
        auto shoot = [&](const char* name, bool zoomed) {
            zavui::ZavDrawState ds = zoomed ? zavtest::zoomScene(s, 0.7f, 2, 3) : zavtest::sixBandScene(s, 0.7f);
            if (zoomed) {
                ds.zoomBand = 2;
                // The instances the menu draws are the ones its presses resolve against.
                ds.connectedPlugins = {{"bus-kick", "Kick \xC3\x9C"}, {"bus-bass", "Bass"}};
            }
            ds.presetIndex = port.Presets().CurrentIndex();
            ds.instanceName = plugin.GetInstanceName();
            zavui::fillPopupFields(ds, state, 0.25);
            zavui::OverviewRenderer renderer;
            if (zoomed)
                zavtest::renderZoomFrame(*vg, renderer, font, logo, ds, 1050, 640, risen(false, zavui::kZoomSpawnY));
            else
                zavtest::renderFrame(*vg, renderer, font, logo, ds, 1050, 640, risen(false, zavui::kOverviewSpawnY));
            renderer.release(*vg);
            // A failed write is recorded, but the remaining shots still run.
            ok = write(name) && ok;
        };
        float x = 0, y = 0;
        input.OpenBrowser();
        // Thirty scroll steps of -1; the shot is named for the end of the list.
        for (int i = 0; i < 30; ++i)
            input.Scroll(-1);
        input.Motion(300, rowY(rowOf("Vocal \xC3\x9C" "ber")));
        shoot("input_browser_end_hover", false);
        input.Motion(490, rowY(rowOf("My Glue")));
        // A press at x 490 on the "My Glue" row, after which the pointer is moved to the delete
        // confirmation's OK button.
        input.Press(490, rowY(rowOf("My Glue")), 0);
        centre(zavui::popup::kDeleteOk, x, y);
        input.Motion(x, y);
        shoot("input_delete_hover", false);
        // The file is removed before Enter confirms, so the deletion fails and the failure message
        // is captured.
        std::filesystem::remove(folder + "/My Glue.zavjoxpreset");
        input.KeyPress(tvui::KeyEnter, 0);
        shoot("input_delete_failed", false);
        input.CloseAll();
        input.OpenSaveDialog();
        typeText(" Gl\xC3\xBC\x65 \xE6\x97\xA5\xE6\x9C\xAC \xCE\xA9!");
        // Two Left presses move the caret back by two whole characters, not two bytes.
        input.KeyPress(tvui::KeyLeft, 0);
        input.KeyPress(tvui::KeyLeft, 0);
        centre(zavui::popup::kSaveOk, x, y);
        input.Motion(x, y);
        shoot("input_save_typed_hover", false);
        // End puts the caret after the text, and the long tail appended there makes the field
        // scroll.
        input.KeyPress(tvui::KeyEnd, 0);
        typeText(" and a name long enough to scroll its field");
        std::filesystem::remove_all(folder);
        // A plain file now stands where the preset folder was, so the save on Enter fails.
        sbtest::writeFile(folder, "a file where the folder should be");
        input.KeyPress(tvui::KeyEnter, 0);
        centre(zavui::popup::kSaveCancel, x, y);
        input.Motion(x, y);
        shoot("input_save_failed", false);
        input.CloseAll();
        input.OpenInstanceEntry();
        typeText(" \xE2\x80\x94 Drum Bus \xC3\x9C\x62\x65rsteuerung Sidechain Feed");
        shoot("input_instance_typed", false);
        input.CloseAll();
        input.OpenSourceMenu(2);
        // The same two sources that shoot puts in connectedPlugins, so the hover resolves against
        // what is drawn.
        input.SetDrawnSources({{"bus-kick", "Kick \xC3\x9C"}, {"bus-bass", "Bass"}});
        const zavui::SourceMenu menu = zavui::placeSourceMenu(state.sourceMenuX, state.sourceMenuY, 4);
        // Aims 4 + 3 x 22 + 11 = 81 pixels below the panel top, the middle of the fourth 22-pixel
        // row.
        input.Motion(menu.panel.x + 40, menu.panel.y + 4 + 22 * 3 + 11);
        shoot("input_source_menu_hover", true);
        input.CloseAll();
        // SAVE on a factory preset with a long name whose first copy exists: the numbered copy,
        // cut to 64 characters; then a user preset of 64 wide characters proposed whole.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        plugin.GetPresetManager()->presets[1].name = "Mastering Glue Ã" "ber Alles With A Rather Long Factory Name W";
        session.ChoosePreset(1);
        input.OpenSaveDialog();
        // The first Enter saves the first copy, so the dialog reopened on the same preset has to
        // propose a numbered copy.
        input.KeyPress(tvui::KeyEnter, 0);
        session.ChoosePreset(1);
        input.OpenSaveDialog();
        shoot("input_save_long_copy", false);
        input.CloseAll();
        std::string wide;
        // 64 two-byte characters make 128 bytes.
        for (int i = 0; i < 64; ++i)
            wide += "\xD0\xA9";  // Щ
        input.OpenSaveDialog();
        // Home followed by 64 Deletes clears the proposed name before the wide name is typed and
        // saved.
        input.KeyPress(tvui::KeyHome, 0);
        for (int i = 0; i < 64; ++i)
            input.KeyPress(tvui::KeyDelete, 0);
        typeText(wide);
        input.KeyPress(tvui::KeyEnter, 0);
        input.OpenSaveDialog();
        shoot("input_save_long_own", false);
    }
    // The bus is removed only after the plug-in's scope has ended.
    bustest::removeBus(segment);
    return ok ? 0 : 1;
}
