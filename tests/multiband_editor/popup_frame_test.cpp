// Headless frames of the multiband popups probed at chosen pixels: the browser's veil, panel,
// current and hovered rows, rows scrolled out of the panel, names cut before the delete mark, the
// browser under the bypass veil; the save dialog's long name scrolled to its caret and clipped to
// the field, hover and the failure message in the grown panel; the delete confirmation; the
// instance-name entry. Texts are measured with the loaded font against their cells.
#include "multiband/editor/PopupDraw.h"
#include "multiband/editor/PopupLayout.h"
#include "tests/multiband_editor/OverviewScenes.h"
#include "tests/platform/PixelTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using tvtest::pixelAt;
using tvtest::Rgba;
using namespace zavui;

struct Rgb {
    double r, g, b;
};

Rgb over(Rgb dst, int r, int g, int b, int a)
{
    const double t = a / 255.0;
    return {dst.r + (r - dst.r) * t, dst.g + (g - dst.g) * t, dst.b + (b - dst.b) * t};
}

::testing::AssertionResult near(Rgba got, Rgb want, int tol = 4)
{
    return tvtest::near(got, Rgba{int(std::lround(want.r)), int(std::lround(want.g)), int(std::lround(want.b)), 255},
                        tol);
}

Rgb rgbOf(Rgba p)
{
    return {double(p.r), double(p.g), double(p.b)};
}

class PopupFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        vg = tvui::createCairoCanvas();
        font = zavtest::loadFont(*vg);
        ASSERT_GE(font, 0) << "no UI font";
        rows = zavtest::browserRows();
        base.numBands = 3;
        base.analyserOn = false;  // nothing moves under the popups
    }
    // Renders ds at scale s (a view of 1050 s x 640 s pixels).
    tvui::ImageView render(const ZavDrawState& ds, float s = 1.0f)
    {
        zavtest::drawFrame(*vg, font, -1, ds, 1050 * s, 640 * s);
        return vg->frame();
    }
    static Rgba at(const tvui::ImageView& f, float x, float y, float s = 1.0f)
    {
        return pixelAt(f, int(x * s), int(y * s));
    }
    // The overview under the popups, at (x, y) (drawn on a canvas of its own: frames are views
    // into their canvas).
    Rgb under(float x, float y)
    {
        if (!plain) {
            plain = tvui::createCairoCanvas();
            zavtest::drawFrame(*plain, zavtest::loadFont(*plain), -1, base, 1050, 640);
        }
        return rgbOf(at(plain->frame(), x, y));
    }
    // The base overview with popups p open; the draw state points into a copy of p kept until the next call.
    ZavDrawState with(const PopupState& p, double timeSec = 0.25)
    {
        held = p;
        ZavDrawState ds = base;
        fillPopupFields(ds, held, timeSec);
        return ds;
    }
    PopupState browser(float scroll = 0, int hover = -1)
    {
        PopupState p;
        p.open = PopupKind::Browser;
        p.browserRows = rows;
        p.browserScroll = scroll;
        p.browserHover = hover;
        return p;
    }
    // Pixels in [x0, x1] x [y0, y1] for which pred holds.
    static int count(const tvui::ImageView& f, float x0, float x1, float y0, float y1,
                     const std::function<bool(Rgba)>& pred, float s = 1.0f)
    {
        int n = 0;
        for (int y = int(y0 * s); y <= int(y1 * s); ++y)
            for (int x = int(x0 * s); x <= int(x1 * s); ++x)
                n += pred(pixelAt(f, x, y)) ? 1 : 0;
        return n;
    }
    static bool bright(Rgba p) { return p.r > 120 && p.g > 120 && p.b > 120; }
    // Orange, also where a 1-unit caret covers a pixel only partly.
    static bool orange(Rgba p) { return p.r > 110 && p.r > p.g + 40 && p.g > p.b + 20 && p.b < 60; }
    static bool red(Rgba p) { return p.r > 150 && p.g < 100 && p.b < 100; }

    std::unique_ptr<tvui::Canvas> vg;
    std::unique_ptr<tvui::Canvas> plain;
    int font = -1;
    std::vector<tvkit::BrowserRow> rows;
    ZavDrawState base;
    PopupState held;
};

