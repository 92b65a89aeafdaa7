/*
 * Exercises SpectralAnalyzer, which reads audio from two single-producer single-consumer rings
 * (input and output). Each hop of kHop samples becomes a windowed kN-sample frame, a smoothed dB
 * spectrum, 256 display bins mapped through the binLo/binHi tables, a 64-row waterfall, per-bin
 * peak holds and crest factors. The tests reach into public members and ring counters to set up
 * wraps, backlogs and cleared spectra directly. Extra threads stand in for the audio producer and
 * for the host changing the rate while process runs.
 */
#include "engine/FftwPlans.h"
#include "engine/SpectralAnalyzer.h"
#include "tests/support/AllocHook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int kHop = SpectralAnalyzer::kHop;
constexpr int kN = SpectralAnalyzer::kFftSize;

// Allocated on the heap, as the ring tests also do. It is initialised before the rate is set, and
// setting the rate builds the bin table for that rate.
std::unique_ptr<SpectralAnalyzer> makeAnalyser(float sr = 44100.0f) {
    auto a = std::make_unique<SpectralAnalyzer>();
    a->init();
    a->setSampleRate(sr);
    return a;
}

// Pushes one hop into each ring, then makes the skipped and the working call.
void hop(SpectralAnalyzer& a, const std::function<float(int64_t)>& in, const std::function<float(int64_t)>& out,
         int64_t& t) {
    // t advances once per sample across calls, so consecutive hops continue the same waveform
    // without a phase jump. Both signals are read at the same t.
    float bufIn[kHop], bufOut[kHop];
    for (int i = 0; i < kHop; ++i, ++t) bufIn[i] = in(t), bufOut[i] = out(t);
    a.inputRing.push(bufIn, kHop);
    a.outputRing.push(bufOut, kHop);
    a.process();
    a.process();
}

// With an integer cyclesPerFrame the sine completes exactly that many cycles in kN samples, so it
// is centred on that FFT bin. For example, 5 lands in bin 5 at any sample rate.
std::function<float(int64_t)> sine(double amplitude, double cyclesPerFrame) {
    return [=](int64_t t) { return static_cast<float>(amplitude * std::sin(2.0 * M_PI * cyclesPerFrame * t / kN)); };
}

double db(double m) { return 20.0 * std::log10(m); }

} // namespace

// The ring has 8192 slots indexed by count & kMask. writeCount is set directly to place the write
// and to force a 32-bit wrap, and -1 marks the slots push must leave alone.
TEST(SpscRingBuffer, PushPlacesEverySampleAtItsCountAndKeepsTheNewest8192) {
    struct Case { uint32_t start; int count; };
    const Case cases[] = {
        {8000u, 1000},               // 192 at the end, 808 at the start
        {0xFFFFFFFFu - 99u, 300},    // the running count wraps
        {0x7FFFFFF0u, 64},           // where a signed count would turn negative
        {5u, 10000},                 // longer than the ring: only the newest 8192 stay
        {123u, 0},
    };
    for (const Case& k : cases) {
        auto r = std::make_unique<SpscRingBuffer>();
        std::fill(std::begin(r->data), std::end(r->data), -1.0f);
        r->writeCount.store(k.start);
        std::vector<float> s(static_cast<size_t>(k.count));
        for (int i = 0; i < k.count; ++i) s[i] = static_cast<float>(i + 1);
        r->push(s.data(), k.count);
        EXPECT_EQ(r->writeCount.load(), k.start + static_cast<uint32_t>(k.count));
        // For example, 10000 samples keep only samples 1808 to 9999. For a count of 0 nothing is
        // checked, and every slot must still hold -1.
        const int firstKept = std::max(0, k.count - 8192);
        int written = 0;
        for (int i = firstKept; i < k.count; ++i, ++written)
            ASSERT_EQ(r->data[(k.start + static_cast<uint32_t>(i)) & SpscRingBuffer::kMask], s[i])
                << "start " << k.start << " sample " << i;
        // Counting the remaining -1 slots proves push wrote exactly the kept samples and nothing
        // else.
        int untouched = 0;
        for (float v : r->data) untouched += v == -1.0f;
        EXPECT_EQ(untouched, 8192 - written) << "start " << k.start;
    }
}

