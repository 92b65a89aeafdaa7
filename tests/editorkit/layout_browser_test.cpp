// The kit's layout cell pattern (topmost first, presence, circles by their radius) and the preset
// browser's rows (row under a point, the delete mark, the scroll kept within the content).
#include <gtest/gtest.h>

#include "editorkit/LayoutCell.h"
#include "editorkit/PresetBrowser.h"

#include <array>
#include <vector>

namespace {

using namespace tvkit;

enum class Rule : std::uint8_t { Always, WhenOn };
using TestCell = Cell<Rule>;

constexpr std::array<TestCell, 3> kCells = {{
    {1, {10, 10, 20, 10}, Shape::Rect, -1, Rule::WhenOn, 1},  // a small control over the big one
    {2, {0, 0, 100, 100}, Shape::Rect, -1, Rule::Always, 1},
    {3, {200, 0, 20, 20}, Shape::Circle, -1, Rule::Always, 1},
}};

TEST(LayoutCells, TheTopmostPresentCellWins)
{
    struct Case {
        bool on;
        float x, y;
        int id;
    };
    const Case cases[] = {
        {true, 15, 15, 1},   {false, 15, 15, 2},  // an absent cell is not hit: the one below it is
        {true, 30, 20, 1},                        // edges included
        {true, 50, 50, 2},   {true, 100, 100, 2}, {true, 100.5f, 50, -1},
        {true, 210, 10, 3},  {true, 201, 1, -1},  // a circle by its radius, not its square
    };
    for (const Case& c : cases) {
        const TestCell* hit = HitTopmost(
            kCells, c.x, c.y, [&](const TestCell& cell) { return cell.when == Rule::Always || c.on; },
            [](const TestCell& cell) { return cell.r; });
        EXPECT_EQ(hit ? hit->id : -1, c.id) << c.x << "," << c.y << " on=" << c.on;
    }
}

class BrowserRows : public ::testing::Test {
protected:
    // A panel at 100, 50, 200 wide, at most 100 high, delete marks from x 280.
    const BrowserGeometry g{100, 50, 200, 100, 16, 20, 2, 280};
    std::vector<BrowserRow> rows;

    void SetUp() override
    {
        rows.push_back({"Factory", true, -1, true});
        for (int i = 0; i < 3; ++i)
            rows.push_back({"F", false, i, true});
        rows.push_back({"User", true, -1, true});
        for (int i = 3; i < 6; ++i)
            rows.push_back({"U", false, i, false});
    }
};

TEST_F(BrowserRows, RowsUnderAPointSkipHeadingsAndFindTheDeleteMark)
{
    // Content: 4 + 2 x 16 + 6 x 20 = 156; shown 100.
    EXPECT_FLOAT_EQ(BrowserContentHeight(g, rows), 156);
    EXPECT_FLOAT_EQ(BrowserShownHeight(g, BrowserContentHeight(g, rows)), 100);
    struct Case {
        float scroll, x, y;
        int row;
        bool onDelete;
    };
    const Case cases[] = {
        {0, 150, 60, -1, false},    // the first heading (y 52..68)
        {0, 150, 70, 1, false},     // the first preset row (y 68..88)
        {0, 290, 70, 1, false},     // factory rows have no delete mark
        {0, 150, 151, -1, false},   // below the shown panel
        {56, 150, 140, 7, false},   // scrolled: the last user row (y 134 - 0 .. 154 shown to 150)
        {56, 285, 140, 7, true},
        {0, 99, 70, -1, false},     // left of the panel
    };
    for (const Case& c : cases) {
        bool onDelete = false;
        EXPECT_EQ(BrowserRowAt(g, rows, c.scroll, c.x, c.y, &onDelete), c.row) << c.y << " scroll " << c.scroll;
        EXPECT_EQ(onDelete, c.onDelete) << c.y;
    }
}

TEST_F(BrowserRows, WheelScrollStaysWithinTheContent)
{
    EXPECT_FLOAT_EQ(BrowserScrolled(g, rows, 0, 1), 0);     // up at the top
    EXPECT_FLOAT_EQ(BrowserScrolled(g, rows, 0, -2), 40);
    EXPECT_FLOAT_EQ(BrowserScrolled(g, rows, 40, -10), 56);  // never past the last row
    rows.resize(3);
    EXPECT_FLOAT_EQ(BrowserScrolled(g, rows, 0, -3), 0);     // content shorter than the panel
}

} // namespace