TEST_F(PopupFrame, BrowserVeilPanelAndHighlights)
{
    const Rgb outside = under(100, 300);
    ZavDrawState ds = with(browser(0, 3));
    ds.presetIndex = 0;  // row 1 is current
    const tvui::ImageView f = render(ds);
    // The canvas veiled, the panel nearly opaque.
    EXPECT_TRUE(near(at(f, 100, 300), over(outside, 0, 0, 0, 96)));
    const Rgb panel = over(over(under(505, 200), 0, 0, 0, 96), 24, 24, 34, 240);
    const float row1 = tvkit::BrowserRowTop(kBrowser, rows, 1, 0), row3 = tvkit::BrowserRowTop(kBrowser, rows, 3, 0);
    EXPECT_TRUE(near(at(f, 505, row3 + 10 + 40), panel));  // an idle row's right end
    // Current row orange, hovered row faint white; the current row's name in orange.
    EXPECT_TRUE(near(at(f, 505, row1 + 10), over(panel, 255, 140, 0, 48)));
    EXPECT_TRUE(near(at(f, 505, row3 + 10), over(panel, 255, 255, 255, 16)));
    EXPECT_GT(count(f, 288, 400, row1 + 2, row1 + 18, orange), 10);
    // A factory row has no delete mark.
    EXPECT_EQ(count(f, 484, 496, row3 + 2, row3 + 18, [](Rgba p) { return p.r > 60; }), 0);
}

TEST_F(PopupFrame, BrowserScrolledRowsClipAndDeleteMark)
{
    const int n = static_cast<int>(rows.size());
    const float end = tvkit::BrowserClampScroll(kBrowser, rows, 1e9f);
    const int user = n - 5;  // the long user name
    const tvui::ImageView f = render(with(browser(end + 500, user)));  // clamped to the end
    const float top = tvkit::BrowserRowTop(kBrowser, rows, user, end);
    ASSERT_GT(top, 42.0f);
    ASSERT_LT(top + 20, 572.0f);
    // The hovered user row's mark is red; its name stops before the mark.
    EXPECT_GT(count(f, 484, 496, top + 4, top + 16, red), 3);
    EXPECT_GT(count(f, 288, 470, top + 4, top + 16, bright), 20);
    EXPECT_EQ(count(f, 479, 482, top + 1, top + 19, bright), 0);
    // Rows scrolled above the panel are not drawn above it: the veiled overview shows there.
    const Rgb veiled = over(under(300, 38), 0, 0, 0, 96);
    EXPECT_TRUE(near(at(f, 300, 38), veiled));
    // The last row ends at the panel's bottom edge: nothing below it.
    EXPECT_TRUE(near(at(f, 300, 576), over(under(300, 576), 0, 0, 0, 96)));
}

TEST_F(PopupFrame, BrowserLiesUnderTheBypassVeil)
{
    ZavDrawState ds = with(browser());
    const Rgb open = rgbOf(at(render(ds), 505, 200));
    ds.bypassAll = true;
    EXPECT_TRUE(near(at(render(ds), 505, 200), over(open, 0, 0, 0, 96)));
}

TEST_F(PopupFrame, SaveDialogLongNameScrollsToTheCaretInsideTheField)
{
    PopupState p;
    p.open = PopupKind::SaveDialog;
    p.saveName = "A rather long preset name that will never fit in this field \xC3\xA9t\xC3\xA9";
    p.saveCaret = 64;
    p.saveHover = 0;
    p.saveMessage = "Could not save the preset file.";
    const ZavDrawState ds = with(p);
    ASSERT_TRUE(ds.saveCaretOn);
    for (float s : {1.0f, 2.0f}) {
        const tvui::ImageView f = render(ds, s);
        // Field colour in the field left of the text start and right of the clip.
        const Rgb field{10, 10, 20};
        EXPECT_TRUE(near(at(f, 403, 315, s), field, 6)) << s;
        EXPECT_EQ(count(f, 646, 648, 306, 324, bright, s), 0) << s;
        // The caret sits at the right end of the visible text, inside the clip.
        EXPECT_GT(count(f, 630, 645, 307, 322, orange, s), int(8 * s)) << s;
        EXPECT_GT(count(f, 407, 640, 306, 324, bright, s), 50) << s;
        // OK hovered; Cancel idle.
        const Rgb panel = over(over(under(470, 337), 0, 0, 0, 128), 26, 26, 40, 248);
        EXPECT_TRUE(near(at(f, 460, 339, s), over(panel, 56, 56, 80, 224), 5)) << s;
        // The message row in red inside the grown panel.
        EXPECT_GT(count(f, 400, 650, 365, 378, red, s), 20) << s;
        EXPECT_TRUE(near(at(f, 395, 384, s), panel, 5)) << s;
    }
    // The caret blinks: hidden in the second half of a second.
    const tvui::ImageView off = render(with(p, 0.75));
    EXPECT_EQ(count(off, 630, 645, 307, 322, orange), 0);
    // Caret at the start: the text's beginning shows, the caret at the field's left.
    p.saveCaret = 0;
    const tvui::ImageView start = render(with(p));
    EXPECT_GT(count(start, 406, 409, 307, 322, orange), 8);
}