TEST(SpectralAnalyzer, BacklogIsCutToThreeHopsAcrossTheCountWrap) {
    // These starts either make the unsigned 32-bit counts wrap (0xFFFFFFFF - 2999 plus 7000) or
    // cross the point where a signed count would turn negative.
    for (uint32_t start : {0u, 0xFFFFFFFFu - 2999u, 0x7FFFFFFFu - 10u}) {
        auto a = makeAnalyser();
        a->inputRing.writeCount.store(start);
        a->inputRing.readCount.store(start);
        // Values 1 to 7000 let the frame check read each sample's position straight from its
        // value.
        std::vector<float> ramp(7000);
        for (int i = 0; i < 7000; ++i) ramp[i] = static_cast<float>(i + 1);
        a->inputRing.push(ramp.data(), 7000);
        a->process();  // skipped call
        EXPECT_EQ(a->inputRing.readCount.load(), start);
        a->process();  // drops 856, runs three hops
        EXPECT_EQ(a->inputRing.readCount.load(), start + 7000u) << "start " << start;
        // The frame holds the last kN samples pushed, so its first value is 7000 - kN + 1. The
        // 6144 samples after the dropped 856 are three hops, which fixes kHop at 2048.
        for (int i = 0; i < kN; ++i) ASSERT_EQ(a->fftIn[i], static_cast<float>(7000 - kN + 1 + i)) << "start " << start;
        // Positions of 1 mean one waterfall row and one level entry per working call, not one per
        // hop.
        EXPECT_EQ(a->waterfallPos, 1);
        EXPECT_EQ(a->levelPos, 1);
    }
}

// Each display bin covers FFT bins from binLo up to, but not including, binHi. The loop checks
// that DC is skipped, that every range is non-empty and within 2048, and that consecutive ranges
// neither leave a gap nor move backwards.
TEST(SpectralAnalyzer, BinTableForCommonRatesAndFallbackForRatesNotAboveZero) {
    struct Case { float sr; int firstLo, lastHi; };
    // At 32 kHz the table starts at FFT bin 2 and its last display bin reaches bin 2048. The
    // higher rates end lower, at 427 for 192 kHz.
    const Case cases[] = {{44100.0f, 1, 1858}, {96000.0f, 1, 854}, {192000.0f, 1, 427}, {32000.0f, 2, 2048}};
    auto a = makeAnalyser();
    for (const Case& k : cases) {
        a->setSampleRate(k.sr);
        EXPECT_EQ(a->sampleRate, k.sr);
        EXPECT_EQ(a->binLo[0], k.firstLo) << k.sr;
        EXPECT_EQ(a->binHi[255], k.lastHi) << k.sr;
        for (int b = 0; b < 256; ++b) {
            ASSERT_GE(a->binLo[b], 1);
            ASSERT_LT(a->binLo[b], a->binHi[b]) << k.sr << " bin " << b;
            ASSERT_LE(a->binHi[b], 2048);
            if (b > 0) {
                ASSERT_LE(a->binLo[b], a->binHi[b - 1]) << "gap before display bin " << b;
                ASSERT_GE(a->binLo[b], a->binLo[b - 1]);
            }
        }
    }
    // At 44.1 kHz the lowest display bins share FFT bin 1 until the edges pass 21.5 Hz.
    a->setSampleRate(44100.0f);
    EXPECT_EQ(a->binLo[2], 1);
    EXPECT_EQ(a->binLo[3], 2);
    int lo44[256], hi44[256];
    std::copy(a->binLo, a->binLo + 256, lo44);
    std::copy(a->binHi, a->binHi + 256, hi44);
    // A zero, negative or NaN rate leaves sampleRate at 44100 and the table equal, entry for
    // entry, to the one copied at 44.1 kHz.
    for (float bad : {0.0f, -48000.0f, NAN}) {
        a->setSampleRate(bad);
        EXPECT_EQ(a->sampleRate, 44100.0f);
        for (int b = 0; b < 256; ++b) {
            ASSERT_EQ(a->binLo[b], lo44[b]);
            ASSERT_EQ(a->binHi[b], hi44[b]);
        }
    }
}

