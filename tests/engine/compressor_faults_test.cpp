// Robustness of the compressor engine: non-finite input, oversize blocks, allocation-free
// processing, the caller's floating-point mode, stereo unlink and parameter changes from
// another thread.
#include "engine/Compressors.h"
#include "tests/engine/CompressorTestUtil.h"
#include "tests/support/AllocHook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

using comptest::Channels;

namespace {

struct PathCase {
    CompressorType type;
    bool master;
    float unlink;
    bool midSide;
    bool sidechain;
};

const PathCase kPaths[] = {
    {CompressorType::Optical, false, 0, false, false}, {CompressorType::VCA, false, 0, false, false},
    {CompressorType::FET, false, 0, false, false},     {CompressorType::Tube, false, 0, false, false},
    {CompressorType::Bus, false, 0, false, false},     {CompressorType::Digital, false, 0, false, false},
    {CompressorType::DBR, false, 0, false, false},     {CompressorType::FET, true, 0, false, false},
    {CompressorType::Tube, true, 0, false, false},     {CompressorType::VCA, false, 100, true, false},
    {CompressorType::Bus, true, 60, false, false},     {CompressorType::Optical, false, 0, false, true},
};

void configure(Compressors& c, const PathCase& k) {
    c.setCompressorType(k.type);
    c.setThreshold(-30.0f);
    c.setSaturation(40.0f);
    c.setHarmonics(30.0f);
    c.setMasterMode(k.master);
    c.setStereoUnlink(k.unlink);
    c.setMidSideMode(k.midSide);
    c.setUseSidechain(k.sidechain);
    c.setHighPassEnabled(true);
    c.setHighPassFrequency(80.0f);
    c.setDry(30.0f);
}

Channels stereoSine(int n, double sr = 48000.0) {
    return {comptest::sine(220.0, sr, n, 0.7f), comptest::sine(330.0, sr, n, 0.4f)};
}

}  // namespace

// A NaN or infinite sample (in the input or the key) may spoil its own block, but the next
// finite block comes out finite and the engine still compresses.
TEST(CompressorFaults, RecoversFromNonFiniteInputWithinOneBlock) {
    const float bad[] = {std::nanf(""), INFINITY, -INFINITY};
    for (const PathCase& k : kPaths)
        for (float b : bad) {
            Compressors c;
            configure(c, k);
            c.prepare(48000.0, 256);
            Channels in = stereoSine(256 * 8);
            Channels key = stereoSine(256 * 8);
            Channels& spoiled = k.sidechain ? key : in;
            spoiled[0][256 * 4 + 10] = b;
            spoiled[1][256 * 4 + 200] = b;
            const Channels out = comptest::run(c, in, 256, &key);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 256 * 5; i < 256 * 8; ++i)
                    ASSERT_TRUE(std::isfinite(out[ch][i]))
                        << "type " << static_cast<int>(k.type) << " master " << k.master << " bad " << b << " at " << i;
            EXPECT_TRUE(std::isfinite(c.getGainReductionDb()));
            EXPECT_GT(c.getGainReductionDb(), 1.0f) << static_cast<int>(k.type);
        }
}

// Blocks longer than the prepared size are processed in chunks: no write out of bounds
// (ASan), and the result is that of prepared-size blocks. Master mode keeps working for
// blocks beyond its 4096-sample work buffers.
TEST(CompressorFaults, OversizeBlocksAreProcessedInChunks) {
    struct Case {
        PathCase path;
        int prepared, block;
    };
    const Case cases[] = {
        {{CompressorType::VCA, false, 0, false, false}, 256, 1000},
        {{CompressorType::Tube, false, 50, false, false}, 100, 777},
        {{CompressorType::Optical, false, 0, false, true}, 64, 4096},
        {{CompressorType::FET, true, 0, false, false}, 8192, 8192},
        {{CompressorType::Tube, true, 100, true, false}, 512, 10000},
    };
    for (const Case& k : cases) {
        const Channels in = stereoSine(20000);
        const Channels key = stereoSine(20000);
        Channels out[2];
        for (int run = 0; run < 2; ++run) {
            Compressors c;
            configure(c, k.path);
            c.setSaturation(0.0f);  // the Tube amounts follow the per-block reduction
            c.setHarmonics(60.0f);
            c.setThreshold(0.0f);
            c.prepare(48000.0, k.prepared);
            out[run] = comptest::run(c, in, run == 0 ? std::min(k.prepared, 64) : k.block, &key);
        }
        EXPECT_LT(comptest::maxAbsDiff(out[0], out[1]), 1e-5) << "prepared " << k.prepared << " block " << k.block;
    }
}

