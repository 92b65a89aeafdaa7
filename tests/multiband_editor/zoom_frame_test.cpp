// Headless frames of the zoomed band view probed at chosen pixels (the lit type button, value
// lines at the ends of their range, the high-pass handle, Type 0's empty lower row, hardware-range
// markers, colour knobs by character, the link icon, the source menu), the draw-state signal that
// makes every zoomed-view edit redraw and idle frames draw nothing new, and the texts measured
// with the loaded font against their neighbours.
#include "tests/multiband_editor/OverviewScenes.h"
#include "multiband/editor/BuildDrawState.h"
#include "tests/platform/PixelTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

using tvtest::pixelAt;
using tvtest::Rgba;
using zavui::ZavDrawState;
namespace zm = zavui::zm;

class ZoomFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        vg = tvui::createCairoCanvas();
        font = zavtest::loadFont(*vg);
    }
    void TearDown() override { renderer.release(*vg); }
    // A zoomed band 0 of the given Type without moving content.
    ZavDrawState quiet(int type)
    {
        ZavDrawState ds = zavtest::zoomScene(spectra, 0.3f, 0, type);
        ds.zoomBand = 0;
        ds.analyserOn = false;
        ds.bandGrDb[0] = 0.0f;
        return ds;
    }
    // Renders ds through the renderer at scale s; returns the frame.
    tvui::ImageView render(const ZavDrawState& ds, float s = 1.0f)
    {
        zavtest::renderZoomFrame(*vg, renderer, font, -1, ds, 1050 * s, 640 * s, particles);
        return vg->frame();
    }
    static Rgba at(const tvui::ImageView& f, float x, float y, float s = 1.0f)
    {
        return pixelAt(f, int(x * s), int(y * s));
    }

    std::unique_ptr<tvui::Canvas> vg;
    int font = -1;
    zavtest::Spectra spectra;
    zavui::Particles particles{5};
    zavui::OverviewRenderer renderer;
};

TEST_F(ZoomFrame, TypeRowLightsTheButtonOfTheBandsTypeAtScalesOneAndTwo)
{
    const Rgba orange{255, 140, 0, 255}, idle{42, 42, 60, 255};
    const struct {
        int type, position;
    } cases[] = {{7, 5}, {5, 6}, {6, 7}, {0, 0}, {1, 1}, {4, 4}};
    for (float s : {1.0f, 2.0f})
        for (const auto& c : cases) {
            const tvui::ImageView f = render(quiet(c.type), s);
            for (int p = 0; p < 8; ++p) {
                const zavui::Rect r = zavui::cellRect(zavui::View::Zoom, zavui::kUiToParam[p], true);
                EXPECT_TRUE(tvtest::near(at(f, r.x + 10, r.y + 4, s), p == c.position ? orange : idle, 3))
                    << "type " << c.type << " button " << p << " scale " << s;
            }
        }
}

TEST_F(ZoomFrame, ValueLinesSitAtTheEndsOfTheirColumn)
{
    const float x = zavui::zoomColumnX(1) + 20;
    for (float s : {1.0f, 2.0f}) {
        ZavDrawState ds = quiet(3);
        ds.zoomKnobValue[1] = 0.0f;  // Threshold 0 dB: the top
        tvui::ImageView f = render(ds, s);
        EXPECT_GT(at(f, x, 88, s).r, 90) << s;
        EXPECT_LT(at(f, x, 538, s).r, 60) << s;
        ds.zoomKnobValue[1] = -60.0f;  // the bottom
        f = render(ds, s);
        EXPECT_GT(at(f, x, 538, s).r, 90) << s;
        EXPECT_LT(at(f, x, 88, s).r, 60) << s;
    }
}

