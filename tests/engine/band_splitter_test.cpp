/*
 * Checks the band splitter: makeSplitter prepares a MultiBandProcessor, then sets its band count
 * and designs the given crossovers, and run feeds a signal through split in blocks and copies
 * bandBuffers out after each call. The tests check that one band is a copy and that channels are
 * capped at two. They check the two-band crossover's level, phase and all-pass sum, and that the
 * band sum is flat across rates, band counts and crossover sets, measured by FFT. They also cover
 * sine placement without allocation, stereo against mono splits, an undesigned crossover, recovery
 * from an overflowing burst, and a frequency that only a later prepare can design.
 */
#include "engine/FftwPlans.h"
#include "engine/MultiBandProcessor.h"
#include "tests/support/AllocHook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Cplx = std::complex<double>;
// Block size given to prepare; run never passes split more than this many samples at once.
constexpr int kBlock = 512;

// Crossovers past the end of crossoverHz are never given a frequency, so they keep whatever state
// prepare leaves them in; channels may exceed two, and the splitter caps numChannels itself.
std::unique_ptr<MultiBandProcessor> makeSplitter(double sr, int bands, const std::vector<float>& crossoverHz,
                                                 int channels = 2) {
    auto p = std::make_unique<MultiBandProcessor>();
    p->prepare(sr, kBlock, channels);
    p->numBands = bands;
    for (size_t i = 0; i < crossoverHz.size(); ++i) p->crossovers[i].setFrequency(sr, crossoverHz[i]);
    return p;
}

// Runs `input` (same signal on every channel) through the splitter block by block and
// returns band k, channel c as out[k][c].
std::vector<std::vector<std::vector<float>>> run(MultiBandProcessor& p, const std::vector<float>& input) {
    const int n = static_cast<int>(input.size());
    std::vector<std::vector<std::vector<float>>> out(
        static_cast<size_t>(p.numBands),
        std::vector<std::vector<float>>(static_cast<size_t>(p.numChannels), std::vector<float>(input.size())));
    for (int start = 0; start < n; start += kBlock) {
        // The last block may be short: 48000 samples give 93 full blocks of 512 and a last one of
        // 384.
        const int len = std::min(kBlock, n - start);
        // The same mono signal is offered to both channels.
        const float* in[2] = {input.data() + start, input.data() + start};
        p.split(in, len);
        // bandBuffers hold only the latest split call, so each block is copied out before the next
        // call overwrites them.
        for (int k = 0; k < p.numBands; ++k)
            for (int c = 0; c < p.numChannels; ++c)
                std::copy(p.bandBuffers[k].channelPtrs[c], p.bandBuffers[k].channelPtrs[c] + len,
                          out[k][c].begin() + start);
    }
    return out;
}

std::vector<float> impulse(int n) {
    std::vector<float> x(static_cast<size_t>(n), 0.0f);
    // A unit impulse makes each band's output its impulse response.
    x[0] = 1.0f;
    return x;
}

// Frequency response of an impulse response at f Hz.
Cplx responseAt(const std::vector<float>& ir, double f, double sr) {
    Cplx sum = 0.0;
    const double w = 2.0 * M_PI * f / sr;
    // A single-bin DFT, the sum of ir[n]·e^(−jωn); it is exact only once the response has died
    // away within the buffer, hence the 16384- and 65536-sample impulses.
    for (size_t n = 0; n < ir.size(); ++n) sum += static_cast<double>(ir[n]) * std::polar(1.0, -w * n);
    return sum;
}

// Amplitude 0.5 gives −6.02 dB, the level each band of the crossover is expected to have at its
// frequency.
double db(double magnitude) { return 20.0 * std::log10(magnitude); }

