// Signal identities, the 2x Tube path, the 4x master path's response and block-size
// independence of every path.
#include "engine/Compressors.h"
#include "tests/engine/CompressorTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

using comptest::Channels;

namespace {

// Fills the channels one after another from a single Mersenne Twister seeded with seed. A given
// seed therefore always yields the same uniform noise in [-amp, amp], and the second channel
// differs from the first.
Channels noise(int channels, int n, float amp, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amp, amp);
    Channels x(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(n)));
    for (auto& ch : x)
        for (float& v : ch) v = d(rng);
    return x;
}

}  // namespace

// Only the type is changed from the defaults. ASSERT_EQ rather than a tolerance means the
// below-threshold path may not alter a single sample, not even through a gain or mix factor that
// is slightly off 1.
TEST(CompressorIdentity, DigitalBelowThresholdIsBitExact) {
    Compressors c;
    c.setCompressorType(CompressorType::Digital);
    c.prepare(48000.0, 256);
    const Channels in = noise(2, 4096, 0.01f);  // about -43 dB RMS, threshold -20
    const Channels out = comptest::run(c, in, 256);
    for (int ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < in[ch].size(); ++i) ASSERT_EQ(out[ch][i], in[ch][i]) << ch << " " << i;
}

// Casts 0 to 7 to CompressorType, so eight enum values are driven with noise near full scale, far
// over a -60 dB threshold. After the run, the first 512 entries of gains must be exactly 1 for
// ratio 1 and for ratio 0.5, so the 6 dB makeup gain is not part of that array.
TEST(CompressorIdentity, RatioAtOrBelowOneIsUnityForEveryType) {
    for (int t = 0; t <= 7; ++t)
        for (float r : {1.0f, 0.5f}) {
            Compressors c;
            c.setCompressorType(static_cast<CompressorType>(t));
            c.setRatio(r);
            c.setMakeupGain(6.0f);
            c.setThreshold(-60.0f);
            c.prepare(48000.0, 512);
            comptest::run(c, noise(2, 2048, 0.9f), 512);
            for (int i = 0; i < 512; ++i) ASSERT_EQ(c.gains[i], 1.0f) << "type " << t << " ratio " << r;
        }
}

// Ratio 1 compresses nothing, so each case expects only a scaling of the input.
TEST(CompressorIdentity, WetDryMixScalesUncompressedInput) {
    struct Case {
        float wet, dry;
    };
    const Channels in = noise(2, 2048, 0.5f);
    for (const Case& k : {Case{100, 0}, Case{0, 100}, Case{50, 50}, Case{30, 20}, Case{100, 100}, Case{0, 0}}) {
        Compressors c;
        c.setCompressorType(CompressorType::Digital);
        c.setRatio(1.0f);
        c.setWet(k.wet);
        c.setDry(k.dry);
        c.prepare(48000.0, 512);
        const Channels out = comptest::run(c, in, 512);
        // For example, 30/20 gives 0.5, 100/100 doubles the input and 0/0 must give silence, all
        // within 1e-6.
        const float f = (k.wet + k.dry) / 100.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < in[ch].size(); ++i)
                ASSERT_NEAR(out[ch][i], f * in[ch][i], 1e-6) << k.wet << "/" << k.dry;
    }
}

// At ratio 1 the mid/side encode and decode must undo each other to within 1e-6 of the input.
TEST(CompressorIdentity, MidSideRoundTripAndMonoStaysMono) {
    Compressors c;
    c.setCompressorType(CompressorType::Digital);
    c.setRatio(1.0f);
    c.setMidSideMode(true);
    c.prepare(48000.0, 256);
    const Channels in = noise(2, 2048, 0.7f);
    EXPECT_LT(comptest::maxAbsDiff(comptest::run(c, in, 256), in), 1e-6);

    // Compressing a mono signal in mid/side leaves it mono.
    Compressors m;
    m.setCompressorType(CompressorType::VCA);
    m.setMidSideMode(true);
    m.setThreshold(-30.0f);
    m.prepare(48000.0, 256);
    Channels mono{comptest::sine(300.0, 48000.0, 4096, 0.8f)};
    mono.push_back(mono[0]);
    const Channels out = comptest::run(m, mono, 256);
    // Identical channels have no side signal. The 3 dB minimum proves the mid channel really was
    // compressed, so the mono check below cannot pass on an untouched signal.
    EXPECT_GT(m.getGainReductionDb(), 3.0f);
    // Exact equality shows that whatever gain reaches one output reaches the other bit for bit.
    for (size_t i = 0; i < out[0].size(); ++i) ASSERT_EQ(out[0][i], out[1][i]) << i;
}

