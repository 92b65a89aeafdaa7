// The editor's scale, centring and size rules, without a window.
#include <gtest/gtest.h>

#include "singleband/editor/SingleBandEditor.h"

namespace {

using namespace joxui;

// Each case expects the smaller of w / 920 and h / 580, held within 0.5 and 4: 1840 x 580 gives
// min(2, 1) = 1, 1380 x 870 gives 1.5, 200 x 100 and 0 x 0 fall to the 0.5 floor, and 9000 x 9000
// stops at 4.
TEST(EditorScale, FitsTheCanvasWithinHalfToFourTimes)
{
    struct Case {
        float w, h, scale;
    };
    const Case cases[] = {
        {920, 580, 1.0f},   {1840, 1160, 2.0f}, {1840, 580, 1.0f},  {920, 1160, 1.0f}, {460, 580, 0.5f},
        {200, 100, 0.5f},   {0, 0, 0.5f},       {3680, 2320, 4.0f}, {9000, 9000, 4.0f}, {1380, 870, 1.5f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(FitScale(c.w, c.h), c.scale) << c.w << " x " << c.h;
}

TEST(EditorScale, ApproachesTheTargetByAFifthAndSnaps)
{
    // Each call closes a fifth of the gap: 1 + (2 - 1) / 5 = 1.2 and 2 - (2 - 1) / 5 = 1.8.
    EXPECT_FLOAT_EQ(StepScale(1.0f, 2.0f), 1.2f);
    EXPECT_FLOAT_EQ(StepScale(2.0f, 1.0f), 1.8f);
    // The step alone gives 1.0002, which is 0.0008 short of the target, so the result snaps to
    // 1.001.
    EXPECT_FLOAT_EQ(StepScale(1.0f, 1.001f), 1.001f);  // closer than 0.001 after the step
    float s = 0.5f;
    int frames = 0;
    // The gap shrinks to four fifths each frame, so 3.5 drops under 0.001 within a few dozen
    // frames; the 100-frame bound turns a scale that never snaps into a failed check rather than a
    // hang.
    while (s != 4.0f && frames < 100) {
        s = StepScale(s, 4.0f);
        ++frames;
    }
    EXPECT_EQ(s, 4.0f);
    EXPECT_LT(frames, 100);
}

TEST(EditorScale, CentresTheCanvasInTheView)
{
    struct Case {
        float w, h, scale, x, y;
    };
    const Case cases[] = {
        {920, 580, 1.0f, 0, 0},      {1840, 1160, 2.0f, 0, 0}, {460, 580, 0.5f, 0, 290},
        {1840, 580, 1.0f, 460, 0},   {200, 100, 0.5f, -260, -190},
    };
    for (const Case& c : cases) {
        float offset[2] = {};
        CentreOffset(c.w, c.h, c.scale, offset);
        EXPECT_FLOAT_EQ(offset[0], c.x) << c.w << " x " << c.h;
        EXPECT_FLOAT_EQ(offset[1], c.y) << c.w << " x " << c.h;
    }
}

TEST(EditorScale, StoresTheWindowSizeOnlyOutsideGripDragsAndCubaseOrNuendo)
{
    struct Case {
        int w, h;
        bool resizing;
        iplug::EHost host;
        bool stores;
    };
    const Case cases[] = {
        {1000, 630, false, iplug::kHostReaper, true},  {1000, 630, false, iplug::kHostUnknown, true},
        {1000, 0, false, iplug::kHostReaper, false},   {0, 630, false, iplug::kHostReaper, false},
        {1000, 630, true, iplug::kHostReaper, false},  {1000, 630, false, iplug::kHostCubase, false},
        {1000, 630, false, iplug::kHostNuendo, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StoresEditorSize(c.w, c.h, c.resizing, c.host), c.stores)
            << c.w << " x " << c.h << " resizing " << c.resizing << " host " << c.host;
}

TEST(EditorScale, OpensAtTheStoredSizeOrTheCanvasSize)
{
    struct Case {
        int w, h, openW, openH;
    };
    // A stored size with either side zero or negative opens at the 920 x 580 canvas size instead.
    const Case cases[] = {{1000, 630, 1000, 630}, {0, 0, 920, 580}, {1000, 0, 920, 580}, {-1, 630, 920, 580}};
    for (const Case& c : cases) {
        int w = c.w, h = c.h;
        InitialEditorSize(w, h);
        EXPECT_EQ(w, c.openW);
        EXPECT_EQ(h, c.openH);
    }
}

} // namespace