// Second-order all-pass with the Butterworth poles of an exact design at f.
Cplx butterworthAllpass(double f, double sr, double freq) {
    // Coefficients of a second-order section with Q = 1/√2, since alpha = sin(w0)/(2Q) =
    // sin(w0)/√2 for that Q.
    const double w0 = 2.0 * M_PI * f / sr, alpha = std::sin(w0) / std::sqrt(2.0), a0 = 1.0 + alpha;
    const double a1 = -2.0 * std::cos(w0) / a0, a2 = (1.0 - alpha) / a0;
    const Cplx z1 = std::polar(1.0, -2.0 * M_PI * freq / sr), z2 = z1 * z1;
    // The numerator is the denominator's coefficients reversed, which gives magnitude 1 at every
    // frequency; the low and high bands of the crossover are expected to add up to this all-pass.
    return (a2 + a1 * z1 + z2) / (1.0 + a1 * z1 + a2 * z2);
}

} // namespace

TEST(MultiBandProcessor, OneBandIsACopyAndChannelsAreLimitedToTwo) {
    auto p = makeSplitter(48000.0, 1, {}, 6);
    // Six channels were requested but only two are kept.
    EXPECT_EQ(p->numChannels, 2);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> left(300), right(300);
    for (size_t i = 0; i < left.size(); ++i) left[i] = dist(rng), right[i] = dist(rng);
    const float* in[2] = {left.data(), right.data()};
    p->split(in, 300);
    for (int i = 0; i < 300; ++i) {
        // Exact equality: a single band must be the input sample for sample, not merely close to
        // it.
        ASSERT_EQ(p->bandBuffers[0].channelPtrs[0][i], left[i]);
        ASSERT_EQ(p->bandBuffers[0].channelPtrs[1][i], right[i]);
    }
}

TEST(MultiBandProcessor, TwoBandsMeetInPhaseAt6dBAndSumToTheAllpass) {
    const double sr = 48000.0, fc = 1000.0;
    auto p = makeSplitter(sr, 2, {static_cast<float>(fc)});
    const auto out = run(*p, impulse(16384));
    for (int c = 0; c < 2; ++c) {
        const auto& low = out[0][c];
        const auto& high = out[1][c];
        const Cplx l = responseAt(low, fc, sr), h = responseAt(high, fc, sr);
        EXPECT_NEAR(db(std::abs(l)), -6.02, 0.02);
        EXPECT_NEAR(db(std::abs(h)), -6.02, 0.02);
        // A ratio with zero angle means the two bands are in phase, so their two −6 dB halves add
        // to unity.
        EXPECT_NEAR(std::arg(l / h), 0.0, 1e-3) << "bands must be in phase at the crossover";

        // A decade away from the crossover one band passes almost unchanged, the other is
        // 24 dB per octave down.
        struct Case { double f; int passBand; };
        // 100 Hz and 10 kHz are about 3.3 octaves from 1 kHz; at 24 dB per octave that is roughly
        // 80 dB, so −75 dB leaves a margin.
        for (const Case& k : {Case{100.0, 0}, Case{10000.0, 1}}) {
            const double pass = db(std::abs(responseAt(k.passBand == 0 ? low : high, k.f, sr)));
            const double stop = db(std::abs(responseAt(k.passBand == 0 ? high : low, k.f, sr)));
            EXPECT_NEAR(pass, 0.0, 0.01) << k.f << " Hz";
            EXPECT_LT(stop, -75.0) << k.f << " Hz";
        }
        std::vector<float> sum(low.size());
        for (size_t i = 0; i < sum.size(); ++i) sum[i] = low[i] + high[i];
        // Stepping by 1.25 from 20 Hz gives 31 test frequencies, the last near 16.2 kHz, since the
        // next step would pass 20 kHz.
        for (double f = 20.0; f <= 20000.0; f *= 1.25)
            EXPECT_LT(std::abs(responseAt(sum, f, sr) - butterworthAllpass(fc, sr, f)), 2e-3) << f << " Hz";
    }
}

