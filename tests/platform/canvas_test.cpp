/*
 * Checks the Cairo-backed tvui canvas by drawing small frames on opaque black and reading pixels
 * back at chosen points. The CanvasTest fixture gives each test a fresh canvas; render calls
 * beginFrame, clear, the test's drawing and endFrame in that order, then returns the frame, and
 * check compares each Probe within a tolerance. The shape, gradient and text tables run their
 * cases one after another on the same canvas object. CanvasTextTest adds a DejaVu font and inkBox,
 * which finds the bounding box of lit pixels to test text size, alignment and recovery from
 * malformed UTF-8.
 */
#include "platform/TvCanvas.h"
#include "tests/platform/PixelTestUtil.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using tvtest::near;
using tvtest::pixelAt;
using tvtest::Rgba;
using tvui::Canvas;
using tvui::Color;

constexpr float kPi = 3.14159265f;
const Color kRed = Color::rgba(255, 0, 0);
const Color kGreen = Color::rgba(0, 255, 0);
// Expected pixels are fully opaque because every frame is first cleared to opaque black.
const Rgba kRedPx{255, 0, 0, 255};
const Rgba kGreenPx{0, 255, 0, 255};
const Rgba kBlackPx{0, 0, 0, 255};

// Coordinates are frame pixels, not canvas units, which matters once the pixel ratio is not 1.
struct Probe {
    int x, y;
    Rgba want;
};

// The name goes into SCOPED_TRACE, so a failing probe reports which case drew it.
struct ShapeCase {
    const char* name;
    std::function<void(Canvas&)> draw;
    std::vector<Probe> probes;
};

class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override { canvas = tvui::createCairoCanvas(); }

    // Draws one frame on opaque black and returns its pixels.
    tvui::ImageView render(float w, float h, float ratio, const std::function<void(Canvas&)>& draw) {
        canvas->beginFrame(w, h, ratio);
        canvas->clear(Color::rgba(0, 0, 0));
        draw(*canvas);
        canvas->endFrame();
        return canvas->frame();
    }

    // EXPECT rather than ASSERT, so every wrong probe in a case is reported, each tagged with its
    // pixel.
    void check(const tvui::ImageView& f, const std::vector<Probe>& probes, int tol) {
        for (const Probe& p : probes) {
            SCOPED_TRACE(::testing::Message() << "pixel " << p.x << "," << p.y);
            EXPECT_TRUE(near(pixelAt(f, p.x, p.y), p.want, tol));
        }
    }

    std::unique_ptr<Canvas> canvas;
};

// Fills whatever path the caller has just built.
void fillRed(Canvas& c) {
    c.fillColor(kRed);
    c.fill();
}