TEST_F(ZoomFrame, HighPassHandleStandsAtItsFrequency)
{
    const Rgba handle{102, 170, 238, 255};
    const struct {
        float hz, x;
    } cases[] = {{20, 60}, {200, 130}, {2000, 200}};
    for (const auto& c : cases) {
        ZavDrawState ds = quiet(1);
        ds.bandHpFreqHz[0] = c.hz;
        const tvui::ImageView f = render(ds);
        for (const auto& other : cases)
            EXPECT_EQ(tvtest::near(at(f, other.x, 585), handle, 12), other.x == c.x) << c.hz << " at " << other.x;
    }
    ZavDrawState off = quiet(1);
    off.bandHpOn[0] = false;
    const tvui::ImageView f = render(off);
    EXPECT_FALSE(tvtest::near(at(f, 130, 585), Rgba{42, 42, 60, 255}, 3));  // no track while the filter is off
}

TEST_F(ZoomFrame, TypeZeroShowsCompressionOffAndNothingUnderTheBar)
{
    ZavDrawState ds = quiet(0);
    const tvui::ImageView f = render(ds);
    // Where the buttons, HP switch, slider track and knobs would be: the background only.
    for (const auto& p : {std::pair{918.0f, 580.0f}, {24.0f, 580.0f}, {100.0f, 585.0f}, {485.0f, 582.0f}, {1030.0f, 580.0f}})
        EXPECT_LT(at(f, p.first, p.second).b, 32) << p.first;
    // No value line where Input sits for a compressing band, but the "Compression OFF" text.
    const float y = zavui::columnYFromValue(0, ds.zoomKnobValue[0]);
    EXPECT_LT(at(f, 60, y).r, 40);
    int brightest = 0;
    for (int x = 450; x < 600; ++x)
        for (int yy = 305; yy < 322; ++yy)
            brightest = std::max(brightest, at(f, float(x), float(yy)).g);
    EXPECT_GT(brightest, 100);
    // The gain-reduction bar's track stays.
    EXPECT_TRUE(tvtest::near(at(f, 30, 556), Rgba{10, 10, 18, 255}, 2));
}

TEST_F(ZoomFrame, HardwareRangesMarkTheirColumnsByCharacter)
{
    // Optical: a dashed line at 3:1 in the Ratio column, dashes 4 units long every 8.
    const float o = zavui::zoomColumnX(2);
    const float y = zavui::columnYFromValue(2, 3.0f);
    tvui::ImageView f = render(quiet(2));
    const int dash = at(f, o + 3, y).g, gap = at(f, o + 8, y).g;
    EXPECT_GT(dash, gap + 20);
    // Digital: nothing there.
    f = render(quiet(6));
    EXPECT_LT(std::abs(at(f, o + 3, y).g - at(f, o + 8, y).g), 4);
    // Tube: a faint band between 1.5:1 and 8:1 with thin lines at its edges.
    f = render(quiet(1));
    const float top = zavui::columnYFromValue(2, 8.0f);
    EXPECT_GT(at(f, o + 40, top).g, at(f, o + 40, top - 6).g + 8);
}

TEST_F(ZoomFrame, ColourKnobsFollowTheCharacter)
{
    const struct {
        int type;
        bool sat, harm, character;
    } cases[] = {{1, true, true, false}, {3, false, false, true}, {4, false, false, true}, {2, false, false, false},
                 {7, false, false, false}};
    for (const auto& c : cases) {
        const tvui::ImageView f = render(quiet(c.type));
        // The top of each knob's track ring (12 units above its centre).
        EXPECT_EQ(at(f, 485, 582).r > 45, c.sat) << c.type;
        EXPECT_EQ(at(f, 565, 582).r > 45, c.harm) << c.type;
        EXPECT_EQ(at(f, 525, 582).r > 45, c.character) << c.type;
    }
}

TEST_F(ZoomFrame, LinkIconShowsItsStateAndHoverInBothEditions)
{
    for (bool sharing : {true, false}) {
        ZavDrawState ds = quiet(1);
        ds.sharing = sharing;
        const zavui::Rect r = zavui::cellRect(zavui::View::Zoom, zavui::zoomLinkId(sharing), sharing);
        ds.wetDryLink = true;
        tvui::ImageView f = render(ds);
        EXPECT_GT(at(f, r.x + 4, r.y + 8).b, 150) << sharing;  // the left link's edge, cyan
        const int idleBacking = at(f, r.x + 6, r.y + 15).b;
        ds.zoomHoverId = zavui::zoomLinkId(sharing);
        f = render(ds);
        EXPECT_GT(at(f, r.x + 6, r.y + 15).b, idleBacking + 10) << sharing;  // the hover backing
        ds.zoomHoverId = zavui::zoomLinkId(!sharing);  // the other edition's id is no hover here
        f = render(ds);
        EXPECT_EQ(at(f, r.x + 6, r.y + 15).b, idleBacking) << sharing;
    }
}