TEST(CompressorFaults, ProcessDoesNotAllocateAfterPrepare) {
    ASSERT_TRUE(tvtest::allocationHookActive());
    for (const PathCase& k : kPaths) {
        Compressors c;
        configure(c, k);
        c.prepare(48000.0, 512);
        TvAudioBuffer buf, key;
        buf.setSize(2, 512, false, true, false);
        key.setSize(2, 2048, false, true, false);
        for (int i = 0; i < 512; ++i) buf.channelPtrs[0][i] = buf.channelPtrs[1][i] = 0.5f * std::sin(0.05f * i);
        TvAudioBuffer big;
        big.setSize(2, 2000, false, true, false);
        tvtest::AllocationCounter counter;
        for (int b = 0; b < 20; ++b) {
            c.setThreshold(-30.0f - static_cast<float>(b));
            c.setAttack(5.0f + static_cast<float>(b));
            c.setHighPassFrequency(60.0f + static_cast<float>(b));
            c.setCompressorType(b % 5 == 4 ? CompressorType::Bus : k.type);
            c.process(buf, &key);
        }
        c.process(big, &key);
        EXPECT_EQ(counter.count(), 0u) << "type " << static_cast<int>(k.type) << " master " << k.master;
    }
}

#if defined(__SSE__) || defined(__x86_64__)
// The engine works with flush-to-zero and denormals-are-zero on and leaves the caller's
// mode exactly as it found it.
TEST(CompressorFaults, KeepsCallersFloatingPointMode) {
    constexpr unsigned kFtz = 0x8000, kDaz = 0x0040;
    const unsigned saved = _mm_getcsr();
    Compressors c;
    c.setCompressorType(CompressorType::Digital);
    c.prepare(48000.0, 64);
    TvAudioBuffer buf;
    buf.setSize(1, 64, false, true, false);
    for (unsigned mode : {0u, kFtz, kDaz, kFtz | kDaz}) {
        const unsigned before = (saved & ~(kFtz | kDaz)) | mode;
        _mm_setcsr(before);
        for (int i = 0; i < 64; ++i) buf.channelPtrs[0][i] = 1e-39f;  // denormal
        c.process(buf, nullptr);
        const unsigned after = _mm_getcsr();
        _mm_setcsr(saved);
        EXPECT_EQ(after, before) << "mode " << mode;
        EXPECT_EQ(buf.channelPtrs[0][10], 0.0f) << "denormals were not flushed inside the block";
    }
}
#endif

// At unlink 100 % a channel below threshold is left alone while the other gets exactly the
// reduction it would get on its own, whatever the block size.
TEST(CompressorFaults, FullUnlinkSeparatesTheChannels) {
    const double sr = 48000.0;
    const int n = 48000;
    const Channels in{comptest::sine(200.0, sr, n, 0.9f), comptest::sine(310.0, sr, n, 0.01f)};
    const Channels leftOnly{in[0]};
    for (CompressorType t : {CompressorType::VCA, CompressorType::Digital, CompressorType::Bus, CompressorType::FET})
        for (int block : {32, 64, 512, 4096}) {
            Compressors stereo, mono;
            for (Compressors* c : {&stereo, &mono}) {
                c->setCompressorType(t);
                c->setCharacter(0.0f);
                c->setThreshold(-20.0f);
                c->setRatio(8.0f);
                c->prepare(sr, 4096);
            }
            stereo.setStereoUnlink(100.0f);
            const Channels out = comptest::run(stereo, in, block);
            const Channels ref = comptest::run(mono, leftOnly, block);
            double worstDb = 0.0;
            for (int i = 0; i < n; ++i)
                if (std::fabs(in[1][i]) > 1e-3f)
                    worstDb = std::min(worstDb, 20.0 * std::log10(std::fabs(out[1][i] / in[1][i])));
            EXPECT_GT(worstDb, -0.1) << "type " << static_cast<int>(t) << " block " << block;
            double diff = 0.0;
            for (int i = 0; i < n; ++i) diff = std::max(diff, static_cast<double>(std::fabs(out[0][i] - ref[0][i])));
            EXPECT_LT(diff, 1e-6) << "type " << static_cast<int>(t) << " block " << block;
            EXPECT_GT(mono.getGainReductionDb(), 6.0f);
        }
}