TEST_F(CanvasTest, ShapesFillAndStrokeTheExpectedPixels) {
    // Pixel n covers n..n+1, so rect(10,10,20,20) lights 10..29 and leaves 30 black. A negative
    // width draws leftwards: rect(30,10,-20,20) also spans x 10..30. Radius 100 on a 20-unit
    // square is clamped to a circle of radius 10; pixel (11,11) has its centre 8.5·√2 ≈ 12 from
    // (20,20), so it stays black. For circle(20,20,8), pixel (26,26) has its centre 6.5·√2 ≈ 9.2
    // away, which is outside.
    const ShapeCase cases[] = {
        {"rect", [](Canvas& c) { c.beginPath(); c.rect(10, 10, 20, 20); fillRed(c); },
         {{20, 20, kRedPx}, {10, 10, kRedPx}, {29, 29, kRedPx}, {30, 30, kBlackPx}, {9, 20, kBlackPx}}},
        {"rect with negative width", [](Canvas& c) { c.beginPath(); c.rect(30, 10, -20, 20); fillRed(c); },
         {{10, 20, kRedPx}, {29, 20, kRedPx}, {31, 20, kBlackPx}}},
        {"rounded rect radius clamped to a circle",
         [](Canvas& c) { c.beginPath(); c.roundedRect(10, 10, 20, 20, 100); fillRed(c); },
         {{20, 20, kRedPx}, {11, 20, kRedPx}, {11, 11, kBlackPx}, {28, 28, kBlackPx}}},
        {"rounded rect with negative width and height",
         [](Canvas& c) { c.beginPath(); c.roundedRect(30, 30, -20, -20, 6); fillRed(c); },
         {{20, 20, kRedPx}, {10, 20, kRedPx}, {10, 10, kBlackPx}, {29, 29, kBlackPx}}},
        {"circle", [](Canvas& c) { c.beginPath(); c.circle(20, 20, 8); fillRed(c); },
         {{20, 20, kRedPx}, {13, 20, kRedPx}, {26, 26, kBlackPx}}},
        {"clockwise quarter arc",
         [](Canvas& c) {
             // With y pointing down, angle 0 is +x and π/2 is +y, so the clockwise sweep covers
             // the lower-right quadrant; moveTo the centre plus closePath make it a pie slice.
             c.beginPath(); c.moveTo(20, 20); c.arc(20, 20, 12, 0, kPi / 2, tvui::Winding::Clockwise);
             c.closePath(); fillRed(c);
         },
         {{25, 25, kRedPx}, {15, 25, kBlackPx}, {15, 15, kBlackPx}, {25, 15, kBlackPx}}},
        {"counter-clockwise arc takes the long way",
         [](Canvas& c) {
             // Going counter-clockwise from 0 to π/2 sweeps the other 3π/2, filling the three
             // remaining quadrants.
             c.beginPath(); c.moveTo(20, 20); c.arc(20, 20, 12, 0, kPi / 2, tvui::Winding::CounterClockwise);
             c.closePath(); fillRed(c);
         },
         {{25, 25, kBlackPx}, {15, 25, kRedPx}, {15, 15, kRedPx}, {25, 15, kRedPx}}},
        {"butt stroke",
         [](Canvas& c) {
             // Width 4 centred on y = 20 covers 18..22, so rows 18 to 21 are red and row 23 is
             // black; the butt end stops exactly at x = 10.
             c.beginPath(); c.moveTo(10, 20); c.lineTo(30, 20); c.strokeColor(kRed); c.strokeWidth(4); c.stroke();
         },
         {{20, 18, kRedPx}, {20, 21, kRedPx}, {20, 23, kBlackPx}, {8, 20, kBlackPx}}},
        {"square cap reaches past the end",
         [](Canvas& c) {
             // A square cap extends each end by half the width, to 8..32, so x = 8 and x = 31 turn
             // red.
             c.beginPath(); c.moveTo(10, 20); c.lineTo(30, 20); c.strokeColor(kRed); c.strokeWidth(4);
             c.lineCap(tvui::LineCap::Square); c.stroke();
         },
         {{8, 20, kRedPx}, {31, 20, kRedPx}}},
        {"dashes",
         [](Canvas& c) {
             // Four units on and four off from offset 0 gives red at 0..4 and 8..12 and black at
             // 4..8 and 12..16, which matches the four probes.
             const float pattern[] = {4, 4};
             c.beginPath(); c.moveTo(0, 20); c.lineTo(40, 20); c.strokeColor(kRed); c.strokeWidth(4);
             c.dashes(pattern, 2, 0); c.stroke();
         },
         {{1, 20, kRedPx}, {6, 20, kBlackPx}, {10, 20, kRedPx}, {14, 20, kBlackPx}}},
        {"translate and scale",
         [](Canvas& c) { c.translate(10, 10); c.scale(2, 2); c.beginPath(); c.rect(0, 0, 5, 5); fillRed(c); },
         {{10, 10, kRedPx}, {19, 19, kRedPx}, {21, 21, kBlackPx}, {9, 9, kBlackPx}}},
        {"zero scale draws nothing and keeps the canvas usable",
         [](Canvas& c) {
             // scale(0,0) makes the transform singular and must draw nothing; save/restore has to
             // bring back a usable transform so the 30..35 square still appears.
             c.save(); c.scale(0, 0); c.beginPath(); c.rect(0, 0, 40, 40); fillRed(c); c.restore();
             c.beginPath(); c.rect(30, 30, 5, 5); fillRed(c);
         },
         {{5, 5, kBlackPx}, {32, 32, kRedPx}}},
        {"global alpha",
         [](Canvas& c) { c.globalAlpha(0.5f); c.beginPath(); c.rect(0, 0, 20, 20); fillRed(c); },
         {{10, 10, Rgba{128, 0, 0, 255}}}},
        {"save and restore bring back the fill colour",
         [](Canvas& c) {
             // The red set after save is discarded by restore, so the plain fill uses the green
             // set before it.
             c.fillColor(kGreen); c.save(); c.fillColor(kRed); c.restore(); c.beginPath(); c.rect(0, 0, 10, 10);
             c.fill();
         },
         {{5, 5, kGreenPx}}},
    };
    // Width 40 confirms one pixel per unit at ratio 1. Global alpha 0.5 of red over black gives
    // 127.5, which the table expects as 128.
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = render(40, 40, 1, c.draw);
        ASSERT_EQ(f.width, 40);
        check(f, c.probes, 3);
        // A singular transform or any other case must not leave the canvas in an error state.
        EXPECT_TRUE(canvas->ok());
    }
}

