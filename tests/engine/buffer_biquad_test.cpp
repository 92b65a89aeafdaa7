/*
 * Tests the audio buffer's setSize bookkeeping and the biquad filter section. The buffer tests
 * check several things: shrinking keeps storage at its high-water mark, growing again inside that
 * storage returns the earlier samples, and dropping channels keeps them allocated. They also check
 * that every stored channel stays at least as long as the allocated length and that negative
 * counts clamp to zero. The filter tests cover default pass-through, the half-sample-rate design
 * case, DC behaviour of the high and low pass, the -3 dB cutoff and whether processBiquadPair
 * matches two single sections sample for sample.
 */
#include "engine/BiquadFilter.h"
#include "engine/TvAudioBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(TvAudioBuffer, GrowShrinkAndFastPathKeepSamples) {
    TvAudioBuffer b;
    // A fresh allocation must read as zeros. Each sample then gets a unique value c*1000+i
    // (channel 1, index 5 holds 1005), so a shifted or swapped channel shows up.
    b.setSize(2, 512, false, true, false);
    ASSERT_EQ(b.numChannels, 2);
    ASSERT_EQ(b.numSamples, 512);
    EXPECT_EQ(b.lengthPerChannel, 512);
    EXPECT_EQ(b.allocatedChannels, 2);
    EXPECT_EQ(b.allocatedSamples, 512);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i) {
            ASSERT_EQ(b.channelPtrs[c][i], 0.0f);
            b.channelPtrs[c][i] = static_cast<float>(c * 1000 + i);
        }

    // Shrinking to 256 lowers numSamples only. lengthPerChannel stays 512, which is why regrowing
    // to 512 on the next call still finds the original values.
    b.setSize(2, 256, false, false, true);
    EXPECT_EQ(b.numSamples, 256);
    EXPECT_EQ(b.lengthPerChannel, 512);
    b.setSize(2, 512, false, false, true);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i) ASSERT_EQ(b.channelPtrs[c][i], static_cast<float>(c * 1000 + i));

    // The channel count falls to 1, but allocatedChannels stays 2. Samples 0..511 of channel 0
    // keep their values, and only the grown tail 512..599 is zero-filled.
    b.setSize(1, 600, false, true, true);  // resizing path
    EXPECT_EQ(b.allocatedChannels, 2);
    EXPECT_EQ(b.allocatedSamples, 600);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(b.channelPtrs[0][i], static_cast<float>(i));
    for (int i = 512; i < 600; ++i) ASSERT_EQ(b.channelPtrs[0][i], 0.0f);
}

TEST(TvAudioBuffer, EveryAllocatedChannelKeepsAllocatedLength) {
    // A resize that grows only channel 0 must not leave channel 1 shorter than the
    // high-water mark, or the following fast-path call would overrun it.
    TvAudioBuffer b;
    b.setSize(2, 64, false, true, false);
    b.setSize(1, 1000, false, true, true);
    b.setSize(2, 1000, false, true, true);  // fast path
    ASSERT_EQ(b.numChannels, 2);
    // This checks every stored vector, not only the channels in use, against the 1000-sample
    // high-water mark.
    for (auto& ch : b.channels) EXPECT_GE(ch.size(), 1000u);
    for (int i = 0; i < 1000; ++i) b.channelPtrs[1][i] = 1.0f;  // ASan catches an overrun
}

TEST(TvAudioBuffer, NegativeCountsAreZero) {
    TvAudioBuffer b;
    // Both counts clamp to zero, and no channel pointers are produced.
    b.setSize(-3, -5, false, true, false);
    EXPECT_EQ(b.numChannels, 0);
    EXPECT_EQ(b.numSamples, 0);
    EXPECT_TRUE(b.channelPtrs.empty());
}

