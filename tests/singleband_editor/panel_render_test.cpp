// Headless frames of the single-band panel probed at chosen pixels: the selected character, value
// lines, "TOO MUCH !", each analyser view with known analyser input, the popups, the bypass veil,
// clips that end with their element, names with invalid UTF-8, hover regions that stay inside
// the control's layout cell, and texts that keep to the room the layout gives them. With
// TV_PANEL_PNG_DIR set every frame is also written there as a PNG.
#include <gtest/gtest.h>

#include <functional>

#include "editions/SingleBandEditions.h"
#include "engine/SpectralAnalyzer.h"
#include "platform/TvPresenter.h"
#include "singleband/core/JoxPlugin.h"
#include "singleband/core/JoxQelPlugin.h"
#include "singleband/editor/JoxAnalyserViews.h"
#include "singleband/editor/JoxPanel.h"
#include "singleband/editor/JoxWidgets.h"
#include "tests/platform/PixelTestUtil.h"
#include "tests/platform/TextRecordingCanvas.h"
#include "tests/sharing/BusTestSupport.h"
#include "tests/singleband/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

namespace {

using namespace joxui;
using tvtest::near;
using tvtest::pixelAt;
using tvtest::Rgba;

// Known analyser content: input falling from -12 dB to -48 dB across the bins, output 6 dB under it
// in the upper half, per-bin reduction up to 6 dB, ramps in the histories and a balance tilt.
void fillAnalyser(SpectralAnalyzer& a)
{
    for (int k = 0; k < SpectralAnalyzer::kDisplayBins; ++k) {
        const float in = -12.0f - 36.0f * k / 255.0f;
        const float gr = k >= 128 ? 6.0f : 0.0f;
        a.displayIn[k] = in;
        a.displayOut[k] = in - gr;
        a.displayDiff[k] = gr;
        a.peakIn[k] = in + 3;
        a.peakOut[k] = in - gr + 3;
        a.balanceAvgIn[k] = 12.0f - 24.0f * k / 255.0f;
        a.balanceAvgOut[k] = 6.0f - 12.0f * k / 255.0f;
        a.balanceAvgDiff[k] = a.balanceAvgOut[k] - a.balanceAvgIn[k];
        for (int r = 0; r < SpectralAnalyzer::kWaterfallRows; ++r) {
            a.waterfallIn[r][k] = -60.0f + 60.0f * r / 63.0f;  // row r: the later, the louder
            a.waterfallOut[r][k] = -60.0f + 60.0f * r / 63.0f;
            a.waterfallDiff[r][k] = 20.0f * r / 63.0f;
        }
    }
    for (int i = 0; i < SpectralAnalyzer::kLevelHistory; ++i) {
        a.levelIn[i] = -6.0f;
        a.levelOut[i] = -30.0f;
        a.levelDiff[i] = 7.5f;
    }
    a.waterfallPos = 0;
    a.levelPos = 0;
    a.crestIn = 12.0f;
    a.crestOut = 9.5f;
    a.updateCount = 1;
}

class PanelRender : public ::testing::Test {
protected:
    sbtest::TempDataHome home;
    std::string base = bustest::uniqueBaseName();
    std::unique_ptr<tvui::Canvas> vg = tvui::createCairoCanvas();
    int font = -1;
    int logo = -1;
    PanelCache cache;
    PanelUiState ui;
    std::unique_ptr<SpectralAnalyzer> analyser = std::make_unique<SpectralAnalyzer>();
    std::unique_ptr<JoxQelPlugin> qel;
    std::unique_ptr<JoxPlugin> jox;
    const float pending[5] = {};

    void SetUp() override
    {
        const std::string path = tvui::findUiFontFile("/usr/share/fonts/truetype/dejavu");
        if (path.empty())
            GTEST_SKIP() << "no UI font";
        font = vg->createFont("sans", path.c_str());
        ASSERT_GE(font, 0);
        fillAnalyser(*analyser);
        BusClientConfig bus = JoxQelPlugin::DefaultBusConfig();
        bus.segmentName = base.c_str();
        qel = std::make_unique<JoxQelPlugin>(iplug::InstanceInfo{}, bus);
        jox = std::make_unique<JoxPlugin>(iplug::InstanceInfo{});
    }
    void TearDown() override
    {
        releasePanelCache(*vg, cache);
        qel.reset();
        bustest::removeBus(base);
    }

    // Snapshot of a plug-in with the known analyser content attached in place of its own.
    template <class Plugin>
    DrawState snapshot(Plugin& plugin)
    {
        DrawState s;
        BuildDrawState(s, &plugin, ui, pending, 0.25);
        AttachAnalyser(s, *analyser);
        if (!s.spectroOn)
            s.specIn = s.specOut = nullptr;
        return s;
    }
    DrawState snapshotQel() { return snapshot(*qel); }