// A steady bin-centred sine of amplitude A: the spectrum settles at 20 log10(A / 4) in its bin
// and 6.02 dB lower in the two neighbours (Hann window scaled by 1/8192, magnitudes at twice
// the DFT); a display bin made of that one FFT bin settles at 0.35 x + 0.3 x of the spectrum.
TEST(SpectralAnalyzer, BinCentredSineGivesTheDefinedLevels) {
    struct Case { float sr; int bin; double amplitude; };
    for (const Case& k : {Case{44100.0f, 5, 0.5}, Case{48000.0f, 8, 1.0}, Case{96000.0f, 3, 0.05}}) {
        auto a = makeAnalyser(k.sr);
        a->averagingMs = 20.0f;  // no averaging of the crest factor
        int64_t t = 0;
        // Thirty working calls let the smoothed values settle to within 0.01 dB.
        for (int call = 0; call < 30; ++call) hop(*a, sine(k.amplitude, k.bin), sine(k.amplitude / 2, k.bin), t);
        // For example, an amplitude of 0.5 at 44.1 kHz gives top = 20 log10(0.125) = -18.06 dB in
        // bin 5. Bins 4 and 6, and the output bin whose sine is half as loud, each sit at -24.08
        // dB.
        const double top = db(k.amplitude / 4);
        EXPECT_NEAR(a->spectrumIn[k.bin], top, 0.01) << k.sr;
        EXPECT_NEAR(a->spectrumIn[k.bin - 1], top - 6.02, 0.01) << k.sr;
        EXPECT_NEAR(a->spectrumIn[k.bin + 1], top - 6.02, 0.01) << k.sr;
        EXPECT_NEAR(a->spectrumOut[k.bin], top - 6.02, 0.01) << k.sr;
        // A sine's peak-to-RMS ratio is the square root of 2, which is 3.0103 dB, on both sides.
        EXPECT_NEAR(a->crestIn, 3.0103, 0.01);
        EXPECT_NEAR(a->crestOut, 3.0103, 0.01);
        int single = 0;
        for (int b = 0; b < 256; ++b) {
            // Only display bins made of FFT bin k.bin alone are checked, since wider ones also
            // take in the neighbours.
            if (a->binLo[b] != k.bin || a->binHi[b] != k.bin + 1) continue;
            ++single;
            EXPECT_NEAR(a->displayIn[b], 0.65 * top, 0.01) << k.sr << " display bin " << b;
            EXPECT_NEAR(a->displayDiff[b], 0.65 * 6.0206, 0.01);
            // waterfallPos is where the next row goes, so (waterfallPos + 63) % 64 is the newest
            // of the 64 rows. It must equal the display just computed.
            EXPECT_EQ(a->waterfallIn[(a->waterfallPos + 63) % 64][b], a->displayIn[b]);
        }
        EXPECT_GT(single, 0) << "no display bin maps to FFT bin " << k.bin << " alone";
    }
}

