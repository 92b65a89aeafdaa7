// Headless frames of the overview probed at chosen pixels: band colours at scales 1 and 2, a
// crossover bar, a curtain for a known gain reduction, spectra on and off, a -12 dB point on the
// -12 grid line, the bypass veil, the particles and the zoomed view's header.
#include "tests/multiband_editor/OverviewScenes.h"
#include "tests/platform/PixelTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using tvtest::pixelAt;
using tvtest::Rgba;
using zavui::ZavDrawState;

struct Rgb {
    double r, g, b;
};

Rgb over(Rgb dst, int r, int g, int b, int a)
{
    const double t = a / 255.0;
    return {dst.r + (r - dst.r) * t, dst.g + (g - dst.g) * t, dst.b + (b - dst.b) * t};
}

// The overview's background gradient at canvas y.
Rgb background(float y)
{
    const double t = y / 640.0;
    return {18 + (14 - 18) * t, 18 + (14 - 18) * t, 26 + (22 - 26) * t};
}

::testing::AssertionResult near(Rgba got, Rgb want, int tol = 3)
{
    return tvtest::near(got, Rgba{int(std::lround(want.r)), int(std::lround(want.g)), int(std::lround(want.b)), 255},
                        tol);
}

class OverviewFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        vg = tvui::createCairoCanvas();
        font = zavtest::loadFont(*vg);
    }
    // Renders ds into a view of width x height pixels.
    tvui::ImageView render(const ZavDrawState& ds, float width = 1050, float height = 640)
    {
        zavtest::drawFrame(*vg, font, -1, ds, width, height);
        return vg->frame();
    }
    // Pixel of canvas point (x, y) at scale s (canvas filling the view).
    static Rgba at(const tvui::ImageView& f, float x, float y, float s = 1.0f)
    {
        return pixelAt(f, int(x * s), int(y * s));
    }
    // A draw state without moving content.
    static ZavDrawState quiet(int bands)
    {
        ZavDrawState ds;
        ds.numBands = bands;
        ds.analyserOn = false;
        return ds;
    }

    std::unique_ptr<tvui::Canvas> vg;
    int font = -1;
};

TEST_F(OverviewFrame, BandCellsCarryTheirBandColourAtScalesOneAndTwo)
{
    const ZavDrawState ds = quiet(6);
    for (float scale : {1.0f, 2.0f}) {
        const tvui::ImageView f = render(ds, 1050 * scale, 640 * scale);
        for (int b = 0; b < 6; ++b) {
            const zavui::StripCell cell = zavui::stripCell(b, 6, ds.crossoverHz);
            const tvui::Color c = zavui::bandColor(b);
            const float y = 570;
            Rgb want = over(background(y), 30, 30, 42, 224);
            want = over(want, int(c.r * 255 + 0.5f), int(c.g * 255 + 0.5f), int(c.b * 255 + 0.5f), 24);
            EXPECT_TRUE(near(at(f, cell.x + 4, y, scale), want)) << "band " << b << " scale " << scale;
        }
        // Band regions in the graph, away from grid lines.
        for (int b = 0; b < 6; ++b) {
            float x0 = 0, x1 = 0;
            zavui::bandEdges(b, 6, ds.crossoverHz, x0, x1);
            const float x = x0 + 0.3f * (x1 - x0), y = 150;
            const tvui::Color c = zavui::bandColor(b);
            Rgb want = over(background(y), 10, 10, 18, 192);
            want = over(want, int(c.r * 255 + 0.5f), int(c.g * 255 + 0.5f), int(c.b * 255 + 0.5f), 16);
            EXPECT_TRUE(near(at(f, std::floor(x) + 0.5f, y + 0.5f, scale), want, 4))
                << "region " << b << " scale " << scale;
        }
    }
}

TEST_F(OverviewFrame, CrossoverBarStandsAtItsFrequency)
{
    ZavDrawState ds = quiet(2);
    ds.crossoverHz[0] = 1000.0f;
    const tvui::ImageView f = render(ds);
    const float x = zavui::freqToX(1000.0f);
    const Rgba bar = at(f, x, 300);
    EXPECT_GT(bar.r, 110) << "bar at " << x;
    EXPECT_GT(bar.b, 120);
    EXPECT_LT(at(f, x - 12, 300).r, 40);
    EXPECT_LT(at(f, x + 12, 300).r, 40);
    // One band: no bar at all.
    const tvui::ImageView single = render(quiet(1));
    EXPECT_LT(at(single, x, 300).r, 40);
}