// The 2x path turns an impulse into the doubled odd half-band taps around sample 20.5; the
// dry signal is delayed by 20 samples.
TEST(CompressorTubePath, ImpulseResponseAndDryDelay) {
    // Ratio 1 leaves only the filtering of the 2x path, so the output is its impulse response. The
    // three checked pairs mirror each other around 20.5, and a sum of 1 means unity gain at DC.
    Compressors c;
    c.setCompressorType(CompressorType::Tube);
    c.setRatio(1.0f);
    c.prepare(48000.0, 64);
    Channels in{std::vector<float>(128, 0.0f)};
    in[0][0] = 1.0f;
    const Channels out = comptest::run(c, in, 64);
    const struct {
        int a, b;
        float v;
    } taps[] = {{20, 21, 0.62909f}, {19, 22, -0.19057f}, {18, 23, 0.09419f}};
    for (const auto& t : taps) {
        EXPECT_NEAR(out[0][t.a], t.v, 1e-5);
        EXPECT_NEAR(out[0][t.b], t.v, 1e-5);
    }
    double sum = 0;
    for (float v : out[0]) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-5);
    // Zero within 1e-7 before sample 10 and after sample 31 bounds the response to 22 samples.
    for (int i = 0; i < 128; ++i)
        if (i < 10 || i > 31) {
            EXPECT_NEAR(out[0][i], 0.0f, 1e-7) << i;
        }

    // Wet 0 and dry 100 isolate the dry path. An exact 1.0 at sample 20 and exact zeros elsewhere
    // mean the dry delay is a pure integer delay, with no interpolation and no gain.
    Compressors d;
    d.setCompressorType(CompressorType::Tube);
    d.setWet(0.0f);
    d.setDry(100.0f);
    d.prepare(48000.0, 64);
    const Channels dry = comptest::run(d, in, 64);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(dry[0][i], i == 20 ? 1.0f : 0.0f) << i;
}

// Called directly on a default-constructed engine without prepare. Zero input stays zero for every
// second argument, and a zero second argument returns the sample unchanged. With the third
// argument 2, even 0.7 returns it unchanged, and harmonics at amount 0 reduce to 2 tanh(x / 2).
TEST(CompressorTubePath, StageIdentities) {
    Compressors c;
    for (float s : {0.1f, 0.5f, 1.0f, 2.0f}) EXPECT_EQ(c.applySaturation(0.0f, s, 0), 0.0f) << s;
    for (float x : {-0.9f, -0.1f, 0.3f, 1.5f}) {
        EXPECT_EQ(c.applySaturation(x, 0.0f, 1), x);
        EXPECT_EQ(c.applySaturation(x, 0.7f, 2), x);
        EXPECT_FLOAT_EQ(Compressors::applyHarmonics(x, 0.0f), 2.0f * Compressors::fastTanh(x / 2.0f));
    }
}

