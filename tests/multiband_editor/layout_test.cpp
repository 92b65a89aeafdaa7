// Layout maths of the multiband editor: frequency and level scales, band regions, strip cells,
// meters, curtains, and the fit of the canvas into small and large views.
#include "multiband/editor/OverviewLayout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace zavui;

TEST(OverviewLayout, FrequencyScaleMapsThreeDecadesAcrossTheGraphAndBack)
{
    EXPECT_FLOAT_EQ(freqToX(20.0f), 16.0f);
    EXPECT_NEAR(freqToX(20000.0f), 1034.0f, 1e-3);
    EXPECT_NEAR(freqToX(200.0f), 16.0f + 1018.0f / 3.0f, 1e-3);
    EXPECT_FLOAT_EQ(freqToX(5.0f), 16.0f);
    EXPECT_FLOAT_EQ(freqToX(30000.0f), 1034.0f);
    EXPECT_FLOAT_EQ(freqToX(std::nanf("")), 16.0f);
    for (float hz : {20.0f, 47.0f, 1000.0f, 3333.0f, 19999.0f})
        EXPECT_NEAR(xToFreq(freqToX(hz)) / hz, 1.0f, 1e-4) << hz;
    EXPECT_FLOAT_EQ(xToFreq(-50.0f), 20.0f);
    EXPECT_NEAR(xToFreq(2000.0f), 20000.0f, 1.0f);
}