// Each peak hold keeps its own countdown: with both rings fed, each holds for 30 working
// calls after its last rise, then falls 0.5 dB per call.
TEST(SpectralAnalyzer, PeakHoldsThirtyCallsThenFalls) {
    auto a = makeAnalyser();
    const int bin = 40;
    int b = 0;
    while (a->binHi[b] <= bin) ++b;
    const auto silence = [](int64_t) { return 0.0f; };
    int64_t t = 0;
    int lastRise[2] = {-1, -1};
    float held[2] = {0, 0};
    std::vector<float> trace[2];
    for (int call = 0; call < 80; ++call) {
        // Eight loud calls followed by 72 silent ones leave room for the 30-call hold and the
        // first two 0.5 dB steps of each peak.
        const bool loud = call < 8;
        const float before[2] = {a->peakIn[b], a->peakOut[b]};
        hop(*a, loud ? sine(0.8, bin) : silence, loud ? sine(0.4, bin) : silence, t);
        const float after[2] = {a->peakIn[b], a->peakOut[b]};
        for (int s = 0; s < 2; ++s) {
            // A peak counts as risen only when it strictly increases. The last rise fixes where
            // the 30-call countdown starts.
            if (after[s] > before[s]) lastRise[s] = call, held[s] = after[s];
            trace[s].push_back(after[s]);
        }
    }
    for (int s = 0; s < 2; ++s) {
        ASSERT_GE(lastRise[s], 0);
        // lastRise + 33 < 80 guarantees the trace reaches both falling calls checked below.
        ASSERT_LT(lastRise[s] + 33, 80);
        for (int call = lastRise[s] + 1; call <= lastRise[s] + 30; ++call)
            EXPECT_EQ(trace[s][call], held[s]) << (s ? "out" : "in") << " call " << call;
        EXPECT_FLOAT_EQ(trace[s][lastRise[s] + 31], held[s] - 0.5f);
        EXPECT_FLOAT_EQ(trace[s][lastRise[s] + 32], held[s] - 1.0f);
    }
}

// Digital silence and signals below the -100 dB spectrum floor settle on the same display value.
TEST(SpectralAnalyzer, SilenceAndNearSilenceShareOneFloor) {
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    // The 1e-9 and 1e-5 sines are bin-centred on bin 100. The louder one lands at 20 log10(1e-5 /
    // 4), about -112 dB, which is still below the floor.
    const std::function<float(int64_t)> signals[] = {
        [](int64_t) { return 0.0f; },
        sine(1e-9, 100),
        sine(1e-5, 100),
        [&](int64_t) { return 1e-6f * noise(rng); },
    };
    // log10(1e-5 + 1e-10) is about -4.99999, so the floor is 7 times that minus 30, about -65.0.
    const double floorDisplay = 7.0 * std::log10(1e-5 + 1e-10) - 30.0;
    for (size_t s = 0; s < std::size(signals); ++s) {
        auto a = makeAnalyser();
        int64_t t = 0;
        for (int call = 0; call < 150; ++call) hop(*a, signals[s], signals[s], t);  // the display falls slowly
        for (int i = 1; i < 2048; ++i) ASSERT_NEAR(a->spectrumIn[i], -100.0, 1e-3) << "signal " << s << " bin " << i;
        for (int b = 0; b < 256; ++b) {
            ASSERT_NEAR(a->displayIn[b], floorDisplay, 1e-3) << "signal " << s << " display bin " << b;
            // Input and output carry the same signal, so their difference must be zero.
            ASSERT_NEAR(a->displayDiff[b], 0.0, 1e-3);
        }
    }
}