TEST_F(OverviewFrame, CurtainHangsToTheDepthOfItsGainReduction)
{
    ZavDrawState ds = quiet(1);
    ds.bandGrDb[0] = 7.5f;  // depth 235: line at y 289
    const tvui::ImageView f = render(ds);
    const Rgba line = at(f, 300, 289);
    const Rgba inside = at(f, 300, 70);
    const Rgba below = at(f, 300, 300);
    EXPECT_GT(line.b, 110);                        // the band colour's line
    EXPECT_GT(inside.b, below.b + 10);             // the curtain's upper part
    const Rgb graph = over(over(background(300), 10, 10, 18, 192), 68, 136, 255, 16);
    EXPECT_TRUE(near(below, graph, 4));            // nothing below the line
    ds.bandGrDb[0] = 0.05f;                        // below 0.1 dB: no curtain
    const tvui::ImageView none = render(ds);
    EXPECT_TRUE(near(at(none, 300, 70), over(over(background(70), 10, 10, 18, 192), 68, 136, 255, 16), 4));
}

// Row of the strongest blue in column x between the graph's edges.
int bluestRow(const tvui::ImageView& f, int x)
{
    int best = 0, row = -1;
    for (int y = 56; y < 522; ++y) {
        const Rgba p = pixelAt(f, x, y);
        if (p.b - p.r > best) {
            best = p.b - p.r;
            row = y;
        }
    }
    return row;
}

TEST_F(OverviewFrame, SpectraAreDrawnOnlyWhileTheAnalyserIsOnAndOnTheGridsScale)
{
    float flat[256];
    std::fill(flat, flat + 256, -12.0f);
    ZavDrawState ds = quiet(1);
    ds.specIn = flat;
    ds.specBins = 256;
    ds.analyserOn = true;
    const tvui::ImageView on = render(ds);
    const float y12 = zavui::levelToY(-12.0f);
    const int curveRow = bluestRow(on, 700);
    EXPECT_NEAR(curveRow, y12, 1.0) << "the -12 dB point";

    ds.analyserOn = false;
    const tvui::ImageView off = render(ds);
    EXPECT_LT(at(off, 700, y12).b, 60);
    // The grid line labelled -12 runs through the same row: brightest row near it with no curve.
    int gridRow = -1, best = -1;
    for (int y = int(y12) - 10; y <= int(y12) + 10; ++y) {
        const int v = pixelAt(off, 700, y).b;
        if (v > best) {
            best = v;
            gridRow = y;
        }
    }
    EXPECT_NEAR(gridRow, y12, 1.0);
}

TEST_F(OverviewFrame, BypassVeilDarkensTheWholeEditor)
{
    ZavDrawState ds = quiet(1);
    const Rgba plain = at(render(ds), 100, 120);
    ds.bypassAll = true;
    const tvui::ImageView f = render(ds);
    const Rgba veiled = at(f, 100, 120);
    EXPECT_NEAR(veiled.b, plain.b * (1 - 96 / 255.0), 3);
    // The BYPASS button is red under the veil.
    const Rgba button = at(f, 975, 20);
    EXPECT_GT(button.r, 140);
    EXPECT_LT(button.g, 60);
}

TEST_F(OverviewFrame, SixBandSceneDrawsEveryPartWithoutAFont)
{
    // Without a font the text-bearing parts are left out; the rest still draws.
    zavtest::Spectra s;
    const ZavDrawState ds = zavtest::sixBandScene(s, 0.3f);
    zavtest::drawFrame(*vg, -1, -1, ds, 1050, 640);
    const tvui::ImageView f = vg->frame();
    EXPECT_GT(at(f, 3.5f, 520 - zavui::meterHeight(0.5f) + 3).r, 150);  // input meter, yellow at -6 dB
    EXPECT_LT(at(f, 311, 628).r + at(f, 311, 628).g, 80);    // no bottom bar
}