TEST(OverviewLayout, OneLevelScaleForGridSpectraAndMeters)
{
    // -60 dB at the bottom, +6 dB at the top, so 0 dB sits 6/66 of the height below the top.
    EXPECT_FLOAT_EQ(levelToY(-60.0f), 524.0f);
    EXPECT_FLOAT_EQ(levelToY(6.0f), 54.0f);
    EXPECT_NEAR(levelToY(0.0f), 54.0f + 470.0f * 6.0f / 66.0f, 1e-3);
    EXPECT_NEAR(levelToY(-12.0f), 54.0f + 470.0f * 18.0f / 66.0f, 1e-3);
    EXPECT_FLOAT_EQ(levelToY(-80.0f), 524.0f);  // drawn at the floor
    EXPECT_FLOAT_EQ(levelToY(10.0f), 54.0f);    // drawn at the top edge
    // Meters: 0 dBFS fills 60/66 of the bar in red; +6 dBFS fills it; the floor draws nothing.
    EXPECT_NEAR(meterHeight(1.0f), 462.0f * 60.0f / 66.0f, 1e-2);
    EXPECT_FLOAT_EQ(meterHeight(std::pow(10.0f, 6.5f / 20.0f)), 462.0f);
    EXPECT_FLOAT_EQ(meterHeight(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(meterHeight(0.001f), 0.0f);  // -60 dB
    const tvui::Color red = meterColour(1.0f);
    EXPECT_EQ(int(red.r * 255 + 0.5f), 255);
    EXPECT_EQ(int(red.g * 255 + 0.5f), 51);
    EXPECT_EQ(int(meterColour(0.1f).g * 255 + 0.5f), 204);  // -20 dB: yellow band
    EXPECT_EQ(int(meterColour(0.01f).r * 255 + 0.5f), 0);   // -40 dB: green
}

TEST(OverviewLayout, DisplayBinsSitAtTheirCentreFrequencyForEveryCurve)
{
    // 256 logarithmic bins over 20 Hz..20 kHz: bin centres on the frequency scale, the first and
    // last half a bin inside the graph.
    EXPECT_NEAR(binToX(0, 256, 20000.0f), 16.0f + 1018.0f * 0.5f / 256.0f, 1e-3);
    EXPECT_NEAR(binToX(255, 256, 20000.0f), 1034.0f - 1018.0f * 0.5f / 256.0f, 1e-2);
    // At 32 kHz the bins end at 16 kHz: bin k's centre is at its frequency.
    const float top = 16000.0f;
    const float centre = 20.0f * std::pow(top / 20.0f, 100.5f / 256.0f);
    EXPECT_NEAR(binToX(100, 256, top), freqToX(centre), 1e-3);
    EXPECT_LT(binToX(255, 256, top), freqToX(16000.0f));
}

TEST(OverviewLayout, BandRegionsAndStripCellsFollowTheCrossovers)
{
    const float xo[5] = {80, 250, 1000, 4000, 10000};
    float x0 = 0, x1 = 0;
    bandEdges(0, 1, xo, x0, x1);
    EXPECT_FLOAT_EQ(x0, 16.0f);
    EXPECT_FLOAT_EQ(x1, 1034.0f);
    bandEdges(2, 4, xo, x0, x1);
    EXPECT_FLOAT_EQ(x0, freqToX(250.0f));
    EXPECT_FLOAT_EQ(x1, freqToX(1000.0f));
    bandEdges(3, 4, xo, x0, x1);  // the last active band ends at the graph's end
    EXPECT_FLOAT_EQ(x1, 1034.0f);

    const StripCell single = stripCell(0, 1, xo);
    EXPECT_FLOAT_EQ(single.x, 18.0f);
    EXPECT_FLOAT_EQ(single.w, 1014.0f);
    EXPECT_FLOAT_EQ(single.y, 528.0f);
    EXPECT_FLOAT_EQ(single.h, 76.0f);
    EXPECT_FLOAT_EQ(single.cx, 525.0f);
    const Rect mute = stripButton(single, 0), solo = stripButton(single, 1), bypass = stripButton(single, 2);
    EXPECT_FLOAT_EQ(mute.x, 489.0f);
    EXPECT_FLOAT_EQ(solo.x, 514.0f);
    EXPECT_FLOAT_EQ(bypass.x, 539.0f);
    EXPECT_FLOAT_EQ(mute.y, 584.0f);
    EXPECT_FLOAT_EQ(mute.w, 22.0f);

    // Bands wide enough: each cell 2 units in from its band's edges.
    for (int b = 0; b < 4; ++b) {
        bandEdges(b, 4, xo, x0, x1);
        const StripCell c = stripCell(b, 4, xo);
        EXPECT_FLOAT_EQ(c.x, x0 + 2.0f) << b;
        EXPECT_FLOAT_EQ(c.w, x1 - x0 - 4.0f) << b;
    }
    // A band narrower than a cell pushes its neighbours aside: no cell narrower than the minimum,
    // none over the next.
    const float close[5] = {1000, 1010, 4000, 8000, 12000};
    const StripCell squeezed = stripCell(1, 6, close), next = stripCell(2, 6, close);
    EXPECT_FLOAT_EQ(squeezed.w, kStripCellMinW);
    EXPECT_FLOAT_EQ(squeezed.x, freqToX(1000.0f) + 2.0f);
    EXPECT_GE(next.x, squeezed.x + squeezed.w);
}

TEST(OverviewLayout, CrossoverLabelBoxesSitOnTheirLinesAndNeverOverlap)
{
    struct Case {
        float hz[5];
        int count;
    };
    const Case cases[] = {
        {{80, 250, 1000, 4000, 10000}, 5},          // far apart: each centred on its line
        {{80, 88, 96.8f, 106.5f, 117.2f}, 5},       // 1.1x apart, low
        {{15000, 16500, 18150, 19965, 20000}, 5},   // 1.1x apart against the top end
        {{10, 11, 30000, 40000, 50000}, 5},         // outside the audio range: pinned at the ends
        {{1000, 1100, 0, 0, 0}, 2},
    };
    for (const Case& c : cases) {
        float left[5];
        crossoverLabelBoxes(c.hz, c.count, left);
        for (int m = 0; m < c.count; ++m) {
            EXPECT_GE(left[m], kGraph.x - kCrossoverLabelW / 2) << c.hz[0] << " box " << m;
            EXPECT_LE(left[m] + kCrossoverLabelW, kGraph.right() + kCrossoverLabelW / 2) << c.hz[0] << " box " << m;
            if (m > 0) {
                EXPECT_GT(left[m], left[m - 1] + kCrossoverLabelW) << c.hz[0] << " box " << m;
            }
        }
    }
    float left[5];
    crossoverLabelBoxes(cases[0].hz, 5, left);
    for (int m = 0; m < 5; ++m)
        EXPECT_FLOAT_EQ(left[m] + kCrossoverLabelW / 2, freqToX(cases[0].hz[m]));
}

TEST(OverviewLayout, CurtainsGrowWithTheSquareRootOfGainReduction)
{
    EXPECT_FLOAT_EQ(curtainDepth(0.05f), 0.0f);
    EXPECT_NEAR(curtainDepth(0.1f), 470.0f * std::sqrt(0.1f / 30.0f), 1e-3);
    EXPECT_NEAR(curtainDepth(7.5f), 235.0f, 1e-3);
    EXPECT_FLOAT_EQ(curtainDepth(30.0f), 470.0f);
    EXPECT_FLOAT_EQ(curtainDepth(80.0f), 470.0f);
}

TEST(OverviewLayout, ScaleAndOffsetFitTheCanvasIntoSmallAndLargeViews)
{
    struct Case {
        float w, h, scale, ox, oy;
    };
    const Case cases[] = {
        {1050, 640, 1.0f, 0, 0},
        {2100, 1280, 2.0f, 0, 0},
        {300, 200, 0.5f, (600 - 1050) / 2.0f, (400 - 640) / 2.0f},
        {8000, 8000, 4.0f, (2000 - 1050) / 2.0f, (2000 - 640) / 2.0f},
        {2100, 640, 1.0f, 525.0f, 0},
    };
    for (const Case& c : cases) {
        const float s = fitScale(c.w, c.h);
        float offset[2];
        centreOffset(c.w, c.h, s, offset);
        EXPECT_FLOAT_EQ(s, c.scale) << c.w << " x " << c.h;
        EXPECT_FLOAT_EQ(offset[0], c.ox) << c.w << " x " << c.h;
        EXPECT_FLOAT_EQ(offset[1], c.oy) << c.w << " x " << c.h;
    }
}

TEST(OverviewLayout, BottomBarsOfBothEditions)
{
    const BottomLayout& sharing = bottomLayout(true);
    ASSERT_EQ(sharing.count, 6);
    EXPECT_FLOAT_EQ(bottomSwitch(sharing, 0).x, 281.0f);
    EXPECT_EQ(sharing.ids[5], 14);  // Analyser last
    EXPECT_FLOAT_EQ(bottomSwitch(sharing, 5).right(), 281.0f + 340.0f + 60.0f);
    EXPECT_LE(bottomSwitch(sharing, 5).right(), sharing.trimX);
    const BottomLayout& plain = bottomLayout(false);
    ASSERT_EQ(plain.count, 4);
    EXPECT_FLOAT_EQ(bottomSwitch(plain, 0).x, 349.0f);
    EXPECT_FLOAT_EQ(plain.trimX, 621.0f);
    EXPECT_EQ(plain.trimId, 15);
    // The instance name ends before the maker name and inside the bottom bar.
    EXPECT_LE(kInstanceNameClip.right(), 985.0f);
    EXPECT_LE(kInstanceNameClip.bottom(), kBottomY + kBottomH);
}

} // namespace