// The analyser's magnitudes are twice the DFT of the windowed frame; FFTW's transform (aligned
// or not) must match a direct DFT.
TEST(SpectralAnalyzer, FftMatchesADirectDftOfTheWindowedFrame) {
    std::vector<double> cosTab(kN), sinTab(kN);
    // Exact cosine and sine tables of kN points. The index (k * i) % kN picks the right twiddle
    // factor without a trig call for each of the (kN / 2 + 1) x kN terms.
    for (int i = 0; i < kN; ++i) cosTab[i] = std::cos(2.0 * M_PI * i / kN), sinTab[i] = std::sin(2.0 * M_PI * i / kN);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const std::function<float(int64_t)> inputs[] = {
        [&](int64_t) { return u(rng); },
        [](int64_t t) { return t % kN == 3000 ? 1.0f : 0.0f; },
        [](int64_t t) {
            return static_cast<float>(0.7 * std::sin(0.0123 * t) + 0.2 * std::cos(1.7 * t + 0.3));
        },
    };
    const FftwRealForward& fft = FftwRealForward::get(kN);
    for (size_t s = 0; s < std::size(inputs); ++s) {
        auto a = makeAnalyser();
        int64_t t = 0;
        const auto silence = [](int64_t) { return 0.0f; };
        hop(*a, silence, silence, t);
        hop(*a, inputs[s], silence, t);
        // With the smoothed spectrum cleared, the next hop leaves 0.7 x 20 log10 m of its frame.
        std::fill(std::begin(a->spectrumIn), std::end(a->spectrumIn), 0.0f);
        // The frame after the next hop must begin with this frame's last kN - kHop samples. The
        // frame checked below is then known to be the one the next hop analysed.
        const std::vector<float> frameBefore(a->fftIn + kHop, a->fftIn + kN);
        hop(*a, inputs[s], silence, t);
        ASSERT_TRUE(std::equal(frameBefore.begin(), frameBefore.end(), a->fftIn));

        std::vector<double> windowed(kN);
        // (1 - cos) / 16384 is the Hann window 0.5 (1 - cos) divided by 8192.
        for (int i = 0; i < kN; ++i) windowed[i] = a->fftIn[i] * ((1.0 - std::cos(2.0 * M_PI * i / kN)) / 16384.0);
        std::vector<std::complex<double>> dft(kN / 2 + 1);
        for (int k = 0; k <= kN / 2; ++k) {
            double re = 0.0, im = 0.0;
            for (int i = 0; i < kN; ++i) {
                const int idx = static_cast<int>((static_cast<int64_t>(k) * i) % kN);
                re += windowed[i] * cosTab[idx];
                im -= windowed[i] * sinTab[idx];
            }
            dft[k] = {re, im};
        }
        double scale = 0.0;
        for (const auto& x : dft) scale = std::max(scale, std::abs(x));
        for (int k = 0; k < kN / 2; ++k) {
            // Bin 0 combines the DC and Nyquist real parts; every other bin takes twice the
            // complex magnitude.
            const double m = k == 0 ? 2.0 * std::hypot(dft[0].real(), dft[kN / 2].real()) : 2.0 * std::abs(dft[k]);
            const double expected = 0.7 * std::max(db(std::max(m, 1e-30)), -100.0);
            // Bins more than 60 dB below twice the largest DFT magnitude get 0.05 dB of slack for
            // float rounding. All other bins must agree to within 1e-3 dB.
            ASSERT_NEAR(a->spectrumIn[k], expected, m > 1e-3 * 2 * scale ? 1e-3 : 0.05) << "input " << s << " bin " << k;
        }

        // The transform itself, at an aligned and at a misaligned address.
        std::vector<float> buf(kN + 1);
        // One spare element in each buffer lets the same data sit at offset 1. This runs the
        // shared plan on addresses shifted by one float from those at offset 0.
        std::vector<std::complex<float>> out(kN / 2 + 2);
        for (int offset : {0, 1}) {
            for (int i = 0; i < kN; ++i) buf[i + offset] = static_cast<float>(windowed[i]);
            fft.execute(buf.data() + offset, out.data() + offset);
            for (int k = 0; k <= kN / 2; ++k)
                ASSERT_LT(std::abs(std::complex<double>(out[k + offset]) - dft[k]), 1e-5 * scale)
                    << "input " << s << " offset " << offset << " bin " << k;
        }
    }
}

TEST(SpectralAnalyzer, ProcessNeverAllocates) {
    auto a = makeAnalyser(48000.0f);
    std::vector<float> x(6144, 0.25f);
    // The counter starts after setup, so only the pushes and process calls are counted. Each push
    // of 6144 samples is three hops.
    tvtest::AllocationCounter allocs;
    for (int call = 0; call < 6; ++call) {
        a->inputRing.push(x.data(), 6144);
        a->outputRing.push(x.data(), 6144);
        a->process();
    }
    EXPECT_EQ(allocs.count(), 0u);
}