TEST_F(CanvasTest, PixelRatioScalesUnitsToPixels) {
    // 20 units at ratio 2 give 40 pixels; the rect at units 5..10 becomes pixels 10..19.
    const auto f = render(20, 20, 2, [](Canvas& c) { c.beginPath(); c.rect(5, 5, 5, 5); fillRed(c); });
    ASSERT_EQ(f.width, 40);
    ASSERT_EQ(f.height, 40);
    check(f, {{10, 10, kRedPx}, {19, 19, kRedPx}, {20, 20, kBlackPx}, {9, 9, kBlackPx}}, 3);
}

TEST_F(CanvasTest, GradientsBlendFromInnerToOuter) {
    const Color white = Color::rgba(255, 255, 255);
    const Color black = Color::rgba(0, 0, 0);
    const ShapeCase cases[] = {
        {"linear",
         [&](Canvas& c) {
             c.beginPath(); c.rect(0, 0, 100, 20);
             // Pixel centres sit at n + 0.5: pixel 50 gets 255·(1 − 0.505) ≈ 126, pixel 0 ≈ 254
             // and pixel 99 ≈ 1.
             c.fillPaint(Canvas::linearGradient(0, 0, 100, 0, white, black)); c.fill();
         },
         {{0, 10, Rgba{254, 254, 254, 255}}, {50, 10, Rgba{126, 126, 126, 255}}, {99, 10, Rgba{1, 1, 1, 255}}}},
        {"radial",
         [&](Canvas& c) {
             c.beginPath(); c.rect(0, 0, 100, 80);
             // The centre is placed on pixel (50,40)'s centre. Pixel 70 is 20 from it, half way
             // from radius 10 to radius 30, giving 128; pixel 90 at 40 is past the outer radius.
             c.fillPaint(Canvas::radialGradient(50.5f, 40.5f, 10, 30, white, black)); c.fill();
         },
         {{50, 40, Rgba{255, 255, 255, 255}}, {70, 40, Rgba{128, 128, 128, 255}}, {90, 40, kBlackPx}}},
        // Box (20.5, 20.5, 60, 40), corner radius 5, feather 10: the colour crosses the box edge over
        // 10 units, half way at the edge itself.
        {"box",
         [&](Canvas& c) {
             c.beginPath(); c.rect(0, 0, 100, 80);
             // Pixel 20's centre at 20.5 lies on the left edge, giving 128. Pixel 25 is 5 inside,
             // at the end of the feather, giving white; pixel 15 is 5 outside, giving black. At
             // the corner the shape edge is about 2.07 away, giving 0.5 − 0.207 = 0.293, or about
             // 75.
             c.fillPaint(Canvas::boxGradient(20.5f, 20.5f, 60, 40, 5, 10, white, black)); c.fill();
         },
         {{50, 40, Rgba{255, 255, 255, 255}},
          {25, 40, Rgba{255, 255, 255, 255}},
          {20, 40, Rgba{128, 128, 128, 255}},
          {80, 40, Rgba{128, 128, 128, 255}},
          {50, 20, Rgba{128, 128, 128, 255}},
          {15, 40, kBlackPx},
          {2, 2, kBlackPx},
          // The rounded corner lies 5 (sqrt 2 - 1) units inside the box corner.
          {20, 20, Rgba{75, 75, 75, 255}}}},
        {"box gradient follows the transform",
         [&](Canvas& c) {
             // The box spans units −10..10 in x, which is pixels 30.5..70.5, and its feather of 2
             // becomes 4 pixels. So pixel 30 sits on the edge (128), and pixel 22 is 8 pixels
             // outside (black).
             c.translate(50.5f, 40.5f); c.scale(2, 2); c.beginPath(); c.rect(-25, -20, 50, 40);
             c.fillPaint(Canvas::boxGradient(-10, -5, 20, 10, 0, 2, white, black)); c.fill();
         },
         {{50, 40, Rgba{255, 255, 255, 255}}, {30, 40, Rgba{128, 128, 128, 255}}, {22, 40, kBlackPx}}},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A tolerance of 4 allows for rounding in the gradient ramps.
        check(render(100, 80, 1, c.draw), c.probes, 4);
    }
}

