// The resize grip's drag arithmetic that both editors' windows use: the scale follows the
// pointer within the limits, sizes round to the nearest pixel, and the host hears of a size only
// after more than 5 pixels of change, the drag going on from there.
#include <gtest/gtest.h>

#include "platform/TvEditorWindow.h"

namespace {

TEST(GripDrag, FollowsThePointerAndTellsTheHostInSteps)
{
    const tvui::EditorCanvasSpec spec{"Test", 920, 580, 0.5f, 4.0f};
    tvui::GripDrag drag(spec);
    drag.Begin(100, 1.0f);
    EXPECT_TRUE(drag.Active());
    struct Case {
        double px;
        int width, height;
        bool tell;
    };
    const Case cases[] = {
        {103, 923, 582, false},   // 3 pixels: not yet
        {110, 930, 586, true},    // 10 pixels: told, and the drag re-bases at 930 wide
        {112, 932, 588, false},   // 2 pixels past the new base
        {-5000, 460, 290, true},  // held at the smallest scale
        {9000, 3680, 2320, true}, // held at the largest
    };
    for (const Case& c : cases) {
        const tvui::GripDrag::Step s = drag.Move(c.px);
        EXPECT_EQ(s.width, c.width) << c.px;
        EXPECT_EQ(s.height, c.height) << c.px;
        EXPECT_EQ(s.tellHost, c.tell) << c.px;
    }
    // The end gives the size at the final scale, rounded to the nearest pixel.
    const tvui::GripDrag::Step end = drag.End(1.4999999f);
    EXPECT_FALSE(drag.Active());
    EXPECT_EQ(end.width, 1380);
    EXPECT_EQ(end.height, 870);
    EXPECT_TRUE(end.tellHost);
}

TEST(GripDrag, CanvasPixelsRoundToTheNearestAndNeverVanish)
{
    EXPECT_EQ(tvui::canvasPixels(1.4999999f, 920), 1380);
    EXPECT_EQ(tvui::canvasPixels(0.5f, 1050), 525);
    EXPECT_EQ(tvui::canvasPixels(0.0f, 920), 1);
}

} // namespace
