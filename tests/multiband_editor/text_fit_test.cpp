// Texts of the overview measured with the editor's font as drawn: in both editions, at scales 1 and
// 2, in the default state, a busy state (six bands, values at their extremes, long names, analyser
// and "TOO MUCH !" on) and with each control's tooltip shown, no text crosses another text or a
// control's rectangle it does not lie inside (a label inside its own button).
#include "tests/multiband_editor/OverviewScenes.h"
#include "tests/platform/TextRecordingCanvas.h"

#include <gtest/gtest.h>

#include <algorithm>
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