TEST_F(CanvasTest, ScissorReplacesThePreviousOneAndFollowsSaveRestore) {
    const auto f = render(60, 60, 1, [](Canvas& c) {
        c.scissor(0, 0, 20, 20);
        c.scissor(30, 30, 10, 10);  // replaces, does not intersect
        // Only the (30,30,10,10) square takes red, since the earlier scissor was replaced rather
        // than intersected.
        c.beginPath(); c.rect(0, 0, 60, 60); fillRed(c);
        c.save();
        c.scissor(0, 0, 10, 10);
        c.restore();                 // back to (30, 30, 10, 10)
        // Green must cover that same square, showing restore dropped the (0,0,10,10) scissor.
        c.beginPath(); c.rect(0, 0, 60, 60); c.fillColor(kGreen); c.fill();
        c.resetScissor();
        c.translate(45, 0);
        c.scissor(0, 0, 10, 10);     // in the current transform: x 45..55
        // After the translate, rect(-45,0,60,60) spans x 0..60 on screen; only x 45..55 and y
        // 0..10 survive the scissor.
        c.beginPath(); c.rect(-45, 0, 60, 60); fillRed(c);
    });
    // Black at (5,5) and (15,15) shows the first scissor never clipped anything, and black at
    // (45,35) shows the square ended at 40.
    check(f, {{5, 5, kBlackPx}, {15, 15, kBlackPx}, {35, 35, kGreenPx}, {45, 35, kBlackPx}, {50, 5, kRedPx},
              {40, 5, kBlackPx}, {50, 15, kBlackPx}},
          3);
}

