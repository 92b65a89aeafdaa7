/*
 * Tests BandAligner, which filters a buffer in place for one channel, with two flags that choose
 * its stages. With only the first flag set, an impulse comes out spread symmetrically around 20.5
 * samples. With only the second, it comes out as a pure 12-sample delay, and with both, around
 * 32.5. The tests check that each channel keeps its own history across block boundaries and that
 * reset clears it. They also check how stagesFor picks the two stages from a band's own delay and
 * its two flags.
 */
#include <gtest/gtest.h>

#include <vector>

#include "multiband/core/BandAligner.h"

using zavcore::BandAligner;

TEST(BandAligner, ImpulseCentresAt20p5SamplesAcrossBlocks) {
    BandAligner a;
    std::vector<float> x(64, 0.0f);
    x[0] = 1.0f;
    a.process(x.data(), 7, 0, true, false);  // two blocks give the same result as one
    a.process(x.data() + 7, 57, 0, true, false);
    // The taps come in equal pairs (20,21), (19,22), (18,23), which places the centre at 20.5.
    // Samples 0 and 42 stay zero on both sides.
    const struct { int i; float v; } taps[] = {{20, 0.62909f}, {21, 0.62909f}, {19, -0.19057f}, {22, -0.19057f},
                                               {18, 0.09419f}, {23, 0.09419f}, {0, 0.0f},       {42, 0.0f}};
    for (auto t : taps) EXPECT_NEAR(x[static_cast<std::size_t>(t.i)], t.v, 1e-4f) << t.i;
    // Channel 1 has its own history; reset clears both.
    std::vector<float> y(64, 0.0f);
    a.process(y.data(), 64, 1, true, false);
    for (float v : y) EXPECT_EQ(v, 0.0f);
    std::vector<float> dc(400, 1.0f);
    a.reset();
    a.process(dc.data(), 400, 0, true, false);
    // A constant input reaches the output only after the delay, so the first sample is 0. By
    // sample 399 it has settled to 1, so the taps add up to about 1.
    EXPECT_EQ(dc[0], 0.0f);
    EXPECT_NEAR(dc[399], 1.0f, 1e-4f);
}

// The plain stage delays by the master path's 12 samples; both stages together by 32.5,
// and the stage choice follows the delays of the other bands.
TEST(BandAligner, MasterDelayAndCombinedStages) {
    BandAligner a;
    std::vector<float> x(64, 0.0f);
    x[0] = 1.0f;
    a.process(x.data(), 5, 0, false, true);
    a.process(x.data() + 5, 59, 0, false, true);
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_EQ(x[i], i == 12 ? 1.0f : 0.0f) << i;

    a.reset();
    std::vector<float> y(80, 0.0f);
    y[0] = 1.0f;
    a.process(y.data(), 80, 0, true, true);
    // 32.5 = 20.5 + 12, so the equal pair of peaks moves from 20/21 to 32/33.
    EXPECT_NEAR(y[32], 0.62909f, 1e-4f);
    EXPECT_NEAR(y[33], 0.62909f, 1e-4f);

    struct Case { int own; bool tube, master, half, delay; };
    const Case cases[] = {{0, true, false, true, false},  {41, true, false, false, false}, {0, false, true, false, true},
                          {24, false, true, false, false}, {24, true, true, true, false},  {41, true, true, false, true},
                          {0, true, true, true, true},     {0, false, false, false, false}};
    for (const Case& c : cases) {
        bool half = false, delay = false;
        BandAligner::stagesFor(c.own, c.tube, c.master, half, delay);
        EXPECT_EQ(half, c.half) << c.own << c.tube << c.master;
        EXPECT_EQ(delay, c.delay) << c.own << c.tube << c.master;
    }
}