TEST(BiquadFilter, DefaultPassesAndDesignLimits) {
    BiquadFilter f;
    // Exact equality holds because a default-constructed section leaves every input unchanged.
    for (float x : {0.0f, 1.0f, -0.5f, 3.25f}) EXPECT_EQ(f.processSample(x), x);
    f.sampleRate = 48000.0;
    // 24000 Hz is exactly half of 48000. The design then leaves b0 at 1 and a1 at 0.
    f.frequency = 24000.0f;
    f.design();
    EXPECT_EQ(f.b0, 1.0f);
    EXPECT_EQ(f.a1, 0.0f);
}

TEST(BiquadFilter, HighPassRemovesDcLowPassKeepsIt) {
    BiquadFilter hp;
    hp.sampleRate = 44100.0;
    // Type 1 is the high pass and type 0 the low pass, as the DC results below show.
    hp.type = 1;
    hp.frequency = 20.0f;
    hp.design();
    float y = 1.0f;
    // After one second of constant input, the high pass output has decayed below 1e-3. The low
    // pass below settles at unity within 1e-4.
    for (int i = 0; i < 44100; ++i) y = hp.processSample(1.0f);
    EXPECT_LT(std::fabs(y), 1e-3f);

    BiquadFilter lp;
    lp.sampleRate = 44100.0;
    lp.type = 0;
    lp.frequency = 1000.0f;
    lp.design();
    for (int i = 0; i < 44100; ++i) y = lp.processSample(1.0f);
    EXPECT_NEAR(y, 1.0f, 1e-4f);
}

TEST(BiquadFilter, ButterworthMinus3dbAtCutoff) {
    for (int type : {0, 1}) {
        BiquadFilter f;
        f.sampleRate = 48000.0;
        f.type = type;
        f.frequency = 1000.0f;
        f.design();
        double peak = 0.0;
        for (int i = 0; i < 48000; ++i) {
            // The 1 kHz sine sits on the cutoff. The peak is taken only after sample 24000, so the
            // start-up transient is excluded.
            const float y = f.processSample(static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * i / 48000.0)));
            if (i > 24000) peak = std::max(peak, static_cast<double>(std::fabs(y)));
        }
        // -3.01 dB is 20 log10(1/sqrt 2), the Butterworth gain at cutoff, and both types must
        // reach it within 0.05 dB.
        EXPECT_NEAR(20.0 * std::log10(peak), -3.01, 0.05) << "type " << type;
    }
}

// Two sections run side by side give exactly what each gives alone, histories included
// (different designs, so a swapped coefficient or state lane shows).
TEST(BiquadFilter, PairMatchesTwoSingleSections) {
    BiquadFilter a, b;
    a.sampleRate = b.sampleRate = 48000.0;
    a.type = 1;
    a.frequency = 120.0f;
    b.type = 0;
    b.frequency = 3000.0f;
    a.design();
    b.design();
    // These copies are taken after design and before any processing, so they start from the same
    // coefficients and zero histories as a and b.
    BiquadFilter refA = a, refB = b;
    std::vector<float> inA(301), inB(301), outA(301), outB(301);
    for (int i = 0; i < 301; ++i) {
        // A 0.5 impulse is added on every 13th sample, so the high-pass history sees sharp steps
        // as well as the sine.
        inA[i] = static_cast<float>(std::sin(i * 0.07) + (i % 13 == 0 ? 0.5 : 0.0));
        inB[i] = static_cast<float>(std::cos(i * 0.91) * 0.3);
    }
    for (int pass = 0; pass < 2; ++pass) {  // the second pass starts from the carried histories
        processBiquadPair(a, b, inA.data(), inB.data(), outA.data(), outB.data(), 301);
        for (int i = 0; i < 301; ++i) {
            ASSERT_EQ(outA[i], refA.processSample(inA[i])) << pass << " " << i;
            ASSERT_EQ(outB[i], refB.processSample(inB[i])) << pass << " " << i;
        }
    }
    // Agreement of the final histories shows the pair writes back x1/x2/y1/y2 into each section's
    // own lanes.
    EXPECT_EQ(a.x1, refA.x1);
    EXPECT_EQ(a.y2, refA.y2);
    EXPECT_EQ(b.x2, refB.x2);
    EXPECT_EQ(b.y1, refB.y1);
}