// With nothing processed the bands must add back up to the input's magnitude, whatever the
// band count, sample rate and crossover placement (unordered and crowded sets included).
TEST(MultiBandProcessor, BandSumIsFlatForEveryBandCountRateAndCrossoverSet) {
    // The sets include descending, shuffled, crowded (150/151) and repeated (5000/5000)
    // frequencies.
    const std::vector<std::vector<float>> sets = {
        {80, 250, 1000, 4000, 10000},
        {20, 22, 25, 30, 40},
        {20000, 15000, 8000, 2500, 500},
        {1000, 20, 20000, 300, 6000},
        {150, 151, 5000, 5000, 19000},
    };
    constexpr int kLen = 65536;
    // A real forward transform of 65536 points fills kLen/2 + 1 complex bins.
    const FftwRealForward& fft = FftwRealForward::get(kLen);
    std::vector<float> sum(kLen);
    std::vector<std::complex<float>> spectrum(kLen / 2 + 1);
    for (double sr : {44100.0, 48000.0, 96000.0})
        for (const auto& set : sets)
            for (int bands = 1; bands <= 6; ++bands) {
                auto p = makeSplitter(sr, bands, set);
                const auto out = run(*p, impulse(kLen));
                for (int c = 0; c < 2; ++c) {
                    // The sum buffer is reused across every rate, set and band count, so it is
                    // cleared each time.
                    std::fill(sum.begin(), sum.end(), 0.0f);
                    for (int k = 0; k < bands; ++k)
                        for (int i = 0; i < kLen; ++i) sum[i] += out[k][c][i];
                    fft.execute(sum.data(), spectrum.data());
                    double worst = 0.0, worstHz = 0.0;
                    for (int b = 1; b <= kLen / 2; ++b) {
                        // Bin b lies at b·sr/kLen Hz; at 48 kHz bin 1 is about 0.73 Hz and the
                        // first bin at or above 20 Hz is bin 28.
                        const double hz = b * sr / kLen;
                        if (hz < 20.0 || hz > 20000.0) continue;
                        // A deviation of 0.1 dB is a magnitude within about 1.2 % of unity.
                        const double d = std::fabs(db(std::abs(spectrum[b])));
                        if (d > worst) worst = d, worstHz = hz;
                    }
                    EXPECT_LE(worst, 0.1) << "sr " << sr << ", bands " << bands << ", first crossover " << set[0]
                                          << ", channel " << c << ": " << worst << " dB at " << worstHz << " Hz";
                }
            }
}

TEST(MultiBandProcessor, SineLandsInItsBandOfSixWithoutAllocating) {
    const double sr = 48000.0;
    auto p = makeSplitter(sr, 6, {80, 250, 1000, 4000, 10000});
    // Each sine sits at the geometric middle of its band, for example 141 ≈ √(80·250) and 6325 ≈
    // √(4000·10000); 30 Hz and 16 kHz lie in the outer bands.
    const double sines[6] = {30.0, 141.0, 500.0, 2000.0, 6325.0, 16000.0};
    for (int target = 0; target < 6; ++target) {
        // Preparing again for each target starts every sine from a prepared splitter.
        p->prepare(sr, kBlock, 2);
        std::vector<float> x(48000);
        for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(2.0 * M_PI * sines[target] * i / sr));
        std::vector<std::vector<std::vector<float>>> out;
        {
            // Only split runs while the counter is live; run is called outside this scope because
            // it builds vectors.
            tvtest::AllocationCounter allocs;
            const float* in[2] = {x.data(), x.data()};
            // That is 46 calls of a full 512-sample block.
            for (int start = 0; start + kBlock <= 24000; start += kBlock) p->split(in, kBlock);
            EXPECT_EQ(allocs.count(), 0u);
        }
        out = run(*p, x);
        double rms[6];
        for (int k = 0; k < 6; ++k) {
            double s = 0.0;
            // Only the second half is measured, after the filters have settled.
            for (size_t i = 24000; i < x.size(); ++i) s += static_cast<double>(out[k][0][i]) * out[k][0][i];
            // The factor √2 turns RMS into peak amplitude, so a unit sine that passes unchanged
            // reads 0 dB.
            rms[k] = std::sqrt(s / (x.size() - 24000)) * std::sqrt(2.0);
        }
        EXPECT_GT(db(rms[target]), -3.0) << "band " << target;
        for (int k = 0; k < 6; ++k)
            if (k != target) {
                EXPECT_LT(db(rms[k]), db(rms[target]) - 12.0) << "sine of band " << target << " in band " << k;
            }
    }
}