    // Draws one frame (the panel and its overlays) at a scale; writes it as name.png when asked to.
    tvui::ImageView render(const DrawState& s, const char* name, int hover = -1, int active = -1, float scale = 1)
    {
        vg->beginFrame(920, 580, scale);
        vg->clear(rgb(18, 18, 26));
        drawUI(*vg, font, logo, s, hover, active, cache);
        drawOverlays(*vg, font, s, hover);
        vg->endFrame();
        const char* dir = std::getenv("TV_PANEL_PNG_DIR");
        if (dir && name) {
            tvui::HeadlessPresenter png(std::string(dir) + "/" + name + ".png");
            png.present(vg->frame());
        }
        return vg->frame();
    }
    static Rgba rgbOf(int r, int g, int b) { return Rgba{r, g, b, 255}; }
};

TEST_F(PanelRender, SelectedCharacterButtonAndTypePanel)
{
    const char* names[8] = {"type0_off", "type1_tube", "type2_optical", "type3_vca",
                            "type4_fet", "type5_bus",  "type6_digital", "type7_dbr"};
    for (int type = 0; type <= 7; ++type) {
        qel->GetParam(joxcore::kCompressorType)->Set(type);
        const DrawState s = snapshotQel();
        const tvui::ImageView f = render(s, names[type]);
        const int pos = kCompTypeParamToUi[type];
        for (int i = 0; i < 8; ++i) {
            const int x = static_cast<int>(12 + 112.5f * i + 8), y = 62;
            if (i == pos)
                EXPECT_TRUE(near(pixelAt(f, x, y), rgbOf(255, 140, 0), 2)) << "type " << type << " button " << i;
            else
                EXPECT_TRUE(near(pixelAt(f, x, y), rgbOf(42, 42, 60), 2)) << "type " << type << " button " << i;
        }
        // Columns only while a character is on: the Input column's label colour shows near its top.
        bool labelLit = false;
        for (int x = 50; x < 90; ++x)
            for (int y = 131; y < 144; ++y)
                labelLit |= pixelAt(f, x, y).r > 120 && pixelAt(f, x, y).g < 110;
        EXPECT_EQ(labelLit, type != 0) << "type " << type;
    }
}

TEST_F(PanelRender, ValueLineSitsAtItsNormalizedHeight)
{
    qel->GetParam(joxcore::kCompressorType)->Set(3);
    qel->GetParam(joxcore::kThreshold)->Set(-30);  // normalized 0.5: y 283
    ui.viewFlags[0] = false;                       // no view: only grids under the columns
    DrawState s = snapshotQel();
    const tvui::ImageView f = render(s, "column_threshold_hover", 1);
    // Hovered: 2.5 units wide, the column colour at full alpha.
    EXPECT_TRUE(near(pixelAt(f, 170, 283), rgbOf(255, 140, 0), 40));
    EXPECT_FALSE(near(pixelAt(f, 170, 290), rgbOf(255, 140, 0), 60));
    // The value text sits below the line: "-30.0 dB" in the column colour.
    int lit = 0;
    for (int y = 287; y < 300; ++y)
        for (int x = 150; x < 195; ++x)
            lit += pixelAt(f, x, y).r > 150;
    EXPECT_GT(lit, 10);
}

TEST_F(PanelRender, TooMuchOnLightsTheSwitchAndTheDisplay)
{
    qel->GetParam(joxcore::kCompressorType)->Set(4);
    ui.tooMuchOn = true;
    const float loud[5] = {0.8f, 0.8f, 0.5f, 0.5f, 8.0f};
    for (int i = 0; i < 12; ++i) {  // meters settle and particles rise
        DrawState s;
        BuildDrawState(s, qel.get(), ui, loud, 0);
    }
    const DrawState s = snapshotQel();
    ASSERT_TRUE(s.tooMuchOn);
    const tvui::ImageView f = render(s, "too_much");
    const Rgba sw = pixelAt(f, 760, 34);
    EXPECT_LT(sw.r, 30);
    EXPECT_GT(sw.g, 150);  // green body of the switch
    // The display is tinted with FET's colour (51,255,102): green above blue/red in a quiet area.
    const Rgba tint = pixelAt(f, 880, 300);
    EXPECT_GT(tint.g, tint.r + 10);
    // Through the panel layer with the glows in soft layers: the same tint, the switch lit.
    vg->beginFrame(920, 580, 1);
    vg->clear(rgb(18, 18, 26));
    drawPanelCached(*vg, font, logo, s, -1, -1, cache, 1);
    vg->endFrame();
    if (const char* dir = std::getenv("TV_PANEL_PNG_DIR"))
        tvui::HeadlessPresenter(std::string(dir) + "/too_much_cached.png").present(vg->frame());
    const tvui::ImageView soft = vg->frame();
    EXPECT_TRUE(near(pixelAt(soft, 760, 34), sw, 2));
    EXPECT_TRUE(near(pixelAt(soft, 880, 300), tint, 6));
    const tvui::ImageView off = (ui.tooMuchOn = false, render(snapshotQel(), nullptr));
    EXPECT_TRUE(near(pixelAt(off, 760, 34), rgbOf(42, 42, 60), 3));
}

TEST_F(PanelRender, EachAnalyserViewDrawsItsKnownInput)
{
    qel->GetParam(joxcore::kCompressorType)->Set(0);  // no columns over the views
    const struct {
        int view;  // -1 none
        const char* name;
    } views[] = {{0, "view_spectro"}, {1, "view_geyser"}, {2, "view_graph"}, {3, "view_balance"}, {-1, "view_none"}};
    for (const auto& v : views) {
        for (int i = 0; i < 4; ++i)
            ui.viewFlags[i] = i == v.view;
        DrawState s = snapshotQel();
        const tvui::ImageView f = render(s, v.name);
        switch (v.view) {
        case 0: {
            // Input curve at bin 0 is -12 dB: y 190; the area under it is cyan-tinted, above it not.
            const Rgba under = pixelAt(f, 40, 250), above = pixelAt(f, 40, 170);
            EXPECT_GT(under.b, above.b + 4);
            // Per-bin reduction of 6 dB in the right half hangs from the top: red-tinted near y 150.
            const Rgba gr = pixelAt(f, 700, 150), none = pixelAt(f, 200, 150);
            EXPECT_GT(gr.r, none.r + 10);
            break;
        }
        case 1: {
            // Input band: the oldest row (top, opaque) is silence: dark blue; row 40 of 64 is
            // louder and light blue; the newest row at the bottom is the faintest.
            const Rgba top = pixelAt(f, 400, 129), row40 = pixelAt(f, 400, 193), newest = pixelAt(f, 400, 230);
            EXPECT_TRUE(near(top, rgbOf(0, 32, 64), 3));
            EXPECT_GT(row40.b, row40.r + 60);
            EXPECT_GT(row40.g, top.g + 30);
            EXPECT_LT(newest.r + newest.g + newest.b, row40.r + row40.g + row40.b);
            // Output band, row 40: orange (red above blue).
            const Rgba out = pixelAt(f, 400, 400);
            EXPECT_GT(out.r, out.b + 50);
            // Cells are sharp: a cell's pixels are equal across its width.
            EXPECT_TRUE(near(pixelAt(f, 402, 200), pixelAt(f, 410, 200), 1));
            break;
        }
        case 2: {
            // Input level -6 dB: the line at y 159; output -30 dB: y 283; both filled downward.
            EXPECT_GT(pixelAt(f, 400, 159).b, 150);
            EXPECT_GT(pixelAt(f, 400, 283).r, 150);
            // The opaque background hides the base grid: no -40 dB line (y 334.7) under the output fill.
            EXPECT_TRUE(near(pixelAt(f, 400, 334), pixelAt(f, 400, 340), 2));
            break;
        }
        case 3: {
            // Input balance +12 dB at bin 0: y 199.3; the positive difference bars are absent
            // on the left (out - in is negative there: red bars below the middle line).
            EXPECT_GT(pixelAt(f, 17, 199).b, 120);
            const Rgba bar = pixelAt(f, 30, 290);
            EXPECT_GT(bar.r, bar.g);
            // Crest readout text right of the display, above the bottom row.
            int lit = 0;
            for (int x = 780; x < 904; ++x)
                for (int y = 492; y < 501; ++y)
                    lit += pixelAt(f, x, y).r > 90;
            EXPECT_GT(lit, 20);
            break;
        }
        default:
            // Only the grids: the display background between grid lines.
            EXPECT_TRUE(near(pixelAt(f, 400, 300), rgbOf(16, 16, 24), 3));
            break;
        }
    }
}

TEST_F(PanelRender, BypassVeilCoversThePanelAndPopups)
{
    qel->GetParam(joxcore::kBypass)->Set(1);
    ui.saveOpen = true;
    ui.saveName = "Drums";
    ui.saveCaret = 5;
    const DrawState s = snapshotQel();
    const tvui::ImageView f = render(s, "bypass_veil");
    // The top bar under the dialog's dimming (128/255) and the veil (96/255): (30,30,42) becomes (9,9,13).
    EXPECT_TRUE(near(pixelAt(f, 200, 40), rgbOf(9, 9, 13), 2));
    // "BYPASSED" in red across the middle.
    int red = 0;
    for (int x = 340; x < 580; ++x)
        red += pixelAt(f, x, 290).r > 120 && pixelAt(f, x, 290).g < 80;
    EXPECT_GT(red, 20);
}

TEST_F(PanelRender, PopupsAndOverlays)
{
    qel->GetParam(joxcore::kCompressorType)->Set(3);
    // Browser with the preset list's categories.
    auto& presets = qel->GetPresetManager();
    for (const auto& category : presets.BuildCategoryList()) {
        ui.popupItems.push_back({category.name, true, -1, false});
        for (int index : category.presetIndices) {
            const joxcore::Preset p = presets.GetPreset(index);
            ui.popupItems.push_back({p.name, false, index, p.isFactory});
        }
    }
    ui.browserOpen = true;
    ui.browserHover = 2;
    DrawState s = snapshotQel();
    tvui::ImageView f = render(s, "browser_open");
    // Panel 362..582 cut at 370 units high (the list is longer): background at y 411, dimmed canvas below 412.
    EXPECT_TRUE(near(pixelAt(f, 470, 405), rgbOf(24, 24, 34), 8));
    EXPECT_FALSE(near(pixelAt(f, 470, 420), rgbOf(24, 24, 34), 2));
    // The current preset (index 0) row is accent-tinted.
    const Rgba current = pixelAt(f, 368, 44 + 16 + 5);
    EXPECT_GT(current.r, current.b + 20);
    ui.browserOpen = false;

    ui.deleteOpen = true;
    ui.deletePresetName = "My Preset";
    ui.deleteHover = 0;
    f = render(snapshotQel(), "delete_dialog");
    EXPECT_TRUE(near(pixelAt(f, 330, 260), rgbOf(26, 26, 38), 4));
    ui.deleteOpen = false;

    ui.entryOpen = true;
    ui.entryText = "-12.5";
    ui.entryCaret = 5;
    ui.entryX = 900;
    ui.entryY = 10;
    f = render(snapshotQel(), "entry_box");
    EXPECT_TRUE(near(pixelAt(f, 812, 10), rgbOf(16, 16, 24), 6));  // kept inside: box x 808, y 2
    ui.entryOpen = false;

    // Source menu with two other instances, one of them the source; the rename box.
    s = snapshotQel();
    s.connectedPlugins = {{"id-1", "Kick"}, {"id-2", ""}};
    s.shmSource = "id-2";
    s.scDropdownOpen = true;
    s.scDropdownX = 82;
    s.scDropdownY = 116;
    s.scDropdownHover = 0;
    f = render(s, "source_menu");
    EXPECT_TRUE(near(pixelAt(f, 84, 180), rgbOf(26, 26, 40), 8));  // menu 82, 116, 148 x 96
    const Rgba selected = pixelAt(f, 90, 116 + 66 + 8);               // row 3 (id-2) marked
    EXPECT_GT(selected.b, selected.r + 20);
    EXPECT_TRUE(near(pixelAt(f, 90, 96), rgbOf(51, 153, 255), 3));  // the box shows SHM
    s.scDropdownOpen = false;
    s.renameOpen = true;
    s.renameText = "Bass Bus";
    s.renameCaret = 4;
    render(s, "rename_box");
}

TEST_F(PanelRender, ClipsEndWithTheirElement)
{
    // A preset name far wider than its box: clipped to the box, and nothing drawn later is clipped.
    DrawState s = snapshotQel();
    s.presetName = std::string(60, 'W');
    s.presetModified = true;
    tvui::ImageView f = render(s, "long_preset_name");
    EXPECT_TRUE(near(pixelAt(f, 380, 20), rgbOf(42, 42, 60), 2));    // the "<" button beside it is clean
    EXPECT_TRUE(near(pixelAt(f, 865, 17), rgbOf(42, 42, 60), 3));    // BYPASS still drawn
    EXPECT_TRUE(near(pixelAt(f, 460, 466), rgbOf(96, 96, 112), 90));  // a scale tick under the bar
    // The save dialog's and entry box's text clips end before the next element.
    s.saveOpen = true;
    s.saveText = "AVeryLongPresetNameThatRunsFarPastTheEndOfTheTextBox";
    s.saveCaret = 3;
    s.entryOpen = true;
    s.entryText = "123456789012345678901234567890";
    s.entryX = 400;
    s.entryY = 420;
    f = render(s, "clipped_dialog_texts", id::kBypass);
    int tooltip = 0;  // drawn after both: not clipped away (no tooltip while popups are open)
    for (int x = 16; x < 200; ++x)
        tooltip += pixelAt(f, x, 572).r > 100;
    EXPECT_EQ(tooltip, 0);
    EXPECT_TRUE(near(pixelAt(f, 576, 282), rgbOf(16, 16, 24), 8));  // the text stops inside its box
    s.saveOpen = s.entryOpen = false;
    f = render(s, "tooltip", id::kBypass);
    for (int x = 16; x < 200; ++x)
        tooltip += pixelAt(f, x, 572).r > 100;
    EXPECT_GT(tooltip, 5);
}

TEST_F(PanelRender, LongFieldTextScrollsToKeepTheCaretInsideItsField)
{
    // Each field with text far wider than it and the caret at the end: the caret is drawn, inside
    // the field's clip; with the caret at the start it is at the text's start.
    struct Field {
        const char* name;
        std::function<void(DrawState&, int caret)> open;
        int row;           // a pixel row through the caret
        int left, right;   // the field's clip
    };
    const std::string text = "AVeryLongPresetNameThatRunsFarPastTheEndOfEveryTextField\xc3\xa9";
    const int end = static_cast<int>(text.size());
    // The longest name the dialog proposes: 64 of the widest letter, a numbered copy of a long
    // name, and 64 wide Cyrillic letters.
    const std::string proposals[] = {std::string(64, 'W'), std::string(55, 'W') + " (Copy 2)"};
    std::string wide;
    for (int i = 0; i < 64; ++i)
        wide += "\xD0\xA9";  // Щ
    const Field fields[] = {
        {"long_save_text", [&](DrawState& s, int c) { s.saveOpen = true; s.saveText = text.c_str(); s.saveCaret = c; },
         282, 346, 574},
        {"long_save_proposal", [&](DrawState& s, int c) {
             s.saveOpen = true; s.saveText = proposals[0].c_str(); s.saveCaret = c == 0 ? 0 : 64; }, 282, 346, 574},
        {"long_save_copy", [&](DrawState& s, int c) {
             s.saveOpen = true; s.saveText = proposals[1].c_str(); s.saveCaret = c == 0 ? 0 : 64; }, 282, 346, 574},
        {"long_save_wide", [&](DrawState& s, int c) {
             s.saveOpen = true; s.saveText = wide.c_str(); s.saveCaret = c == 0 ? 0 : static_cast<int>(wide.size()); },
         282, 346, 574},
        {"long_entry_text", [&](DrawState& s, int c) {
             s.entryOpen = true; s.entryText = "123456789012345678901234567890"; s.entryCaret = c == 0 ? 0 : 30;
             s.entryX = 400; s.entryY = 420; }, 402, 354, 446},
        {"long_rename_text", [&](DrawState& s, int c) { s.renameOpen = true; s.renameText = text.c_str(); s.renameCaret = c; },
         542, 146, 350},
    };
    for (const Field& field : fields) {
        for (int caret : {end, -1}) {
            DrawState s = snapshotQel();
            s.timeSec = 0.0;
            field.open(s, caret < 0 ? 0 : caret);
            const tvui::ImageView f = render(s, caret < 0 ? nullptr : field.name);
            int first = -1;
            int last = -1;
            for (int x = field.left - 20; x <= field.right + 20; ++x) {
                if (x == 144 || x == 352 || x == 145 || x == 351 || x == 143 || x == 353)
                    continue;  // the rename box's own accent border
                if (near(pixelAt(f, x, field.row), rgbOf(255, 140, 0), 40)) {
                    first = first < 0 ? x : first;
                    last = x;
                }
            }
            ASSERT_GE(first, 0) << field.name << " caret " << caret;
            EXPECT_GE(first, field.left) << field.name;
            EXPECT_LE(last, field.right) << field.name;
            if (caret < 0) {
                EXPECT_LE(first, field.left + 6) << field.name;  // unscrolled: the caret starts the text
            } else {
                EXPECT_GE(first, field.right - 12) << field.name;  // scrolled: the caret at the right edge
            }
        }
    }
}

TEST_F(PanelRender, InvalidUtf8NamesAreShownRepaired)
{
    // A preset file whose name holds invalid bytes, read by the preset list, shown in the top bar.
    const std::string folder = qel->GetPresetManager().PresetFolder();
    const joxcore::Preset first = qel->GetPresetManager().GetPreset(0);
    std::string text = joxcore::FormatPresetText("JoxQel", "Bad\xff\xfe Name\xc3", first.values.data(),
                                                 static_cast<int>(first.values.size()));
    sbtest::writeFile(folder + "/bad." + editions::kJoxQel.presetExtension, text);
    auto& presets = qel->GetPresetManager();
    presets.ScanUserPresets();
    int index = -1;
    for (int i = 0; i < presets.Size(); ++i)
        if (presets.GetPreset(i).name.find("Bad") == 0)
            index = i;
    ASSERT_GE(index, 0) << "the preset list did not read the file";
    presets.SelectPreset(index);
    DrawState s = snapshotQel();
    EXPECT_EQ(s.presetName.substr(0, 3), "Bad");
    s.instanceName = "Inst\xe2\x82 \xff";
    const tvui::ImageView f = render(s, "invalid_utf8_names");
    int lit = 0;
    for (int x = 390; x < 480; ++x)
        for (int y = 20; y < 32; ++y)
            lit += pixelAt(f, x, y).r > 150;
    EXPECT_GT(lit, 20);
}

TEST_F(PanelRender, JoxEditionDrawsItsOwnRows)
{
    jox->GetParam(joxcore::kCompressorType)->Set(1);
    jox->GetParam(joxcore::kSidechainType)->Set(1);
    jox->GetParam(joxcore::kHighPassEnabled)->Set(1);
    const DrawState s = snapshot(*jox);
    const tvui::ImageView f = render(s, "jox_tube");
    EXPECT_TRUE(near(pixelAt(f, 150, 95), rgbOf(0, 170, 85), 2));    // SC DAW on
    EXPECT_TRUE(near(pixelAt(f, 86, 95), rgbOf(42, 42, 60), 2));     // SC OFF off
    EXPECT_TRUE(near(pixelAt(f, 15, 540), rgbOf(0, 170, 85), 2));    // HP switch low, at 524..546
    EXPECT_TRUE(near(pixelAt(f, 20, 552), rgbOf(14, 14, 22), 3));    // no Send button
}

// Every hoverable control changes pixels only inside its own layout cell (plus the controls the
// Parts tie to it), so a control is never drawn in one place and hit in another.
TEST_F(PanelRender, HoverChangesStayInsideTheHitCell)
{
    for (Edition e : {Edition::JoxQel, Edition::Jox}) {
        const bool sharing = e == Edition::JoxQel;
        for (int type : {1, 3}) {
            (sharing ? qel->GetParam(joxcore::kCompressorType) : jox->GetParam(joxcore::kCompressorType))->Set(type);
            (sharing ? qel->GetParam(joxcore::kHighPassEnabled) : jox->GetParam(joxcore::kHighPassEnabled))->Set(1);
            ui.viewFlags[0] = false;
            const DrawState s = sharing ? snapshotQel() : snapshot(*jox);
            render(s, nullptr);
            const std::vector<uint8_t> plain(vg->frame().data,
                                             vg->frame().data + size_t(vg->frame().stride) * vg->frame().height);
            for (const Cell& c : LayoutOf(e)) {
                if (!CellPresent(c, s) || c.id == id::kNone)
                    continue;
                const tvui::ImageView f = render(s, nullptr, c.id);
                Rect allowed = CellRect(c, s);
                if (c.shape == Shape::Circle)
                    allowed.w += 50;  // a knob's value text sits right of it
                if (c.id == id::kLogo)
                    allowed = {18, 9, 32, 32};
                int outside = 0;
                for (int y = 0; y < f.height; ++y)
                    for (int x = 0; x < f.width; ++x) {
                        if (y >= 563 && x < 903)
                            continue;  // the tooltip line
                        const size_t o = size_t(y) * size_t(f.stride) + size_t(x) * 4;
                        if (std::abs(int(f.data[o]) - int(plain[o])) + std::abs(int(f.data[o + 1]) - int(plain[o + 1])) +
                                std::abs(int(f.data[o + 2]) - int(plain[o + 2])) <=
                            3)
                            continue;
                        const bool inCell = x + 1 >= allowed.x && x <= allowed.x + allowed.w + 1 &&
                                            y + 1 >= allowed.y && y <= allowed.y + allowed.h + 1;
                        const bool hpPair = (c.id == id::kHp || c.id == id::kHpFreq) &&
                                            (ControlRect(e, id::kHp, s).contains(x, y) ||
                                             Rect{60, 500, 170, 45}.contains(x, y));
                        if (!inCell && !hpPair)
                            ++outside;
                    }
                EXPECT_EQ(outside, 0) << "control " << c.id << " type " << type << (sharing ? " JoxQel" : " Jox");
            }
        }
    }
}

TEST_F(PanelRender, WaterfallCellsAreOneImagePixelEach)
{
    // Row alpha: the oldest row opaque, the newest about a quarter.
    EXPECT_EQ(waterfallRowAlpha(0, 64), 255);
    EXPECT_EQ(waterfallRowAlpha(63, 64), 66);
    std::uint8_t c[3];
    const float loud[4] = {10, 10, 10, 10}, quiet[4] = {-80, -80, -80, -80}, gr[4] = {30, 30, 30, 30};
    waterfallCellColour(0, loud, c);
    EXPECT_EQ(c[0] + c[1] + c[2], 3 * 255);
    waterfallCellColour(0, quiet, c);
    EXPECT_EQ(c[2], 64);
    waterfallCellColour(1, gr, c);  // clamped to 20 dB: q = 1, the top of the last segment
    EXPECT_EQ(c[0], 255);
    EXPECT_NEAR(c[1], 236, 1);
    // Only separators without history rows.
    vg->beginFrame(920, 580, 2);
    vg->clear(rgb(0, 0, 0));
    drawWaterfall(*vg, cache.waterfall, &analyser->waterfallIn[0][0], &analyser->waterfallOut[0][0],
                  &analyser->waterfallDiff[0][0], 0, 0, 256, 1, 16, 128, 888, 310);
    vg->endFrame();
    EXPECT_TRUE(near(pixelAt(vg->frame(), 400, 300), Rgba{0, 0, 0, 255}, 1));
}

// Over a Geyser whose input band is white (every cell at 10 dB) each column's label sits on a dark
// backing: the panel just left of its text is dark, at scales 1 and 2.
TEST_F(PanelRender, ColumnLabelsStayReadableOverABrightGeyser)
{
    for (auto& row : analyser->waterfallIn)
        std::fill(std::begin(row), std::end(row), 10.0f);
    DrawState s = snapshot(*jox);
    s.compType = 3;
    s.spectroOn = s.graphOn = s.balanceOn = false;
    s.waterfallOn = true;
    for (float scale : {1.0f, 2.0f}) {
        const tvui::ImageView f = render(s, scale > 1 ? "bright_geyser_x2" : "bright_geyser", -1, -1, scale);
        vg->fontFace(font);
        for (int i = 0; i < kNumSpecLines; ++i) {
            const Rect r = FindCell(s.edition, kSpecLines[i].slot)->r;
            float b[4];
            vg->fontSize(11);
            vg->textAlign(tvui::AlignCenter | tvui::AlignTop);
            vg->textBounds(r.x + r.w / 2, 131, kSpecLines[i].label, nullptr, b);
            const Rgba p = pixelAt(f, static_cast<int>((b[0] - 1.5f) * scale), static_cast<int>((b[1] + b[3]) / 2 * scale));
            EXPECT_LT(p.r + p.g + p.b, 3 * 80) << kSpecLines[i].label << " at scale " << scale;
        }
    }
}

TEST_F(PanelRender, FailureMessagesShowInsideTheirDialogs)
{
    // Red text between the name field and the buttons, only while a message is set.
    auto redInRow = [](const tvui::ImageView& f, int y) {
        int red = 0;
        for (int x = 380; x < 540; ++x) {
            const Rgba p = pixelAt(f, x, y);
            red += p.r > 150 && p.g < 110 && p.b < 110;
        }
        return red;
    };
    ui.saveOpen = true;
    ui.saveName = "My Preset";
    ui.saveCaret = 9;
    EXPECT_EQ(redInRow(render(snapshotQel(), "save_dialog"), 301), 0);
    ui.saveMessage = "Could not save the preset";
    EXPECT_GT(redInRow(render(snapshotQel(), "save_dialog_failed"), 301), 0);
    ui.saveOpen = false;

    ui.deleteOpen = true;
    ui.deletePresetName = "My Preset";
    ui.deleteMessage = "Could not delete the preset";
    EXPECT_GT(redInRow(render(snapshotQel(), "delete_dialog_failed"), 293), 0);
}

} // namespace