// Mean and largest channel difference of two frames of the same size.
void compareFrames(const tvui::ImageView& a, const tvui::ImageView& b, double& mean, int& worst)
{
    double sum = 0;
    worst = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const Rgba p = pixelAt(a, x, y), q = pixelAt(b, x, y);
            const int d[3] = {std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)};
            for (int v : d) {
                sum += v;
                worst = std::max(worst, v);
            }
        }
    mean = sum / (3.0 * a.width * a.height);
}

// Renders ds through renderer on vg and directly on direct at scale; mean and worst difference.
void layeredAgainstDirect(tvui::Canvas& vg, zavui::OverviewRenderer& renderer, int font, tvui::Canvas& direct,
                          int directFont, const ZavDrawState& ds, float scale, double& mean, int& worst)
{
    zavui::Particles none(1);
    zavtest::renderFrame(vg, renderer, font, -1, ds, 1050 * scale, 640 * scale, none);
    zavtest::drawFrame(direct, directFont, -1, ds, 1050 * scale, 640 * scale);
    compareFrames(vg.frame(), direct.frame(), mean, worst);
}

TEST_F(OverviewFrame, LayeredFramesLookLikeDirectDrawingBeforeAndAfterAChange)
{
    zavtest::Spectra s;
    zavui::OverviewRenderer renderer;
    auto direct = tvui::createCairoCanvas();
    const int directFont = zavtest::loadFont(*direct);
    for (bool tooMuch : {false, true}) {
        for (float scale : {1.0f, 2.0f}) {
            for (float phase : {0.2f, 1.4f}) {
                ZavDrawState ds = zavtest::sixBandScene(s, phase);
                ds.tooMuchOn = tooMuch;
                if (phase > 1.0f) {  // a change of what the layers hold
                    ds.crossoverHz[1] = 700.0f;
                    ds.bandMute[4] = true;
                    ds.hoverBandButton = 2;
                }
                double mean = 0;
                int worst = 0;
                layeredAgainstDirect(*vg, renderer, font, *direct, directFont, ds, scale, mean, worst);
                // The soft layers blur what was blurred anyway; everything else matches.
                EXPECT_LT(mean, tooMuch ? 1.5 : 0.2) << "scale " << scale << " phase " << phase;
                if (!tooMuch) {
                    EXPECT_LT(worst, 24) << "scale " << scale << " phase " << phase;
                }
            }
        }
    }
    EXPECT_GE(renderer.staticRedraws(), 2u);
    renderer.release(*vg);
}

TEST_F(OverviewFrame, BrowserLayerLooksLikeDirectDrawingAndFollowsHoverAndScroll)
{
    zavtest::Spectra s;
    zavui::OverviewRenderer renderer;
    auto direct = tvui::createCairoCanvas();
    const int directFont = zavtest::loadFont(*direct);
    zavui::PopupState popups;
    popups.open = zavui::PopupKind::Browser;
    popups.browserRows = zavtest::browserRows();
    struct Step {
        float scroll;
        int hover;
        int current;
    };
    // The same browser twice (the layer kept), then hover, scroll and the current preset changed.
    for (float scale : {1.0f, 2.0f}) {
        for (const Step& step : {Step{0, 3, 0}, Step{0, 3, 0}, Step{0, 5, 0}, Step{160, 5, 0}, Step{160, 5, 12}}) {
            ZavDrawState ds = zavtest::sixBandScene(s, step.scroll * 0.01f);
            popups.browserScroll = step.scroll;
            popups.browserHover = step.hover;
            ds.presetIndex = step.current;
            zavui::fillPopupFields(ds, popups, 0.0);
            double mean = 0;
            int worst = 0;
            layeredAgainstDirect(*vg, renderer, font, *direct, directFont, ds, scale, mean, worst);
            EXPECT_LT(mean, 0.2) << "scale " << scale << " scroll " << step.scroll << " hover " << step.hover;
            EXPECT_LT(worst, 24) << "scale " << scale << " scroll " << step.scroll << " hover " << step.hover;
        }
    }
    renderer.release(*vg);
}