// Small-signal response of the master path against the plain path, 20 Hz to 16 kHz, for
// blend weights 0.36, 0.5 and 1 (FET character, Tube saturation and harmonics).
TEST(CompressorMasterPath, ResponseMatchesPlainPathAcrossTheBand) {
    // The weights listed below fit (value / 50) squared: 30 / 50 = 0.6 gives 0.36, and 35.355339 /
    // 50 = 0.7071 gives 0.5.
    struct Config {
        CompressorType type;
        float character, saturation, harmonics;
    };
    const Config configs[] = {
        {CompressorType::FET, 30.0f, 0, 0},                 // weight 0.36
        {CompressorType::FET, 35.355339f, 0, 0},            // weight 0.5
        {CompressorType::FET, 50.0f, 0, 0},                 // weight 1
        {CompressorType::Tube, 50.0f, 50.0f, 0},            // weight 1
        {CompressorType::Tube, 50.0f, 0, 35.355339f},       // weight 0.5
    };
    const double freqs[] = {20, 200, 1000, 3000, 5000, 7000, 10000, 12000, 14000, 16000};
    for (double sr : {44100.0, 48000.0})
        for (const Config& k : configs)
            for (double f : freqs) {
                // The 20 Hz case gets 0.6 s, which is 12 cycles, instead of 0.15 s, which would be
                // only 3 cycles. This leaves the measurement several whole cycles to work on.
                const int n = f < 100 ? static_cast<int>(sr * 0.6) : static_cast<int>(sr * 0.15);
                const Channels in{comptest::sine(f, sr, n, 0.01f)};
                double amp[2];
                for (int master = 0; master < 2; ++master) {
                    Compressors c;
                    c.setCompressorType(k.type);
                    // A 0 dB threshold against a 0.01 (-40 dB) sine keeps the compressor idle, so
                    // any difference between the two runs comes from the path itself.
                    c.setThreshold(0.0f);
                    c.setCharacter(k.character);
                    c.setSaturation(k.saturation);
                    c.setHarmonics(k.harmonics);
                    c.setMasterMode(master == 1);
                    c.prepare(sr, 512);
                    amp[master] = comptest::amplitudeAt(comptest::run(c, in, 512)[0], f, sr, n / 3);
                }
                // For example, amplitudes of 0.0090 against 0.0100 give -0.92 dB and pass, while
                // 0.0089 gives -1.01 dB and fails.
                const double diffDb = 20.0 * std::log10(amp[1] / amp[0]);
                EXPECT_LT(std::fabs(diffDb), 1.0) << "sr " << sr << " type " << static_cast<int>(k.type) << " char "
                                                  << k.character << " f " << f << " diff " << diffDb;
            }
}

// The dry signal is delayed with the filtered wet signal, so a parallel mix in master mode
// does not comb either.
TEST(CompressorMasterPath, ParallelMixStaysFlat) {
    // At 50 % wet and 50 % dry, a difference between the two paths' delays would make the sum
    // cancel at some frequencies. The 1 dB bound against the plain path would catch that.
    const double sr = 44100.0;
    for (double f : {200.0, 2000.0, 6000.0, 11000.0, 16000.0}) {
        const int n = static_cast<int>(sr * 0.15);
        const Channels in{comptest::sine(f, sr, n, 0.01f)};
        double amp[2];
        for (int master = 0; master < 2; ++master) {
            Compressors c;
            c.setCompressorType(CompressorType::FET);
            c.setThreshold(0.0f);
            c.setMasterMode(master == 1);
            c.setWet(50.0f);
            c.setDry(50.0f);
            c.prepare(sr, 512);
            amp[master] = comptest::amplitudeAt(comptest::run(c, in, 512)[0], f, sr, n / 3);
        }
        EXPECT_LT(std::fabs(20.0 * std::log10(amp[1] / amp[0])), 1.0) << f;
    }
}

// With default character, saturation and harmonics, master mode must produce exactly the plain
// output, with a difference of 0.0. It may add no filtering or delay when no stage is active.
TEST(CompressorMasterPath, NoActiveStageIsExactlyGainOnly) {
    const Channels in = noise(2, 4096, 0.9f);
    Compressors plain, master;
    for (Compressors* c : {&plain, &master}) {
        c->setCompressorType(CompressorType::VCA);
        c->setThreshold(-30.0f);
        c->prepare(48000.0, 512);
    }
    master.setMasterMode(true);
    EXPECT_EQ(comptest::maxAbsDiff(comptest::run(plain, in, 512), comptest::run(master, in, 512)), 0.0);
}

