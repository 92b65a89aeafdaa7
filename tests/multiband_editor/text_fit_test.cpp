// Texts of the overview measured with the editor's font as drawn: in both editions, at scales 1 and
// 2, in the default state, a busy state (six bands, values at their extremes, long names, analyser
// and "TOO MUCH !" on) and with each control's tooltip shown, no text crosses another text or a
// control's rectangle it does not lie inside (a label inside its own button), and none is partly
// covered by a later backing or line.
#include "tests/multiband_editor/OverviewScenes.h"
#include "platform/TvPresenter.h"
#include "tests/platform/TextRecordingCanvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using tvtest::Box;
using zavui::ZavDrawState;

Box boxOf(const zavui::Rect& r)
{
    return {r.x, r.y, r.right(), r.bottom()};
}

// The overview's control rectangles for a state: top-bar buttons, bottom switches, output trim,
// instance name, graph, band-strip cells and their buttons.
std::vector<Box> controlBoxes(const ZavDrawState& ds)
{
    std::vector<Box> out;
    for (const zavui::BarButton& b : zavui::kTopButtons)
        out.push_back({b.x, zavui::kTopButtonY, b.x + b.w, zavui::kTopButtonY + zavui::kTopButtonH});
    const zavui::BottomLayout& bottom = zavui::bottomLayout(ds.sharing);
    for (int m = 0; m < bottom.count; ++m)
        out.push_back(boxOf(zavui::bottomSwitch(bottom, m)));
    out.push_back({bottom.trimX, zavui::kBottomY, bottom.trimX + 80, zavui::kBottomY + zavui::kBottomH});
    if (ds.sharing)
        out.push_back(boxOf(zavui::kInstanceNameClip));
    out.push_back(boxOf(zavui::kGraph));
    for (int b = 0; b < ds.numBands; ++b) {
        const zavui::StripCell c = zavui::stripCell(b, ds.numBands, ds.crossoverHz);
        out.push_back({c.x, c.y, c.x + c.w, c.y + c.h});
        for (int k = 0; k < 3; ++k)
            out.push_back(boxOf(zavui::stripButton(c, k)));
    }
    return out;
}

// Six bands, every value at an extreme, long names, tooltips and readouts at their widest.
ZavDrawState busyState(zavtest::Spectra& s, bool sharing, float extreme)
{
    ZavDrawState ds = zavtest::sixBandScene(s, 0.7f);
    ds.sharing = sharing;
    ds.tooMuchOn = true;
    ds.outputDb = 24.0f * extreme;
    ds.outputNorm = 0.5f + 0.5f * extreme;
    ds.maxGrDb = 30.0f;
    for (float& gr : ds.bandGrDb)
        gr = 30.0f;
    ds.crossoverHz[4] = 19000.0f;
    ds.shmStatus = 2;
    ds.globalMasterMode = true;
    ds.analyserOn = true;
    ds.abSlot = 1;
    ds.hoverId = -1;
    return ds;
}

class OverviewTexts : public ::testing::Test {
protected:
    void SetUp() override
    {
        font = zavtest::loadFont(*vg);
        if (font < 0)
            GTEST_SKIP() << "no UI font";
    }

    // Draws ds at a scale and lists every crossing of its texts.
    std::vector<std::string> collisions(const ZavDrawState& ds, float scale)
    {
        rec.clearRecord();
        zavtest::drawFrame(rec, font, -1, ds, 1050 * scale, 640 * scale);
        EXPECT_EQ(rec.textsInLayers, 0);
        std::vector<std::string> out = rec.textCollisions();
        for (const std::string& line : rec.textCovers())
            out.push_back(line);
        for (const tvtest::DrawnText& t : rec.texts)
            for (const Box& cell : controlBoxes(ds))
                if (t.box.crosses(cell) && !t.box.inside(cell))
                    out.push_back("\"" + t.text + "\" " + t.box.str() + " x control " + cell.str());
        return out;
    }

    std::unique_ptr<tvui::Canvas> vg = tvui::createCairoCanvas();
    tvtest::TextRecordingCanvas rec{*vg};
    int font = -1;
};

TEST_F(OverviewTexts, NoTextCrossesAnotherOrAControlInBothEditionsAtScalesOneAndTwo)
{
    zavtest::Spectra spectra;
    struct Case {
        std::string name;
        ZavDrawState ds;
    };
    std::vector<Case> cases;
    for (bool sharing : {true, false}) {
        const std::string edition = sharing ? "ZavJoxQel " : "ZavJox ";
        ZavDrawState defaults;
        defaults.sharing = sharing;
        cases.push_back({edition + "default", defaults});
        cases.push_back({edition + "busy, low extremes", busyState(spectra, sharing, -1.0f)});
        cases.push_back({edition + "busy, high extremes", busyState(spectra, sharing, 1.0f)});
        ZavDrawState narrow = busyState(spectra, sharing, -1.0f);
        const float xo[5] = {100, 130, 170, 4000, 19000};
        std::copy(xo, xo + 5, narrow.crossoverHz);
        cases.push_back({edition + "busy, narrow bands", narrow});
    }
    for (const Case& c : cases)
        for (float scale : {1.0f, 2.0f})
            for (const std::string& line : collisions(c.ds, scale))
                ADD_FAILURE() << c.name << " at scale " << scale << ": " << line;
}