TEST_F(ZoomFrame, SourceMenuWithEightInstancesIsMovedOntoTheCanvas)
{
    ZavDrawState ds = quiet(1);
    for (int i = 0; i < 8; ++i)
        ds.connectedPlugins.push_back({"bus-" + std::to_string(i), "Instance " + std::to_string(i)});
    const Rgba closed = at(render(ds), 893, 450);
    ds.scDropdownOpen = true;
    ds.scDropdownBand = 0;
    ds.scDropdownX = zavui::kSourceMenuOpenX;
    ds.scDropdownY = zavui::kSourceMenuOpenY;
    const tvui::ImageView open = render(ds);
    EXPECT_TRUE(tvtest::near(at(open, 893, 450), Rgba{25, 25, 38, 255}, 3));
    EXPECT_FALSE(tvtest::near(closed, Rgba{25, 25, 38, 255}, 3));
    // The menu of another band is not drawn over this one.
    ds.scDropdownBand = 1;
    EXPECT_FALSE(tvtest::near(at(render(ds), 893, 450), Rgba{25, 25, 38, 255}, 3));
}

TEST_F(ZoomFrame, ABusSourceThatLeftReadsMissingOnTheButtonAndInTheMenu)
{
    ZavDrawState ds = quiet(1);
    ds.connectedPlugins.push_back({"bus-0", "Kick"});
    const zavui::Rect sc = zavui::cellRect(zavui::View::Zoom, zm::kSidechain, true);
    ds.bandShmSource[0] = "bus-0";
    const Rgba lit = at(render(ds), sc.x + 3, sc.y + 3);
    EXPECT_GT(lit.b, 150);  // a present bus source: the button lit blue
    ds.bandShmSource[0] = "gone";
    const Rgba missing = at(render(ds), sc.x + 3, sc.y + 3);
    EXPECT_LT(missing.b, 100);  // unlit, still reading "SHM"
    // The menu marks no row: neither "Off" nor the remaining instance carries the active backing.
    ds.scDropdownOpen = true;
    ds.scDropdownBand = 0;
    ds.scDropdownX = zavui::kSourceMenuOpenX;
    ds.scDropdownY = zavui::kSourceMenuOpenY;
    const zavui::SourceMenu menu = zavui::placeSourceMenu(ds.scDropdownX, ds.scDropdownY, 3);
    const tvui::ImageView f = render(ds);
    for (int row = 0; row < 3; ++row) {
        const Rgba p = at(f, menu.panel.x + 130, menu.panel.y + 4 + 22 * row + 11);
        EXPECT_LT(p.b, 60) << row;  // the active row's backing is blue
    }
    ds.bandShmSource[0] = "bus-0";
    EXPECT_GT(at(render(ds), menu.panel.x + 130, menu.panel.y + 4 + 22 * 2 + 11).b, 60);
}

