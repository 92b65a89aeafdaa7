/*
 * Checks the multiband parameter table kParamTable. One test pins chosen indices to fixed display
 * names, kinds, defaults and ranges. Another checks every row for a sound range, a matching band
 * and a unique display name. A third checks that every band block repeats band 0's rows. Together
 * they fix the layout: global rows, six blocks of band rows, then the remaining global and link
 * rows, 163 rows in all.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "multiband/core/MultiBandParams.h"

using namespace zavcore;

namespace {
// The name is written into buf and turned into a std::string while buf is still in scope.
std::string Name(int idx) {
    char buf[64];
    return ParamDisplayName(idx, buf, sizeof buf);
}
} // namespace

TEST(MultiBandParamTable, IndicesAndNamesAreFixed) {
    struct Case { int idx; const char* name; ParamKind kind; double def, lo, hi; };
    // The indices show the layout. Rows 0–8 are global, and band blocks of 24 rows start at 9: B2
    // Type is 33 = 9 + 24 and B6 Type is 129 = 9 + 5·24. The last band row is B6 Comp at 152,
    // followed by globals at 153–156 and link rows at 157–162.
    const Case cases[] = {
        {0, "Bypass", ParamKind::kBool, 0, 0, 1},
        {1, "Bands", ParamKind::kInt, 1, 1, 6},
        {2, "Display", ParamKind::kEnum, 0, 0, 3},
        {3, "Balance Avg", ParamKind::kDouble, 300, 50, 2000},
        {4, "Crossover 1", ParamKind::kDouble, 80, 20, 20000},
        {8, "Crossover 5", ParamKind::kDouble, 10000, 20, 20000},
        {9, "B1 Type", ParamKind::kEnum, 0, 0, 7},
        {33, "B2 Type", ParamKind::kEnum, 0, 0, 7},
        {129, "B6 Type", ParamKind::kEnum, 0, 0, 7},
        {152, "B6 Comp", ParamKind::kBool, 1, 0, 1},
        {BandParamIndex(2, kBandAttack), "B3 Attack", ParamKind::kDouble, 10, 0.1, 100},
        {BandParamIndex(3, kBandHPFreq), "B4 HP Freq", ParamKind::kDouble, 20, 20, 2000},
        {BandParamIndex(4, kBandMidSide), "B5 M/S", ParamKind::kBool, 0, 0, 1},
        {153, "Auto Makeup", ParamKind::kBool, 0, 0, 1},
        {154, "Mix/Master", ParamKind::kBool, 0, 0, 1},
        {155, "Mid/Side", ParamKind::kBool, 0, 0, 1},
        {156, "Output", ParamKind::kDouble, 0, -24, 24},
        {157, "B1 Wet/Dry Link", ParamKind::kBool, 0, 0, 1},
        {162, "B6 Wet/Dry Link", ParamKind::kBool, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.idx);
        // The table is indexed directly, so every case index must be inside the table.
        const ParamRow& row = kParamTable[static_cast<std::size_t>(c.idx)];
        EXPECT_EQ(Name(c.idx), c.name);
        EXPECT_EQ(row.kind, c.kind);
        EXPECT_DOUBLE_EQ(row.defaultValue, c.def);
        EXPECT_DOUBLE_EQ(row.minValue, c.lo);
        EXPECT_DOUBLE_EQ(row.maxValue, c.hi);
    }
}

TEST(MultiBandParamTable, EveryRowIsDeclaredOnceWithAUniqueName) {
    std::set<std::string> names;
    for (int i = 0; i < kNumMultiBandParams; ++i) {
        const ParamRow& row = kParamTable[static_cast<std::size_t>(i)];
        ASSERT_NE(row.name, nullptr) << i;
        EXPECT_LT(row.minValue, row.maxValue) << i;
        EXPECT_GE(row.defaultValue, row.minValue) << i;
        EXPECT_LE(row.defaultValue, row.maxValue) << i;
        EXPECT_EQ(row.band, BandOfIndex(i)) << i;
        if (row.kind == ParamKind::kEnum) {
            // Enum values run from 0 to the maximum, so a Type row with range 0–7 needs 8 texts.
            EXPECT_EQ(row.numEnumTexts, int(row.maxValue) + 1) << i;
        }
        EXPECT_TRUE(names.insert(Name(i)).second) << Name(i);
    }
    // 163 = 9 global rows + 6·24 band rows + 4 globals + 6 link rows.
    EXPECT_EQ(names.size(), 163u);
    // Only the two display settings are hidden from automation.
    for (int i = 0; i < kNumMultiBandParams; ++i)
        EXPECT_EQ(kParamTable[static_cast<std::size_t>(i)].flags != 0, i == kGlobalDisplayMode || i == kGlobalBalanceAvg);
}

TEST(MultiBandParamTable, BandBlocksRepeatTheSameRows) {
    for (int b = 1; b < kNumBands; ++b)
        for (int k = 0; k < kNumBandParams; ++k) {
            const ParamRow& a = kParamTable[static_cast<std::size_t>(BandParamIndex(0, k))];
            const ParamRow& r = kParamTable[static_cast<std::size_t>(BandParamIndex(b, k))];
            // The raw name is the same in every band, yet the earlier test finds every display
            // name unique. So ParamDisplayName must add the band, as in "B3 Attack".
            EXPECT_STREQ(a.name, r.name);
            EXPECT_EQ(a.route, r.route);
            EXPECT_EQ(a.shape, r.shape);
            EXPECT_DOUBLE_EQ(a.step, r.step);
        }
    // Attack and Release are the only exponential rows.
    for (int i = 0; i < kNumMultiBandParams; ++i) {
        const bool exp = kParamTable[static_cast<std::size_t>(i)].shape == ParamShape::kExp;
        // Global rows get −1, so they never match Attack or Release and must not be exponential.
        const int k = BandOfIndex(i) >= 0 ? OffsetOfIndex(i) : -1;
        EXPECT_EQ(exp, k == kBandAttack || k == kBandRelease) << i;
    }
}