// Blocks of 64 and of 2048 samples give the same output for every model on every path.
// The input is a square wave whose level steps at block boundaries of the long blocks (the
// bus model's crest factor uses the block's last peak value).
TEST(CompressorBlockSize, SameOutputFor64And2048SampleBlocks) {
    struct Case {
        CompressorType type;
        bool master;
        float ratio, saturation, harmonics, unlink;
        bool midSide, highPass;
    };
    // Every model runs on the plain path and on the master path. The ratio-1 Tube rows exercise
    // saturation and harmonics without compression, and the last rows add unlink, mid/side and the
    // high-pass.
    const Case cases[] = {
        {CompressorType::Optical, false, 4, 0, 0, 0, false, false},
        {CompressorType::VCA, false, 4, 0, 0, 0, false, false},
        {CompressorType::FET, false, 4, 0, 0, 0, false, false},
        {CompressorType::Tube, false, 4, 0, 0, 0, false, false},
        {CompressorType::Tube, false, 1, 60, 40, 0, false, false},
        {CompressorType::Bus, false, 4, 0, 0, 0, false, false},
        {CompressorType::Digital, false, 4, 0, 0, 0, false, false},
        {CompressorType::DBR, false, 4, 0, 0, 0, false, false},
        {CompressorType::Optical, true, 4, 0, 0, 0, false, false},
        {CompressorType::VCA, true, 4, 0, 0, 0, false, false},
        {CompressorType::FET, true, 4, 0, 0, 0, false, false},
        {CompressorType::Tube, true, 4, 0, 0, 0, false, false},
        {CompressorType::Tube, true, 1, 60, 40, 0, false, false},
        {CompressorType::Bus, true, 4, 0, 0, 0, false, false},
        {CompressorType::Digital, true, 4, 0, 0, 0, false, false},
        {CompressorType::DBR, true, 4, 0, 0, 0, false, false},
        {CompressorType::VCA, false, 4, 0, 0, 70, true, true},
        {CompressorType::FET, true, 4, 0, 0, 100, false, true},
        {CompressorType::Optical, false, 4, 0, 0, 50, false, false},
        {CompressorType::Tube, true, 4, 0, 0, 60, true, true},  // stages off: their amount follows each block's reduction
    };
    // Eight 2048-sample segments, one per level, mean each long block sees a single level. The
    // final segment of zeros leaves only the release tail in the last block.
    const int n = 2048 * 8;
    const float levels[] = {0.05f, 0.6f, 0.9f, 0.2f, 0.01f, 0.7f, 0.3f, 0.0f};
    Channels in(2, std::vector<float>(n));
    for (int i = 0; i < n; ++i) {
        const float a = levels[i / 2048];
        // The half-periods of 37 and 23 samples are odd, so the square-wave edges do not line up
        // with 64-sample block boundaries. The two channels also differ in period and level.
        in[0][i] = (i / 37) % 2 ? a : -a;
        in[1][i] = (i / 23) % 2 ? 0.5f * a : -0.5f * a;
    }
    for (const Case& k : cases) {
        Channels out[2];
        float gr[2];
        int idx = 0;
        for (int block : {64, 2048}) {
            Compressors c;
            c.setCompressorType(k.type);
            c.setThreshold(-24.0f);
            c.setRatio(k.ratio);
            c.setSaturation(k.saturation);
            c.setHarmonics(k.harmonics);
            c.setMasterMode(k.master);
            c.setStereoUnlink(k.unlink);
            c.setMidSideMode(k.midSide);
            c.setHighPassEnabled(k.highPass);
            c.setHighPassFrequency(120.0f);
            c.setAttack(3.0f);
            c.setRelease(60.0f);
            // Both runs are prepared for 2048 samples and only the block size passed to run
            // differs. Any mismatch therefore comes from work the engine does once per block.
            c.prepare(48000.0, 2048);
            out[idx] = comptest::run(c, in, block);
            gr[idx++] = c.getGainReductionDb();
        }
        EXPECT_LT(comptest::maxAbsDiff(out[0], out[1]), 1e-5)
            << "type " << static_cast<int>(k.type) << " master " << k.master << " unlink " << k.unlink;
        // The gain reduction reported after the last block must also agree, to within 1e-4 dB.
        EXPECT_NEAR(gr[0], gr[1], 1e-4) << "type " << static_cast<int>(k.type) << " master " << k.master;
    }
}