// Names of 64 characters and of 63 bytes, and names the editor proposes itself, in every place the
// overview draws a name (top bar with the modified mark, instance name, browser rows under their
// delete mark, the delete confirmation, the zoomed band's source menu with its check mark), both
// editions, scales 1 and 2: each is cut with an ellipsis before marks and edges, never by a clip,
// and the modified mark shows.
TEST_F(OverviewTexts, LongNamesEndWithAnEllipsisBeforeMarksAndEdges)
{
    std::string cyrillic;
    for (int i = 0; i < 31; ++i)
        cyrillic += "\u0428";
    cyrillic += "W";  // 63 bytes
    const std::string names[] = {std::string(64, 'W'), cyrillic, "Vocal De-ess + Body (Copy)"};
    zavtest::Spectra spectra;
    for (const std::string& name : names) {
        const std::string marker = name.substr(0, 6);
        std::vector<tvkit::BrowserRow> rows = zavtest::browserRows();
        rows.push_back({name, false, 40, false});
        rows.push_back({name, false, 41, true});
        for (bool sharing : {true, false}) {
            const std::string what = std::string(sharing ? "ZavJoxQel" : "ZavJox") + " name " + marker;
            ZavDrawState ds = zavtest::sixBandScene(spectra, 0.7f);
            ds.sharing = sharing;
            ds.hoverId = -1;
            ds.presetName = name;
            ds.presetModified = true;
            ds.instanceName = name;
            ZavDrawState browser = ds;
            browser.browserOpen = true;
            browser.browserRows = &rows;
            browser.popupCount = static_cast<int>(rows.size());
            browser.browserScroll = 1000;  // the last rows
            browser.browserHover = browser.popupCount - 2;
            ZavDrawState confirm = ds;
            confirm.deleteConfirmOpen = true;
            confirm.deletePresetName = name;
            ZavDrawState menu = zavtest::zoomScene(spectra, 0.5f, 4, 3);
            menu.sharing = sharing;
            menu.connectedPlugins = {{"id-1", name}, {"id-2", name}};
            menu.bandShmSource[4] = "id-1";
            menu.scDropdownOpen = true;
            menu.scDropdownBand = 4;
            menu.scDropdownX = 100;
            menu.scDropdownY = 200;
            menu.scDropdownHover = 3;
            const struct {
                const char* place;
                const ZavDrawState& ds;
                bool popup;
            } places[] = {{"top bar", ds, false}, {"browser", browser, true}, {"delete confirmation", confirm, true},
                          {"source menu", menu, true}};
            for (const auto& p : places) {
                if (std::string(p.place) == "source menu" && !sharing)
                    continue;
                for (float scale : {1.0f, 2.0f}) {
                    rec.clearRecord();
                    if (p.popup && &p.ds == &menu) {
                        zavtest::beginViewFrame(rec, 1050 * scale, 640 * scale);
                        zavui::drawZoomedBand(rec, font, 4, menu, -1, -1);
                        zavui::drawSCDropdown(rec, font, menu.scDropdownX, menu.scDropdownY, 4, menu, 3);
                        rec.endFrame();
                    } else {
                        zavtest::drawFrame(rec, font, -1, p.ds, 1050 * scale, 640 * scale);
                    }
                    const std::string at = what + " " + p.place + " at scale " + std::to_string(int(scale)) + ": ";
                    if (const char* dir = std::getenv("TV_PANEL_PNG_DIR")) {
                        std::string file = at.substr(0, at.size() - 2);
                        std::replace(file.begin(), file.end(), ' ', '_');
                        tvui::HeadlessPresenter png(std::string(dir) + "/names_" + file + ".png");
                        png.present(rec.frame());
                    }
                    for (const std::string& line : rec.textCollisions())
                        ADD_FAILURE() << at << line;
                    for (const std::string& line : rec.textCovers())
                        ADD_FAILURE() << at << line;
                    int seen = 0, marked = 0;
                    for (const tvtest::DrawnText& t : rec.texts) {
                        if (t.text.find(marker) == std::string::npos)
                            continue;
                        ++seen;
                        marked += t.text.rfind("* ", 0) == 0;
                        EXPECT_FALSE(t.cut) << at << "\"" << t.text << "\" cut by a clip";
                        EXPECT_TRUE(t.text.find(name) != std::string::npos || t.text.find("\u2026") != std::string::npos)
                            << at << "\"" << t.text << "\" cut without an ellipsis";
                    }
                    EXPECT_GT(seen, 0) << at << "the name was not drawn";
                    if (!p.popup) {
                        EXPECT_EQ(marked, 1) << at << "the modified mark is missing";
                    }
                }
            }
        }
    }
}

TEST_F(OverviewTexts, EveryTooltipFitsItsLine)
{
    for (bool sharing : {true, false}) {
        ZavDrawState ds;
        ds.sharing = sharing;
        ds.numBands = 3;
        for (int id = -1; id <= 20; ++id) {
            ds.hoverId = id;
            ds.hoverBandButton = -1;
            for (const std::string& line : collisions(ds, 1.0f))
                ADD_FAILURE() << (sharing ? "ZavJoxQel" : "ZavJox") << " hovering " << id << ": " << line;
        }
        ds.hoverId = -1;
        for (int k = 0; k < 3; ++k) {
            ds.hoverBandButton = 10 + k;
            for (const std::string& line : collisions(ds, 1.0f))
                ADD_FAILURE() << (sharing ? "ZavJoxQel" : "ZavJox") << " band button " << k << ": " << line;
        }
    }
}

} // namespace