TEST_F(OverviewFrame, ScaleAnimationStretchesTheStaticLayerAndRedrawsItOnceSettled)
{
    zavtest::Spectra s;
    const ZavDrawState ds = zavtest::sixBandScene(s, 0.5f);
    zavui::OverviewRenderer renderer;
    zavui::Particles none(1);
    auto frame = [&](float ratio, bool settled) {
        vg->beginFrame(1050, 640, ratio);
        renderer.drawOverview(*vg, font, -1, ds, ratio, none, false, settled);
        vg->endFrame();
    };
    frame(1.0f, true);
    EXPECT_EQ(renderer.staticRedraws(), 1u);
    for (float ratio : {1.2f, 1.36f, 1.49f})  // moving towards 2
        frame(ratio, false);
    EXPECT_EQ(renderer.staticRedraws(), 1u);
    // The stretched layer still shows the first band's region, below its curtain and curves.
    const tvui::Color c = zavui::bandColor(0);
    Rgb want = over(over(background(480), 10, 10, 18, 192), int(c.r * 255), int(c.g * 255), int(c.b * 255), 16);
    EXPECT_TRUE(near(at(vg->frame(), 40.5f, 480.5f, 1.49f), want, 5));
    frame(2.0f, true);
    EXPECT_EQ(renderer.staticRedraws(), 2u);
    frame(2.0f, true);
    EXPECT_EQ(renderer.staticRedraws(), 2u);
    renderer.release(*vg);
}

TEST(Particles, SpawnOnARiseOfGainReductionAndFade)
{
    zavui::Particles p(1);
    EXPECT_EQ(p.step(true, 0.0f, 195), 0);
    EXPECT_EQ(p.step(true, 1.0f, 195), 3);    // a 1 dB rise
    for (const auto& q : p.all())
        if (q.life > 0) {
            EXPECT_LT(q.y, 195.0f);               // spawned at 195, one step upwards
            EXPECT_GE(q.x, 16 + 1018 * 0.1f - 1.5f);
            EXPECT_LE(q.x, 16 + 1018 * 0.9f + 1.5f);
        }
    EXPECT_EQ(p.step(true, 1.0f, 195), 0);    // steady
    EXPECT_EQ(p.step(true, 5.0f, 195), 8);    // capped at 8
    EXPECT_EQ(p.step(true, 5.45f, 195), 1);   // 0.45 dB
    EXPECT_EQ(p.liveCount(), 12);
    for (int i = 0; i < 40; ++i)
        p.step(true, 5.45f, 195);
    EXPECT_EQ(p.liveCount(), 0);              // life falls by 0.025 a frame
    p.step(true, 30.0f, 195);
    EXPECT_EQ(p.step(false, 30.0f, 195), 0);
    EXPECT_EQ(p.liveCount(), 0);
    for (int i = 0; i < 20; ++i)
        p.step(true, float(i) * 5.0f, 195);
    EXPECT_EQ(p.liveCount(), zavui::Particles::kCount);  // never more than 48
}

TEST_F(OverviewFrame, ZoomedHeaderNamesTheBandAndItsRange)
{
    ZavDrawState ds;
    ds.numBands = 1;
    char text[32];
    zavui::bandRangeText(ds, 0, text, sizeof text);
    EXPECT_STREQ(text, "20 - 20.0k");
    ds.numBands = 3;
    zavui::bandRangeText(ds, 1, text, sizeof text);
    EXPECT_STREQ(text, "80 - 250");
    zavui::bandRangeText(ds, 2, text, sizeof text);
    EXPECT_STREQ(text, "250 - 20.0k");
    EXPECT_EQ(zavui::zoomTooltip(61, true), zavui::zoomTooltip(60, false));
    EXPECT_EQ(zavui::zoomTooltip(60, true), nullptr);

    vg->beginFrame(1050, 640, 1);
    zavui::drawZoomHeader(*vg, font, -1, ds, 1);
    vg->endFrame();
    const Rgba back = at(vg->frame(), 975, 20);  // the back button, idle
    EXPECT_TRUE(tvtest::near(back, Rgba{38, 38, 53, 255}, 4));
}

} // namespace