// Channels are split independently: each channel of a stereo split equals a mono split of it.
TEST(MultiBandProcessor, StereoChannelsMatchMonoSplits) {
    const std::vector<float> hz = {120, 700, 3000, 9000, 15000};
    auto stereo = makeSplitter(44100.0, 6, hz, 2);
    std::unique_ptr<MultiBandProcessor> mono[2] = {makeSplitter(44100.0, 6, hz, 1), makeSplitter(44100.0, 6, hz, 1)};
    ASSERT_EQ(mono[0]->numChannels, 1);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> ch[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    for (int block = 0; block < 8; ++block) {
        // Channel 1 is scaled by 0.1 so that the two channels differ.
        for (int i = 0; i < kBlock; ++i) ch[0][i] = dist(rng), ch[1][i] = 0.1f * dist(rng);
        const float* in[2] = {ch[0].data(), ch[1].data()};
        // The block length shrinks from 512 to 505, so lengths below the prepared size are also
        // covered.
        stereo->split(in, kBlock - block);
        for (int c = 0; c < 2; ++c) {
            const float* monoIn[1] = {ch[c].data()};
            mono[c]->split(monoIn, kBlock - block);
            for (int k = 0; k < 6; ++k)
                for (int i = 0; i < kBlock - block; ++i)
                    ASSERT_EQ(stereo->bandBuffers[k].channelPtrs[c][i], mono[c]->bandBuffers[k].channelPtrs[0][i])
                        << "channel " << c << " band " << k << " block " << block;
        }
    }
}

// A crossover that was never designed passes everything to both sides, so the bands below it
// get no phase alignment for it (no delay, no all-pass).
TEST(MultiBandProcessor, NeverDesignedCrossoverLeavesTheBandsBelowUntouched) {
    // Only crossover 0 is given a frequency, so crossover 1 of the three-band splitter is never
    // designed.
    auto three = makeSplitter(48000.0, 3, {1000});  // crossover 1 keeps its pass-through default
    auto two = makeSplitter(48000.0, 2, {1000});
    std::vector<float> x(4 * kBlock);
    // A chirp whose frequency rises with i, so many frequencies pass through the bands.
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(0.01 * i * i / 100.0));
    const auto a = run(*three, x), b = run(*two, x);
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < x.size(); ++i) {
            // Band 0 must match exactly: the undesigned crossover adds no delay or all-pass to it.
            ASSERT_EQ(a[0][c][i], b[0][c][i]) << i;
            ASSERT_EQ(a[1][c][i], b[1][c][i]) << i;
            // The undesigned crossover passes everything to both sides, so bands 1 and 2 each
            // carry the two-band splitter's high band.
            ASSERT_EQ(a[2][c][i], b[1][c][i]) << i;
        }
}

