#include <gtest/gtest.h>

#include <vector>

#include "multiband/core/BandAligner.h"

using zavcore::BandAligner;

TEST(BandAligner, ImpulseCentresAt20p5SamplesAcrossBlocks) {
    BandAligner a;
    std::vector<float> x(64, 0.0f);
    x[0] = 1.0f;
    a.process(x.data(), 7, 0);  // two blocks give the same result as one
    a.process(x.data() + 7, 57, 0);
    const struct { int i; float v; } taps[] = {{20, 0.62909f}, {21, 0.62909f}, {19, -0.19057f}, {22, -0.19057f},
                                               {18, 0.09419f}, {23, 0.09419f}, {0, 0.0f},       {42, 0.0f}};
    for (auto t : taps) EXPECT_NEAR(x[static_cast<std::size_t>(t.i)], t.v, 1e-4f) << t.i;
    // Channel 1 has its own history; reset clears both.
    std::vector<float> y(64, 0.0f);
    a.process(y.data(), 64, 1);
    for (float v : y) EXPECT_EQ(v, 0.0f);
    std::vector<float> dc(400, 1.0f);
    a.reset();
    a.process(dc.data(), 400, 0);
    EXPECT_EQ(dc[0], 0.0f);
    EXPECT_NEAR(dc[399], 1.0f, 1e-4f);
}