TEST(ZoomSignal, EveryFieldTheZoomedViewDrawsChangesTheSignal)
{
    zavtest::Spectra s;
    const ZavDrawState base = zavtest::zoomScene(s, 0.2f, 1, 1);
    const std::uint64_t sig = zavui::drawStateSignal(base, 1.0f);
    EXPECT_EQ(zavui::drawStateSignal(base, 1.0f), sig);  // idle: nothing to draw
    const std::pair<const char*, std::function<void(ZavDrawState&)>> edits[] = {
        {"HP on", [](ZavDrawState& d) { d.bandHpOn[1] = false; }},
        {"HP freq", [](ZavDrawState& d) { d.bandHpFreqHz[1] = 121.0f; }},
        {"saturation", [](ZavDrawState& d) { d.bandSaturation[1] = 36.0f; }},
        {"harmonics", [](ZavDrawState& d) { d.bandHarmonics[1] = 79.0f; }},
        {"character", [](ZavDrawState& d) { d.bandCharacter[1] = 61.0f; }},
        {"column value", [](ZavDrawState& d) { d.zoomKnobValue[4] = 10.1f; }},
        {"link", [](ZavDrawState& d) { d.wetDryLink = false; }},
        {"range lo", [](ZavDrawState& d) { d.hwRangeLo[2] += 0.01f; }},
        {"range hi", [](ZavDrawState& d) { d.hwRangeHi[4] += 0.01f; }},
        {"range fixed", [](ZavDrawState& d) { d.hwRangeFixed[5] = true; }},
        {"range shown", [](ZavDrawState& d) { d.hwRangeShown[0] = true; }},
        {"zoom band", [](ZavDrawState& d) { d.zoomBand = 2; }},
        {"zoom hover", [](ZavDrawState& d) { d.zoomHoverId = 31; }},
        {"zoom drag", [](ZavDrawState& d) { d.zoomDragId = 12; }},
        {"instance name", [](ZavDrawState& d) { d.instanceName += "x"; }},
        {"instance entry", [](ZavDrawState& d) { d.instanceEditOpen = true; }},
        {"menu open", [](ZavDrawState& d) { d.scDropdownOpen = true; }},
        {"menu hover", [](ZavDrawState& d) { d.scDropdownHover = 3; }},
        {"menu band", [](ZavDrawState& d) { d.scDropdownBand = 1; }},
        {"instances", [](ZavDrawState& d) { d.connectedPlugins.push_back({"a", "A"}); }},
        {"band source", [](ZavDrawState& d) { d.bandShmSource[1] = "a"; }},
        {"band gr a bar pixel", [](ZavDrawState& d) { d.bandGrDb[1] += 0.03f; }},
    };
    for (const auto& [name, edit] : edits) {
        ZavDrawState d = base;
        edit(d);
        EXPECT_NE(zavui::drawStateSignal(d, 1.0f), sig) << name;
    }
}

TEST_F(ZoomFrame, StaticLayerIsRedrawnOnlyWhenItsContentChanges)
{
    ZavDrawState ds = quiet(1);
    render(ds);
    const std::uint64_t first = renderer.staticRedraws();
    ds.zoomKnobValue[1] = -12.0f;  // a value line moves: the static part stays
    ds.zoomHoverId = 12;
    render(ds);
    EXPECT_EQ(renderer.staticRedraws(), first);
    ds.bandType[0] = 2;  // another character: other ranges and knob captions
    zavui::fillZoomRanges(ds, 0);
    render(ds);
    EXPECT_EQ(renderer.staticRedraws(), first + 1);
}

TEST_F(ZoomFrame, FillsTheRangesOfTheBandsTypeOnTheColumnsScales)
{
    ZavDrawState ds;
    ds.bandType[2] = 2;  // Optical: fixed 10 ms, 60 ms, 3:1
    zavui::fillZoomRanges(ds, 2);
    for (int c : {zavui::kZoomRatioColumn, zavui::kZoomAttackColumn, zavui::kZoomReleaseColumn}) {
        EXPECT_TRUE(ds.hwRangeShown[c] && ds.hwRangeFixed[c]) << c;
        EXPECT_FLOAT_EQ(ds.hwRangeLo[c], ds.hwRangeHi[c]);
    }
    // A 10 ms attack marker is where a 10 ms value line is drawn.
    EXPECT_NEAR(88 + 450 * (1 - ds.hwRangeLo[zavui::kZoomAttackColumn]), zavui::columnYFromValue(4, 10.0f), 1e-3);
    for (int type : {0, 6, -3}) {
        ds.bandType[2] = type;
        zavui::fillZoomRanges(ds, 2);
        for (bool shown : ds.hwRangeShown)
            EXPECT_FALSE(shown) << type;
    }
    ds.bandType[2] = 12;  // above 7: the DBR row
    zavui::fillZoomRanges(ds, 2);
    EXPECT_NEAR(ds.hwRangeHi[zavui::kZoomRatioColumn], zavui::columnFraction(2, 6.0f), 1e-6);
}