// Settings changed from another thread take effect between blocks, never within one: a mono
// signal stays mono while mid/side is switched on and off concurrently.
TEST(CompressorFaults, ConcurrentSetterNeverSplitsABlock) {
    Compressors c;
    c.setCompressorType(CompressorType::VCA);
    c.setThreshold(-30.0f);
    c.prepare(48000.0, 64);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        bool on = false;
        while (!stop.load()) {
            on = !on;
            c.setMidSideMode(on);
        }
    });
    TvAudioBuffer buf;
    buf.setSize(2, 64, false, true, false);
    bool mono = true;
    for (int b = 0; b < 3000 && mono; ++b) {
        for (int i = 0; i < 64; ++i) buf.channelPtrs[0][i] = buf.channelPtrs[1][i] = 0.8f * std::sin(0.03f * (b * 64 + i));
        c.process(buf, nullptr);
        for (int i = 0; i < 64; ++i) mono = mono && buf.channelPtrs[0][i] == buf.channelPtrs[1][i];
    }
    stop.store(true);
    writer.join();
    EXPECT_TRUE(mono);
}

// A burst far beyond any audio level (from just above the overflow level up to the largest
// float, either sign or alternating) may spoil its own block, but nothing of it is left after
// that block: no filter, oversampler history or dry delay carries it on, so silence after it is
// silence from the next block on, also where the paths' delays would carry the burst's end
// into that block. (A burst in the key leaves the input's own delayed end, below full scale.)
TEST(CompressorFaults, OverflowingBurstLeavesNothingAfterItsBlock) {
    const float big = std::numeric_limits<float>::max();
    const float bursts[][2] = {{big, big}, {-big, -big}, {big, -big},  // alternating sample values
                               {1e30f, 1e30f}, {1e21f, -1e21f}, {2e20f, 2e20f}};
    struct Timing {
        int block, burstStart, burstEnd;
    };
    const Timing timings[] = {
        {32, 4 * 32 + 5, 4 * 32 + 20},        // the delayed end would fall into the next block
        {64, 4 * 64 + 10, 5 * 64 - 1},        // ends on its block's last sample but one
        {256, 4 * 256 + 10, 4 * 256 + 200},   // ends well within its block
        {256, 4 * 256 + 100, 5 * 256},        // ends with its block
    };
    for (const Timing& t : timings)
        for (const PathCase& k : kPaths)
            for (const auto& b : bursts) {
                Compressors c;
                configure(c, k);
                c.prepare(48000.0, t.block);
                const int n = t.burstEnd + 2000;
                Channels in = stereoSine(n);
                Channels key = stereoSine(n);
                for (auto& ch : in) std::fill(ch.begin() + t.burstEnd, ch.end(), 0.0f);
                Channels& spoiled = k.sidechain ? key : in;
                for (auto& ch : spoiled)
                    for (int i = t.burstStart; i < t.burstEnd; ++i) ch[i] = b[i % 2];
                const Channels out = comptest::run(c, in, t.block, &key);
                const int next = (t.burstEnd + t.block - 1) / t.block * t.block;
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = next; i < n; ++i) {
                        const bool inputsEnd = k.sidechain && i < t.burstEnd + 1000;
                        ASSERT_LE(std::fabs(out[ch][i]), inputsEnd ? 1.0f : 1e-6f)
                            << "block " << t.block << " type " << static_cast<int>(k.type) << " master " << k.master
                            << " burst " << b[0] << ", " << b[1] << " ending at " << t.burstEnd << " at " << i;
                    }
            }
}