namespace {

// The frame drawn with the panel layer equals the frame drawn directly, at scales 1 and 2, and
// stays equal after the content changes (a stale layer would show the old content).
TEST_F(PanelRender, CachedFrameEqualsDirectFrame)
{
    PanelCache direct;
    auto frameBytes = [&](float scale, const DrawState& s, int hover, bool cached) {
        vg->beginFrame(920, 580, scale);
        vg->clear(rgb(18, 18, 26));
        if (cached)
            drawPanelCached(*vg, font, logo, s, hover, -1, cache, scale);
        else
            drawUI(*vg, font, logo, s, hover, -1, direct);
        drawOverlays(*vg, font, s, hover);
        vg->endFrame();
        const tvui::ImageView f = vg->frame();
        return std::vector<uint8_t>(f.data, f.data + size_t(f.stride) * size_t(f.height));
    };
    for (float scale : {1.0f, 2.0f}) {
        qel->GetParam(joxcore::kCompressorType)->Set(3);
        DrawState s = snapshotQel();
        const std::uint64_t before = cache.panelRedraws;
        struct Step {
            int type;
            int hover;
        } steps[] = {{3, -1}, {3, -1}, {3, id::kBypass}, {1, id::kBypass}, {1, 2}};
        for (const Step& step : steps) {
            s.compType = step.type;
            const std::vector<uint8_t> a = frameBytes(scale, s, step.hover, true);
            const std::vector<uint8_t> b = frameBytes(scale, s, step.hover, false);
            ASSERT_EQ(a.size(), b.size());
            int differing = 0, worst = 0;
            size_t where = 0;
            for (size_t i = 0; i < a.size(); ++i) {
                const int d = std::abs(int(a[i]) - int(b[i]));
                differing += d > 2;
                if (d > worst)
                    worst = d, where = i;
            }
            const int stride = static_cast<int>(920 * scale) * 4;
            EXPECT_EQ(differing, 0) << "scale " << scale << " type " << step.type << " hover " << step.hover
                                    << " worst " << worst << " at " << (where % stride) / 4 << "," << where / stride;
        }
        // The repeated step reused the layer; each change redrew it once.
        EXPECT_EQ(cache.panelRedraws - before, 4u) << "scale " << scale;
    }
    releasePanelCache(*vg, direct);
}

// Texts measured with the editor's font as drawn (both editions, scales 1 and 2): in the default
// state, busy states (every Type, values at both extremes, long names, each analyser view, "TOO
// MUCH !") and with each control's tooltip, no text crosses another text unless a backing hides
// the earlier one, none is partly covered by a later backing or value line, nothing meets a
// label's own backing, and none crosses a control's cell it does not lie inside. The grid labels
// lie under the value columns by design (a label a value meets is left out whole).
class PanelTexts : public PanelRender {
protected:
    static inline const std::set<std::string> kGridLabels = {
        "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k", "-10dB", "-20dB", "-30dB", "-40dB", "-50dB",
        "-12", "-24", "-36", "-48"};
    tvtest::TextRecordingCanvas rec{*vg};