// Width of a text in the loaded font.
struct Measure {
    tvui::Canvas& vg;
    int font;
    float width(float size, const char* text, float* bounds = nullptr)
    {
        vg.fontFace(font);
        vg.fontSize(size);
        vg.textAlign(tvui::AlignLeft | tvui::AlignMiddle);
        float b[4] = {};
        vg.textBounds(0, 0, text, nullptr, b);
        if (bounds)
            std::copy(b, b + 4, bounds);
        return b[2] - b[0];
    }
};

TEST_F(ZoomFrame, TextsFitTheirPlacesInTheLoadedFont)
{
    if (font < 0)
        GTEST_SKIP() << "no font";
    vg->beginFrame(1050, 640, 1);
    Measure m{*vg, font};
    // Type labels inside their buttons; column labels and the widest values inside their columns.
    for (const char* t : zavui::kZoomTypeNames)
        EXPECT_LT(m.width(10, t), 124.75f - 8) << t;
    const char* widest[zavui::kZoomColumns] = {"-24.0 dB", "-60.0 dB", "20.0:1", "100 %", "100.0 ms",
                                               "1000 ms", "24.0 dB", "100 %", "100 %"};
    for (int i = 0; i < zavui::kZoomColumns; ++i) {
        const float w = zavui::zoomColumnWidth(i);
        EXPECT_LT(m.width(11, zavui::kZoomSpecLines[i].label), w - 4) << i;
        EXPECT_LT(m.width(10, widest[i]), w - 4) << widest[i];
    }
    // "Wet" and "Dry" stay clear of the link icon that straddles their edge.
    const zavui::Rect link = zavui::cellRect(zavui::View::Zoom, zm::kLink, true);
    const float wetRight = zavui::zoomColumnX(7) + zavui::zoomColumnWidth(7) / 2 + m.width(11, "Wet") / 2;
    const float dryLeft = zavui::zoomColumnX(8) + zavui::zoomColumnWidth(8) / 2 - m.width(11, "Dry") / 2;
    EXPECT_LT(wetRight, link.x);
    EXPECT_GT(dryLeft, link.right());
    // Button labels inside their buttons (the sidechain button is narrower without sharing).
    for (const char* t : {"SHM", "DAW"})
        EXPECT_LT(m.width(10, t), 36 - 4) << t;
    EXPECT_LT(m.width(10, "SC"), 28 - 4);
    EXPECT_LT(m.width(9, "HP"), 32 - 4);
    EXPECT_LT(m.width(10, "\xE2\x86\x90 BACK"), zavui::kZoomBackRect.w - 8);
    EXPECT_LT(m.width(10, "TOO MUCH !"), zavui::kZoomTooMuchRect.w - 8);
    // The lines under the Tube knobs ("label value") do not meet, nor do their captions.
    const float satLine = zavui::knobCaptionWidth(*vg, font, "Sat") + zavui::kKnobCaptionGap +
                          zavui::knobCaptionWidth(*vg, font, "100%");
    const float harmLine = zavui::knobCaptionWidth(*vg, font, "Harm") + zavui::kKnobCaptionGap +
                           zavui::knobCaptionWidth(*vg, font, "100%");
    EXPECT_LT(485 + satLine / 2 + 8, 565 - harmLine / 2);
    EXPECT_LT(485 + m.width(9, "SATURATION") / 2, 565 - m.width(9, "HARMONICS") / 2);
    // The band's name and range start after the title.
    float title[4];
    m.width(22, "ZavJox", title);
    EXPECT_GT(zavui::zoomBandNameX(*vg, font), 56 + title[2]);
    // Every tooltip ends before the maker name.
    const float maker = 1034 - m.width(10, "Tuvo Audio");
    for (int id = 0; id < 70; ++id)
        for (bool sharing : {true, false})
            if (const char* tip = zavui::zoomTooltip(id, sharing)) {
                EXPECT_LT(16 + m.width(10, tip), maker - 8) << tip;
            }
    vg->endFrame();
}

} // namespace