TEST_F(CanvasTest, ImagesFromPngMemoryAndPatternsWithAlpha) {
    // A 4x4 opaque green PNG made in memory.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 1, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::vector<uint8_t> png;
    // Cairo writes the PNG in chunks; the callback appends each chunk to png and returns success
    // so writing carries on.
    cairo_surface_write_to_png_stream(
        s,
        [](void* closure, const unsigned char* data, unsigned int length) {
            auto* out = static_cast<std::vector<uint8_t>*>(closure);
            out->insert(out->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(s);

    const int image = canvas->createImageMem(0, png.data(), png.size());
    // Valid image handles start at 1.
    ASSERT_GE(image, 1);
    int w = 0, h = 0;
    ASSERT_TRUE(canvas->imageSize(image, w, h));
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 4);
    const uint8_t garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Both bytes that are not a PNG and a PNG cut in half must fail with −1.
    EXPECT_EQ(canvas->createImageMem(0, garbage, sizeof garbage), -1);
    EXPECT_EQ(canvas->createImageMem(0, png.data(), png.size() / 2), -1);

    const auto f = render(40, 40, 1, [&](Canvas& c) {
        c.beginPath(); c.rect(10, 10, 20, 20);
        // Half alpha over black turns full green into about 128; the second pattern at alpha 1
        // keeps (2,2) fully green.
        c.fillPaint(Canvas::imagePattern(10, 10, 20, 20, 0, image, 0.5f)); c.fill();
        c.beginPath(); c.rect(0, 0, 5, 5);
        c.fillPaint(Canvas::imagePattern(0, 0, 5, 5, 0, image, 1.0f)); c.fill();
    });
    check(f, {{20, 20, Rgba{0, 128, 0, 255}}, {2, 2, kGreenPx}, {35, 35, kBlackPx}}, 3);
    canvas->deleteImage(image);
    // Once deleted, the handle no longer resolves to a size.
    EXPECT_FALSE(canvas->imageSize(image, w, h));
}

// Text: the size is the font's ascender-to-descender height, alignments anchor the
// text like the editors expect, and broken UTF-8 never breaks the canvas.
class CanvasTextTest : public CanvasTest {
protected:
    void SetUp() override {
        CanvasTest::SetUp();
        const std::string path = tvui::findUiFontFile("/usr/share/fonts/truetype/dejavu");
        // An ASSERT in SetUp stops the test when no font file is found.
        ASSERT_FALSE(path.empty());
        font = canvas->createFont("sans", path.c_str());
        ASSERT_GE(font, 0);
    }

    struct Ink {
        // The sentinels let the first lit pixel set all four sides; a blank frame leaves them
        // untouched.
        int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    };
    // Bounding box of non-black pixels (inclusive).
    static Ink inkBox(const tvui::ImageView& f) {
        Ink ink;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                if (pixelAt(f, x, y).r > 100) {
                    ink.left = std::min(ink.left, x); ink.right = std::max(ink.right, x);
                    ink.top = std::min(ink.top, y); ink.bottom = std::max(ink.bottom, y);
                }
        return ink;
    }

    int font = -1;
};

TEST_F(CanvasTextTest, SizeIsAscenderToDescenderHeight) {
    for (float size : {10.0f, 22.0f, 48.0f}) {
        SCOPED_TRACE(size);
        // Measuring only needs a begun frame; nothing is cleared or read back.
        canvas->beginFrame(200, 100, 1);
        canvas->fontFace(font);
        canvas->fontSize(size);
        float bounds[4];
        canvas->textBounds(10, 50, "H", nullptr, bounds);
        // bounds holds left, top, right and bottom, so top to bottom must equal the font size.
        EXPECT_NEAR(bounds[3] - bounds[1], size, 0.01f);
        float asc = 0, desc = 0, lineh = 0;
        canvas->textMetrics(&asc, &desc, &lineh);
        EXPECT_NEAR(asc - desc, size, 0.01f);
        EXPECT_GE(lineh, size - 0.01f);
        canvas->endFrame();
    }
    // DejaVu Sans: capital height 1493 units, hhea ascender 1901, descender -483.
    const auto f = render(200, 100, 1, [&](Canvas& c) {
        c.fontFace(font); c.fontSize(48); c.fillColor(kRed); c.text(10, 80, "H");
    });
    const Ink ink = inkBox(f);
    // 2384 is 1901 + 483, so a 48 size gives a capital about 48·1493/2384 ≈ 30.06 pixels tall. The
    // +1 turns the inclusive box into a height.
    EXPECT_NEAR(ink.bottom - ink.top + 1, 48.0 * 1493 / 2384, 1.5);
}

TEST_F(CanvasTextTest, AlignmentAnchorsTheText) {
    struct Case {
        int align;
        int wantLeft;    // -1: ink starts just right of x; 0: centred on x; 1: ends just left of x
        int baseline;    // expected baseline offset: 0 baseline, 1 top, 2 middle, 3 bottom
    };
    const Case cases[] = {
        {tvui::AlignLeft | tvui::AlignBaseline, -1, 0},  {tvui::AlignCenter | tvui::AlignBaseline, 0, 0},
        {tvui::AlignRight | tvui::AlignBaseline, 1, 0},  {tvui::AlignLeft | tvui::AlignTop, -1, 1},
        {tvui::AlignCenter | tvui::AlignMiddle, 0, 2},   {tvui::AlignRight | tvui::AlignBottom, 1, 3},
    };
    const float x = 100, y = 50, size = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.align);
        // These are filled inside the render lambda by reference and read after it returns.
        float asc = 0, desc = 0, advance = 0, bounds[4] = {};
        const auto f = render(200, 100, 1, [&](Canvas& cv) {
            cv.fontFace(font); cv.fontSize(size); cv.textAlign(c.align); cv.fillColor(kRed);
            cv.textMetrics(&asc, &desc, nullptr);
            advance = cv.textBounds(x, y, "HH", nullptr, bounds);
            const float next = cv.text(x, y, "HH");
            // text returns the x where following text would start, which should be the right edge
            // of its bounds.
            EXPECT_NEAR(next, bounds[2], 0.01f);
        });
        const Ink ink = inkBox(f);
        EXPECT_NEAR(bounds[2] - bounds[0], advance, 0.01f);
        // The +1 turns the inclusive right column into an edge; 4 pixels allow for the glyph's
        // side bearing.
        if (c.wantLeft < 0) { EXPECT_GE(ink.left, x); EXPECT_LE(ink.left, x + 4); }
        if (c.wantLeft == 0) { EXPECT_NEAR((ink.left + ink.right + 1) / 2.0, x, 1.5); }
        if (c.wantLeft > 0) { EXPECT_LE(ink.right + 1, x); EXPECT_GE(ink.right + 1, x - 4); }
        // Top alignment puts the ascender line at y, so the baseline is y + asc. Bottom puts the
        // descender line at y, and middle falls half way between.
        const float baseline = c.baseline == 0 ? y : c.baseline == 1 ? y + asc
                             : c.baseline == 2 ? y + (asc + desc) / 2 : y + desc;
        // H has no descender, so its ink ends on the baseline.
        EXPECT_NEAR(ink.bottom + 1, baseline, 1.0);
        EXPECT_NEAR(bounds[1], baseline - asc, 0.01f);
        // The bounds must reach asc above the baseline and −desc below it, for every alignment.
        EXPECT_NEAR(bounds[3], baseline - desc, 0.01f);
    }
}

TEST_F(CanvasTextTest, InvalidUtf8NeverBlanksLaterDrawing) {
    const char* broken[] = {"\xFF\xFE", "ab\xC3", "\xED\xA0\x80", "\xF4\x90\x80\x80", "x\xC0\xAFy"};
    // Two frames show that bad input in one frame does not blank the next.
    for (int frame = 0; frame < 2; ++frame) {
        const auto f = render(100, 40, 1, [&](Canvas& c) {
            c.fontFace(font); c.fontSize(12); c.fillColor(Color::rgba(0, 0, 255));
            for (const char* s : broken) c.text(0, 40, s);
            const char e[] = "\xC3\xA9";
            c.text(0, 40, e, e + 1);  // a range that cuts a character in two
            // ok() is checked right after the bad strings, before any further drawing.
            EXPECT_TRUE(c.ok());
            c.beginPath(); c.rect(60, 0, 40, 40); fillRed(c);
        });
        // The red square at x 60..100 is drawn after all the bad text, so (80,20) proves later
        // drawing still happens.
        EXPECT_TRUE(near(pixelAt(f, 80, 20), kRedPx, 3));
    }
}

}  // namespace