TEST_F(PopupFrame, DeleteConfirmationNamesThePreset)
{
    PopupState p;
    p.open = PopupKind::DeleteConfirm;
    p.deletePresetIndex = 3;
    p.deletePresetName = "Drum Smash";
    p.deleteHover = 0;
    const tvui::ImageView f = render(with(p));
    EXPECT_GT(count(f, 440, 610, 295, 308, orange), 15);  // the name
    const Rgb panel = over(over(under(470, 333), 0, 0, 0, 128), 26, 26, 40, 248);
    EXPECT_TRUE(near(at(f, 460, 334), over(panel, 255, 51, 51, 96), 5));
    EXPECT_GT(count(f, 470, 505, 336, 348, red), 5);  // "Delete" in red while hovered
    // A name too long for the panel starts at its text cell and is cut there.
    p.deletePresetName = std::string(64, 'W');
    const tvui::ImageView longName = render(with(p));
    EXPECT_GT(count(longName, 395, 400, 295, 308, orange), 2);
    EXPECT_EQ(count(longName, 656, 664, 295, 308, orange), 0);
}

TEST_F(PopupFrame, InstanceEntryKeepsTextAndCaretInside)
{
    PopupState p;
    p.instanceEditOpen = true;
    p.instanceEdit = "Kick and snare bus instance on the far left of the stage";
    p.instanceCaret = 56;
    for (float s : {1.0f, 2.0f}) {
        const tvui::ImageView f = render(with(p), s);
        EXPECT_GT(count(f, 960, 983, 588, 606, orange, s), int(10 * s)) << s;  // caret at the right end
        EXPECT_EQ(count(f, 984, 984, 586, 608, bright, s), 0) << s;             // nothing past the clip
        EXPECT_GT(count(f, 781, 960, 588, 606, bright, s), 50) << s;
    }
}

TEST_F(PopupFrame, TextsFitTheirCellsInTheLoadedFont)
{
    PopupState p;
    p.open = PopupKind::SaveDialog;
    p.saveMessage = "x";
    ZavDrawState ds = with(p);
    ds.deleteConfirmOpen = true;
    ds.deleteMessage = "x";
    auto height = [&](float size) {
        float asc = 0, desc = 0, line = 0;
        vg->fontFace(font);
        vg->fontSize(size);
        vg->textMetrics(&asc, &desc, &line);
        return asc - desc;
    };
    auto width = [&](float size, const char* text) {
        vg->fontFace(font);
        vg->fontSize(size);
        return vg->textBounds(0, 0, text, nullptr, nullptr);
    };
    struct Case {
        int cell;
        float size;
        const char* text;
        int below;  // the next element down, which the text must not reach (-1 none)
    };
    const Case cases[] = {
        {popup::kSaveTitle, 12, "Save Preset", popup::kSaveField},
        {popup::kSaveOk, 10, "OK", -1},
        {popup::kSaveCancel, 10, "Cancel", -1},
        {popup::kDeleteTitle, 12, "Delete Preset?", popup::kDeleteName},
        {popup::kDeleteName, 11, "Name", popup::kDeleteNote},
        {popup::kDeleteNote, 10, "This cannot be undone.", popup::kDeleteOk},
        {popup::kDeleteOk, 10, "Delete", -1},
        {popup::kDeleteCancel, 10, "Cancel", -1},
        {popup::kSaveMessage, 10, "Could not save the preset file.", -1},
    };
    for (const Case& c : cases) {
        const Rect r = popupRect(c.cell, ds);
        EXPECT_LE(width(c.size, c.text) + 8, r.w) << c.text;
        // Top-aligned titles start at the cell's top, the others are centred in it.
        const float h = height(c.size);
        EXPECT_LE(h, r.h + 1) << c.text;
        if (c.below >= 0) {
            EXPECT_LE(r.y + std::max(h, r.h), popupRect(c.below, ds).y) << c.text;
        }
    }
    // The field texts: a line of the field size fits the field's clip height.
    EXPECT_LE(height(11), popupRect(popup::kSaveText, ds).h);
    EXPECT_LE(height(11), popupRect(popup::kInstanceText, ds).h);
}

} // namespace