// The audio thread fills the rings while the editor thread runs process.
TEST(SpectralAnalyzer, ProducerAndConsumerOnTwoThreads) {
    auto a = makeAnalyser(48000.0f);
    constexpr int kBin = 64, kBlock = 512, kBlocks = 600;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        float block[kBlock];
        const auto signal = sine(0.5, kBin);
        int64_t t = 0;
        for (int n = 0; n < kBlocks; ++n) {
            // A real-time producer never laps the reader; here it waits instead of overwriting.
            const auto unread = [](const SpscRingBuffer& r) { return r.writeCount.load() - r.readCount.load(); };
            while (unread(a->inputRing) > 4096u || unread(a->outputRing) > 4096u) std::this_thread::yield();
            for (int i = 0; i < kBlock; ++i, ++t) block[i] = signal(t);
            a->inputRing.push(block, kBlock);
            a->outputRing.push(block, kBlock);
        }
        done = true;
    });
    while (!done.load()) a->process();
    audio.join();
    // The extra calls after join drain what the producer pushed last, including calls that are
    // skipped.
    for (int i = 0; i < 4; ++i) a->process();
    // 600 blocks of 512 samples are 307200 samples, or 150 hops. The read counts can therefore
    // reach the write counts exactly.
    static_assert(kBlocks * kBlock % kHop == 0, "everything pushed is consumed");
    EXPECT_EQ(a->inputRing.readCount.load(), a->inputRing.writeCount.load());
    EXPECT_EQ(a->outputRing.readCount.load(), a->outputRing.writeCount.load());
    // db(0.5 / 4) is about -18.06 dB, the settled level of a bin-centred sine of amplitude 0.5 in
    // both spectra.
    EXPECT_NEAR(a->spectrumIn[kBin], db(0.5 / 4), 0.01);
    EXPECT_NEAR(a->spectrumOut[kBin], db(0.5 / 4), 0.01);
}

// The host thread rebuilds the bin table (reset) while the editor thread runs process(): each
// rebuild is whole for the next display update, and updates during rebuilds stay on the scale.
TEST(SpectralAnalyzer, BinTableRebuiltDuringProcessIsReadWhole) {
    auto a = makeAnalyser(44100.0f);
    int lo44[256], lo96[256];
    std::copy(a->binLo, a->binLo + 256, lo44);
    a->setSampleRate(96000.0f);
    std::copy(a->binLo, a->binLo + 256, lo96);
    // The 44.1 kHz and 96 kHz tables differ, and returning to 44.1 kHz restores the first table
    // exactly. The top of the display is 20 kHz at 96 kHz, and half the rate, 16 kHz, at 32 kHz.
    EXPECT_FALSE(std::equal(lo44, lo44 + 256, lo96));
    EXPECT_FLOAT_EQ(a->displayTopHz(), 20000.0f);
    a->setSampleRate(32000.0f);
    EXPECT_FLOAT_EQ(a->displayTopHz(), 16000.0f);
    a->setSampleRate(44100.0f);
    EXPECT_TRUE(std::equal(lo44, lo44 + 256, a->binLo));

    std::atomic<bool> stop{false};
    // The host thread toggles between 44.1 and 96 kHz as fast as it can while the main thread runs
    // 300 hops.
    std::thread host([&] {
        for (int i = 0; !stop.load(); ++i) a->setSampleRate(i % 2 ? 96000.0f : 44100.0f);
    });
    int64_t t = 0;
    int offScale = 0;
    for (int i = 0; i < 300; ++i) {
        hop(*a, sine(0.5, 100), sine(0.25, 100), t);
        // Any display value that is not finite, or lies outside kFloorDb to 20 dB, is counted as
        // off the scale.
        for (int k = 0; k < 256; ++k)
            offScale += !(std::isfinite(a->displayIn[k]) && a->displayIn[k] >= SpectralAnalyzer::kFloorDb &&
                          a->displayIn[k] <= 20.0f);
    }
    stop.store(true);
    host.join();
    EXPECT_EQ(offScale, 0);
}