// A burst that overflows the crossovers (or a NaN) may spoil the bands of its own block; from
// the next block on its channel sounds exactly like that of a newly prepared splitter, so
// silence after the burst is silence and not a tail from 1e38 that takes seconds to die away.
// The other channel is not disturbed.
TEST(MultiBandProcessor, OverflowingBurstIsGoneFromTheBlockAfterIt) {
    const float big = std::numeric_limits<float>::max();
    struct Burst {
        const char* name;
        float first, second;  // alternating sample values
    };
    // Alternating +max and −max gives the largest possible swing between samples; NaN is checked
    // alongside the overflows.
    const Burst bursts[] = {{"+max", big, big}, {"-max", -big, -big}, {"+-max", big, -big}, {"nan", NAN, NAN}};
    struct Layout {
        int bands;
        std::vector<float> hz;
        int block;
        int burstStart, burstEnd;  // samples [start, end) of the burst
    };
    // For each layout, `after` below works out as 1536, 1536, 2048 and 16384.
    const Layout layouts[] = {
        {6, {80, 250, 1000, 4000, 10000}, 512, 1124, 1424},  // ends mid-block
        {6, {20, 250, 1000, 4000, 10000}, 512, 1324, 1536},  // ends with its block
        {2, {20}, 512, 1400, 1700},                          // spans two blocks
        {3, {80, 2000}, 8192, 8192, 8202},                   // its tail falls far within the long block
    };
    auto make = [](const Layout& l) {
        auto p = std::make_unique<MultiBandProcessor>();
        p->prepare(48000.0, l.block, 2);
        p->numBands = l.bands;
        for (size_t i = 0; i < l.hz.size(); ++i) p->crossovers[i].setFrequency(48000.0, l.hz[i]);
        return p;
    };
    for (const Layout& l : layouts)
        for (const Burst& b : bursts) {
            SCOPED_TRACE(std::string(b.name) + " bands " + std::to_string(l.bands) + " block " +
                         std::to_string(l.block) + " burst ends at " + std::to_string(l.burstEnd));
            const int n = 6 * l.block;
            std::vector<float> x[2];
            for (auto& ch : x) ch.resize(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                x[0][i] = 0.5f * static_cast<float>(std::sin(0.07 * i));
                x[1][i] = 0.3f * static_cast<float>(std::sin(0.011 * i));
            }
            // Odd samples get `first` and even samples get `second`.
            for (int i = l.burstStart; i < l.burstEnd; ++i) x[0][i] = (i % 2) ? b.first : b.second;
            // Channel 0 from the first block after the burst on: as a fresh splitter fed from
            // that block on. Channel 1 throughout: as a splitter that never saw the burst.
            const int after = (l.burstEnd + l.block - 1) / l.block * l.block;
            // hit gets the burst on channel 0; fresh is fed only from `after` on; clean gets
            // channel 1's signal on both of its inputs.
            auto hit = make(l), fresh = make(l), clean = make(l);
            for (int start = 0; start < n; start += l.block) {
                const float* in[2] = {x[0].data() + start, x[1].data() + start};
                const float* cleanIn[2] = {x[1].data() + start, x[1].data() + start};
                // Every call uses a full block, since n is six whole blocks.
                hit->split(in, l.block);
                clean->split(cleanIn, l.block);
                if (start >= after) fresh->split(in, l.block);
                for (int k = 0; k < l.bands; ++k)
                    for (int i = 0; i < l.block; ++i) {
                        // Exact equality on channel 1 shows the burst on channel 0 never reaches
                        // it.
                        ASSERT_EQ(hit->bandBuffers[k].channelPtrs[1][i], clean->bandBuffers[k].channelPtrs[1][i])
                            << "band " << k << " channel 1 sample " << start + i;
                        if (start >= after) {
                            ASSERT_EQ(hit->bandBuffers[k].channelPtrs[0][i], fresh->bandBuffers[k].channelPtrs[0][i])
                                << "band " << k << " channel 0 sample " << start + i;
                        }
                    }
            }
        }
}

TEST(LR4Crossover, OutOfRangeFrequencyIsRecordedAndDesignedByALaterPrepare) {
    MultiBandProcessor p;
    p.prepare(44100.0, kBlock, 2);
    // 22050 Hz is Nyquist at 44.1 kHz, so the frequency is stored but the coefficients keep their
    // pass-through values (b0 = 1, a2 = 0).
    p.crossovers[0].setFrequency(44100.0, 22050.0f);
    EXPECT_EQ(p.crossovers[0].frequency, 22050.0f);
    EXPECT_EQ(p.crossovers[0].lowpass1[0].b0, 1.0f);  // never designed: still pass-through
    EXPECT_EQ(p.crossovers[0].highpass2[1].a2, 0.0f);

    // At 96 kHz the stored 22050 Hz can be designed, so prepare must produce exactly the
    // coefficients of a crossover given that frequency directly.
    p.prepare(96000.0, kBlock, 2);
    LR4Crossover fresh;
    fresh.setFrequency(96000.0, 22050.0f);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(p.crossovers[0].lowpass2[c].b0, fresh.lowpass2[c].b0);
        EXPECT_EQ(p.crossovers[0].highpass1[c].b1, fresh.highpass1[c].b1);
        EXPECT_EQ(p.crossovers[0].highpass1[c].a1, fresh.highpass1[c].a1);
    }
}