    // Draws s at a scale (written as texts_<what>_x<scale>.png when asked to) and reports every
    // crossing, partial cover and text outside its cell (not checked under a popup).
    void check(const DrawState& s, int hover, float scale, const std::string& what, bool popup = false)
    {
        rec.clearRecord();
        rec.beginFrame(920, 580, scale);
        rec.clear(rgb(18, 18, 26));
        drawUI(rec, font, logo, s, hover, -1, cache);
        drawOverlays(rec, font, s, hover);
        rec.endFrame();
        if (const char* dir = std::getenv("TV_PANEL_PNG_DIR")) {
            std::string file = what + "_x" + std::to_string(int(scale));
            std::replace(file.begin(), file.end(), ' ', '_');
            tvui::HeadlessPresenter png(std::string(dir) + "/texts_" + file + ".png");
            png.present(rec.frame());
        }
        EXPECT_EQ(rec.textsInLayers, 0);
        for (const std::string& line : rec.textCollisions())
            ADD_FAILURE() << what << " at scale " << scale << ": " << line;
        for (const std::string& line : rec.textCovers())
            ADD_FAILURE() << what << " at scale " << scale << ": " << line;
        for (const tvtest::DrawnText& t : rec.texts)
            for (const Cell& c : LayoutOf(s.edition)) {
                if (popup)
                    break;
                if (!CellPresent(c, s) || (c.when == When::Column && kGridLabels.count(t.text)))
                    continue;
                const Rect r = CellRect(c, s);
                const tvtest::Box cell{r.x, r.y, r.x + r.w, r.y + r.h};
                if (t.box.crosses(cell) && !t.box.inside(cell))
                    ADD_FAILURE() << what << " at scale " << scale << ": \"" << t.text << "\" " << t.box.str()
                                  << " x control " << c.id << " " << cell.str();
            }
    }
};

TEST_F(PanelTexts, TextsKeepToTheRoomTheirLayoutGives)
{
    for (Edition e : {Edition::JoxQel, Edition::Jox}) {
        const bool sharing = e == Edition::JoxQel;
        const std::string name = sharing ? "JoxQel " : "Jox ";
        const DrawState defaults = sharing ? snapshotQel() : snapshot(*jox);
        DrawState withType = defaults;
        withType.compType = 3;
        for (float scale : {1.0f, 2.0f}) {
            check(defaults, -1, scale, name + "default");
            check(withType, -1, scale, name + "default values under VCA");
            for (int view = 0; view < 4; ++view) {
                DrawState v = withType;
                v.spectroOn = view == 0;
                v.waterfallOn = view == 1;
                v.graphOn = view == 2;
                v.balanceOn = view == 3;
                check(v, -1, scale, name + "default values in view " + std::to_string(view));
            }
        }
        for (int type = 0; type < 8; ++type)
            for (float extreme : {0.0f, 1.0f}) {
                DrawState s = defaults;
                s.compType = type;
                s.hpOn = true;
                s.hpFreqHz = extreme > 0 ? 2000.0f : 20.0f;
                for (int i = 0; i < kNumSpecLines; ++i) {
                    const SpecLine& line = kSpecLines[i];
                    s.specNorm[i] = extreme;
                    const float v = extreme > 0 ? line.max : line.min;
                    float* values[kNumSpecLines] = {&s.inputDb, &s.thresholdDb, &s.ratio,  &s.kneePct, &s.attackMs,
                                                    &s.releaseMs, &s.makeupDb,  &s.wetPct, &s.dryPct,  &s.outputDb};
                    *values[i] = v;
                }
                s.saturationPct = s.harmonicsPct = s.characterPct = 100.0f * extreme;
                s.stereoUnlinkPct = 100.0f * extreme;
                s.masterModeOn = s.autoMakeupOn = s.midSideOn = extreme > 0;
                s.presetName = "Mastering Glue With A Rather Long Name";
                s.presetModified = true;
                s.instanceName = sharing ? "Drum bus instance with a name far too long for its place" : "";
                s.shmStatus = sharing ? 2 : 0;
                s.sendOn = s.latencyCompOn = sharing;
                s.sidechainMode = 1;
                s.meterValues[0] = s.meterValues[2] = 2.0f;
                s.meterValues[4] = 30.0f;
                s.tooMuchOn = type % 2 == 1;
                s.spectroOn = type < 2;
                s.graphOn = type == 2 || type == 3;
                s.waterfallOn = type == 4 || type == 5;
                s.balanceOn = type >= 6;
                s.crestInDb = s.crestOutDb = extreme > 0 ? 40.0f : -40.0f;
                s.balanceAvgMs = extreme > 0 ? 2000.0f : 50.0f;
                s.activeSlot = type % 2;
                for (float scale : {1.0f, 2.0f})
                    check(s, -1, scale, name + "type " + std::to_string(type) + " at " + std::to_string(int(extreme)));
            }
        DrawState hovered = defaults;
        hovered.compType = 1;
        hovered.hpOn = true;
        for (const Cell& c : LayoutOf(e))
            check(hovered, c.id, 1.0f, name + "tooltip of " + std::to_string(c.id));
    }
}

// Names of 64 characters and of 63 bytes, and a name the editor proposes itself, in every place a
// name is drawn (top bar with the modified mark, instance name, browser rows under their delete
// mark, delete confirmation, source menu rows with the check mark), both editions, scales 1 and 2:
// each is cut with an ellipsis before marks and panel edges and never by a clip, and the modified
// mark shows.
TEST_F(PanelTexts, LongNamesEndWithAnEllipsisBeforeMarksAndEdges)
{
    std::string cyrillic;
    for (int i = 0; i < 31; ++i)
        cyrillic += "\u0428";
    cyrillic += "W";  // 63 bytes
    const std::string names[] = {std::string(64, 'W'), cyrillic, "Vocal De-ess + Body (Copy)"};
    const std::string ellipsis = "\u2026";
    for (const std::string& name : names) {
        const std::string marker = name.substr(0, 6);
        // Every drawn text holding the name: not cut by a clip, the whole name or ending in an
        // ellipsis, and inside bounds (when given).
        auto names_ok = [&](const std::string& what, float scale, const Rect* bounds, bool modifiedMark) {
            int seen = 0, marked = 0;
            for (const tvtest::DrawnText& t : rec.texts) {
                if (t.text.find(marker) == std::string::npos)
                    continue;
                ++seen;
                marked += t.text.rfind("* ", 0) == 0;
                const std::string at = what + " at scale " + std::to_string(int(scale)) + ": \"" + t.text + "\" ";
                EXPECT_FALSE(t.cut) << at << "cut by a clip";
                EXPECT_TRUE(t.text.find(name) != std::string::npos || t.text.find(ellipsis) != std::string::npos)
                    << at << "cut without an ellipsis";
                if (bounds) {
                    EXPECT_TRUE(t.box.inside({bounds->x, bounds->y, bounds->x + bounds->w, bounds->y + bounds->h}))
                        << at << t.box.str() << " outside its panel";
                }
            }
            EXPECT_GT(seen, 0) << what << ": the name was not drawn";
            if (modifiedMark) {
                EXPECT_EQ(marked, 1) << what << ": the modified mark is missing";
            }
        };
        for (Edition e : {Edition::JoxQel, Edition::Jox}) {
            const bool sharing = e == Edition::JoxQel;
            const std::string edition = std::string(sharing ? "JoxQel " : "Jox ") + "name " + marker + " ";
            ui = PanelUiState{};
            ui.popupItems = {{"Factory", true, -1, true},
                             {name, false, 0, true},
                             {"Mastering", false, 1, true},
                             {"User", true, -1, false},
                             {name, false, 100, false},
                             {"Short", false, 101, false}};
            DrawState base = sharing ? snapshotQel() : snapshot(*jox);
            base.compType = 3;
            for (float scale : {1.0f, 2.0f}) {
                DrawState s = base;
                s.presetName = name;
                s.presetModified = true;
                s.instanceName = sharing ? name : "";
                check(s, -1, scale, edition + "top bar");
                names_ok(edition + "top bar", scale, nullptr, true);

                for (int hover : {100, 0}) {
                    ui.browserOpen = true;
                    ui.browserHover = hover;
                    s = sharing ? snapshotQel() : snapshot(*jox);
                    s.compType = 3;
                    check(s, -1, scale, edition + "browser hovering " + std::to_string(hover), true);
                    const Rect panel{browser::kX, browser::kY, browser::kW, browser::kMaxH};
                    names_ok(edition + "browser", scale, &panel, false);
                    ui.browserOpen = false;
                }

                ui.deleteOpen = true;
                ui.deletePresetName = name;
                s = sharing ? snapshotQel() : snapshot(*jox);
                check(s, -1, scale, edition + "delete confirmation", true);
                names_ok(edition + "delete confirmation", scale, &dialog::kDeletePanel, false);
                ui.deleteOpen = false;

                if (sharing) {
                    s = base;
                    s.connectedPlugins = {{"id-1", name}, {"id-2", name}};
                    s.shmSource = "id-1";
                    s.scDropdownOpen = true;
                    s.scDropdownX = 82;
                    s.scDropdownY = 116;
                    s.scDropdownHover = 3;
                    check(s, -1, scale, edition + "source menu", true);
                    const DropdownBox b = ScDropdownBox(82, 116, 2);
                    const Rect menu{b.x, b.y, b.w, b.h};
                    names_ok(edition + "source menu", scale, &menu, false);
                }
            }
        }
    }
}

} // namespace
