// Table math, response curves, static curves, release law, setters and smoothing of the
// compressor engine, checked against closed forms.
#include "engine/Compressors.h"
#include "tests/engine/CompressorTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using comptest::Channels;

namespace {

// This is ln(10)/20, so exp(g * k) equals 10^(g/20). For example, g = -20 gives exp(-2.3026) =
// 0.1.
constexpr double kLn10Over20 = 0.11512925464970229;

// The dB-to-linear conversion applied to the signal, in closed form.
double expectedGain(double gDb) {
    // Below 6 dB the gain uses the second-order series 1+b+b^2/2. From 6 to 9 dB it uses exact
    // exp. Beyond 9 dB the magnitude is capped at 24 and scaled by u, which falls from 1 at 9 dB
    // to 0.8 at 24 dB. Tracing -24 dB: m = 24, u = 0.8, e = 2.2105, and exp(-2.2105) = 0.1096, the
    // value checked later.
    const double a = std::fabs(gDb);
    if (gDb == 0.0) return 1.0;
    const double b = gDb * kLn10Over20;
    if (a < 6.0) return 1.0 + b + b * b / 2.0;
    if (a <= 9.0) return std::exp(b);
    const double m = std::min(a, 24.0);
    const double u = 1.0 + 0.2 * (9.0 - m) / 15.0;
    const double e = u * m * kLn10Over20;
    return gDb > 0 ? std::exp(e) : std::exp(-e);
}

// Optical and Tube floor tiny inputs to 0, and Optical caps at 20. Bus x(1-0.015x) reaches zero
// near x = 66.7 and clamps there, so busResponse(100) is 0. FET passes positive x, and any type
// not listed, VCA included, is the identity.
double expectedResponse(CompressorType t, double x) {
    switch (t) {
        case CompressorType::Optical:
            return x < 0.0001 ? 0.0 : std::min(1.4427 * std::log1p(4 * x) * (1 - 0.3 * (1 - std::exp(-0.15 * x))), 20.0);
        case CompressorType::FET: return x > 0 ? x : 0.0;
        case CompressorType::Tube:
            return x < 0.01 ? 0.0 : 4 * std::log1p(x / 4) * std::exp(-0.12 * x) + 0.85 * x * (1 - std::exp(-0.12 * x));
        case CompressorType::Bus: return x < 0.01 ? 0.0 : std::max(x * (1 - 0.015 * x), 0.0);
        default: return x;
    }
}

// The type and character are set before prepare, so the coefficients computed in prepare see them.
std::unique_ptr<Compressors> makeEngine(CompressorType type, double sr = 48000.0, int block = 512) {
    auto c = std::make_unique<Compressors>();
    c->setCompressorType(type);
    c->setCharacter(0.0f);
    c->prepare(sr, block);
    return c;
}

}  // namespace

TEST(CompressorMath, TablesFollowLibraryFunctionsAndSaturate) {
    // fastTanh(7) equals tanh(6), so the lookup saturates at ±6. fastExp at ±11 must match e^±11
    // to float precision.
    EXPECT_NEAR(Compressors::fastTanh(-7.0f), -0.9999877f, 1e-7);
    EXPECT_NEAR(Compressors::fastTanh(7.0f), std::tanh(6.0f), 1e-7);
    EXPECT_FLOAT_EQ(Compressors::fastExp(11.0f), 22026.4f);
    EXPECT_FLOAT_EQ(Compressors::fastExp(-11.0f), 4.5399e-5f);
    // Sweeps with odd steps hit points between table entries. Tanh is held to 2e-6 absolute error
    // and exp to 4e-6 relative error.
    for (float x = -5.9f; x < 5.9f; x += 0.37f) EXPECT_NEAR(Compressors::fastTanh(x), std::tanh(x), 2e-6) << x;
    for (float x = -9.9f; x < 9.9f; x += 0.61f)
        EXPECT_NEAR(Compressors::fastExp(x), std::exp(x), 4e-6 * std::exp(x)) << x;
}

TEST(CompressorMath, LookupsAreSafeForNonFiniteArguments) {
    const float nan = std::nanf(""), inf = INFINITY;
    for (float v : {nan, inf, -inf}) {
        EXPECT_TRUE(std::isfinite(Compressors::fastTanh(v))) << v;
        EXPECT_TRUE(std::isfinite(Compressors::fastExp(v))) << v;
        EXPECT_TRUE(std::isfinite(Compressors::fastDbToGain(v))) << v;
        EXPECT_TRUE(std::isfinite(compdsp::gainDbToLinear(v))) << v;
    }
    // A NaN argument yields 0 from tanh and a gain of exactly 1 from the dB conversion.
    EXPECT_EQ(Compressors::fastTanh(nan), 0.0f);
    EXPECT_EQ(Compressors::fastDbToGain(nan), 1.0f);
}

TEST(CompressorMath, BlockTanhMatchesScalarTanh) {
    std::vector<float> in;
    for (float x = -7.0f; x <= 7.0f; x += 0.0137f) in.push_back(x);
    // The dense 0.0137 sweep and the special values must give bit-identical results in block and
    // scalar form.
    for (float x : {std::nanf(""), INFINITY, -INFINITY, -6.0f, 6.0f, -0.0f, 0.0f}) in.push_back(x);
    std::vector<float> out(in.size());
    compdsp::fastTanhBlock(in.data(), out.data(), static_cast<int>(in.size()));
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], Compressors::fastTanh(in[i])) << in[i];
}

TEST(CompressorMath, DbToGainConversions) {
    const double b3 = 3 * kLn10Over20;
    EXPECT_EQ(Compressors::fastDbToGain(0.0f), 1.0f);
    // -70 dB returns 0.001, the -60 dB value, so the conversion does not go below that floor.
    EXPECT_EQ(Compressors::fastDbToGain(-70.0f), 0.001f);
    EXPECT_NEAR(Compressors::fastDbToGain(3.0f), 1 + b3 + b3 * b3 / 2, 1e-6);
    // 12 * ln(10)/20 = 1.3815511, and a negative gain equals the reciprocal of fastExp of its
    // magnitude.
    EXPECT_FLOAT_EQ(Compressors::fastDbToGain(-12.0f), 1.0f / Compressors::fastExp(1.3815511f));
    // The conversion applied to the signal, including the shrunk range beyond 9 dB.
    for (float g : {-70.f, -30.f, -24.f, -19.f, -12.f, -9.f, -7.5f, -3.f, 0.f, 2.f, 7.f, 9.5f, 12.f, 24.f, 30.f})
        EXPECT_NEAR(compdsp::gainDbToLinear(g), expectedGain(g), 5e-6 * std::max(1.0, expectedGain(g))) << g;
    EXPECT_NEAR(compdsp::gainDbToLinear(-24.0f), 0.1096, 1e-4);
}

TEST(CompressorMath, FastPowShortcuts) {
    // Exponent 0 gives 1, exponent 1 gives the base, and a base of zero or below gives 0.
    EXPECT_EQ(Compressors::fastPow(3.0f, 0.0f), 1.0f);
    EXPECT_EQ(Compressors::fastPow(3.0f, 1.0f), 3.0f);
    EXPECT_EQ(Compressors::fastPow(0.0f, 1.3f), 0.0f);
    EXPECT_EQ(Compressors::fastPow(-2.0f, 1.3f), 0.0f);
    // 10^1.3 is 10^(26/20), and this exact equality shows the two routes give the same float here.
    EXPECT_EQ(Compressors::fastPow(10.0f, 1.3f), Compressors::fastDbToGain(26.0f));
    EXPECT_NEAR(Compressors::fastPow(2.5f, 1.3f), std::pow(2.5, 1.3), 1e-5);
}

TEST(CompressorMath, ResponseCurvesMatchClosedForms) {
    const CompressorType types[] = {CompressorType::Optical, CompressorType::VCA, CompressorType::FET,
                                    CompressorType::Tube, CompressorType::Bus};
    for (CompressorType t : types)
        for (float x : {-1.0f, 0.0f, 0.00005f, 0.005f, 0.5f, 3.0f, 12.0f, 30.0f, 70.0f, 100.0f})
            EXPECT_NEAR(compdsp::responseFor(t, x), expectedResponse(t, x), 1e-5 * std::max(1.0f, std::fabs(x)))
                << static_cast<int>(t) << " at " << x;
    EXPECT_LE(Compressors::opticalResponse(1e6f), 20.0f);
    EXPECT_EQ(Compressors::busResponse(100.0f), 0.0f);
}

// The detector follows the RMS of a sine, flushes tiny mean squares to 0, and the peak
// follower jumps up at once and falls with its release coefficient.
TEST(CompressorDetector, RmsFlushAndPeak) {
    // This is a 20 ms time constant at 48 kHz, exp(-1/960) ≈ 0.99896.
    const float coef = std::exp(-1.0f / (48000.0f * 0.02f));
    for (float amp : {1.0f, 0.1f, 0.003f}) {
        float ms = 0.0f, level = 0.0f;
        for (int i = 0; i < 48000; ++i) {
            const float x = amp * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * i / 48000.0));
            level = compdsp::meanSquareStep(ms, coef, x * x);
        }
        // The RMS of a sine is amp/√2. For example, amp 0.1 gives 0.0707, which is -23.01 dB.
        EXPECT_NEAR(level, amp / std::sqrt(2.0f), 0.01f * amp) << amp;
        EXPECT_NEAR(compdsp::levelToDb(level), 20.0 * std::log10(amp / std::sqrt(2.0)), 0.1) << amp;
    }
    // The dB conversion follows 20 log10 x closely over the whole detector range.
    double worst = 0.0;
    // Exponents -4 to 3 cover levels 1e-4..1000, and the maximum error must stay under 2e-5 dB.
    for (double lx = -4.0; lx < 3.0; lx += 0.000731) {
        const float x = static_cast<float>(std::pow(10.0, lx));
        worst = std::max(worst, std::fabs(compdsp::levelToDb(x) - 20.0 * std::log10(static_cast<double>(x))));
    }
    EXPECT_LT(worst, 2e-5);
    std::vector<float> lv, db;
    for (float x = 1e-6f; x < 50.0f; x *= 1.0173f) lv.push_back(x);
    for (float x : {0.0f, -1.0f, 0.0001f, std::nanf(""), INFINITY, 1e-39f}) lv.push_back(x);
    db.resize(lv.size());
    compdsp::levelsToDb(lv.data(), db.data(), static_cast<int>(lv.size()));
    for (size_t i = 0; i < lv.size(); ++i) ASSERT_EQ(db[i], compdsp::levelToDb(lv[i])) << lv[i];
    EXPECT_EQ(compdsp::levelToDb(INFINITY), INFINITY);
    float tiny = 1e-21f;
    // A mean square of 1e-21 decaying towards 0 is flushed: both the returned level and the stored
    // state become exactly 0.
    EXPECT_EQ(compdsp::meanSquareStep(tiny, coef, 0.0f), 0.0f);
    EXPECT_EQ(tiny, 0.0f);
    // 0.0001 is -80 dB, and NaN maps to the same floor.
    EXPECT_EQ(compdsp::levelToDb(0.0001f), -80.0f);
    EXPECT_EQ(compdsp::levelToDb(std::nanf("")), -80.0f);

    float pk = 0.2f;
    compdsp::peakStep(pk, 0.9f, 0.5f);
    EXPECT_EQ(pk, 0.9f);
    // When the input is below the peak, it moves to coef*peak + (1-coef)*input: 0.5*0.9 + 0.5*0.1
    // = 0.5. A higher input replaces the peak at once, as the 0.9 step shows.
    compdsp::peakStep(pk, 0.1f, 0.5f);
    EXPECT_FLOAT_EQ(pk, 0.5f);
}

// A steady DC input settles the envelope on the static curve; the applied gain is then the
// response curve of that reduction through the engine's dB-to-gain conversion.
TEST(CompressorStaticCurve, SteadyLevelSettlesOnClosedForm) {
    struct Case {
        CompressorType type;
        float ratio, knee, levelDb;
        double expected;  // dB of gain reduction, threshold -20
    };
    const double fet4 = 1 - std::pow(4.0, -1.3);
    const double vca15 = 1 - 1 / 1.5;
    // Hard-knee rows give over*slope, so Digital ratio 4 at -10 dB gives 10*0.75 = 7.5. Knee rows
    // follow (over + w/2)^2 * slope / 2w. For Digital with knee 100 at -25 dB, over is -5 and w is
    // 12: 1*0.75/24 = 0.03125 dB. Ratio 0.5 gives no reduction.
    const Case cases[] = {
        {CompressorType::Digital, 4, 0, -10, 7.5},
        {CompressorType::Digital, 4, 0, -25, 0.0},
        {CompressorType::Digital, 4, 100, -25, 1.0 * 1.0 * 0.75 / 24},
        {CompressorType::Optical, 4, 50, -18, 5.0 * 5.0 * 0.75 / 12},
        {CompressorType::Optical, 4, 50, -10, 7.5},
        {CompressorType::VCA, 2, 0, -10, 5.0},
        {CompressorType::VCA, 1.5, 0, -19, (1 + 1.903125) * (1 + 1.903125) * vca15 / (2 * 3.80625)},
        {CompressorType::VCA, 20, 0, -20.5, 0.5 * 0.5 * 0.95 / 4},
        {CompressorType::FET, 4, 0, -10, 10 * fet4},
        {CompressorType::FET, 0.5f, 0, 0, 0.0},
        {CompressorType::Tube, 4, 0, -10, 0.316 * 0.75 * std::pow(10.0, 1.3)},
        {CompressorType::Tube, 4, 0, -21, 0.316 * 0.75 * std::pow(1.5 * 1.5 / 10, 1.3)},
        {CompressorType::Tube, 4, 50, -28.5f, 0.0},  // w = 17.48: q = (over + d)^2 / 2w = 0.0016 -> none
        {CompressorType::Tube, 4, 50, -26, 0.316 * 0.75 * std::pow(2.74 * 2.74 / 34.96, 1.3)},
        {CompressorType::Tube, 20, 0, 30, 24.0},
        {CompressorType::Bus, 4, 0, -19, 3.0 * 3.0 * 0.75 / 8},
        {CompressorType::Bus, 4, 100, -10, 7.5},
        {CompressorType::DBR, 4, 0, -20, 1.55 * 1.55 * 0.75 / 6.2},
    };
    for (const Case& k : cases) {
        auto c = makeEngine(k.type);
        c->setThreshold(-20.0f);
        c->setRatio(k.ratio);
        c->setKnee(k.knee);
        // The level is converted to linear, so -10 dB becomes 0.3162.
        const float amp = static_cast<float>(std::pow(10.0, k.levelDb / 20.0));
        Channels in{std::vector<float>(48000, amp)};
        // One second of DC in 512-sample blocks is long enough here for the envelope to settle.
        comptest::run(*c, in, 512);
        const double gr = c->getGainReductionDb();
        EXPECT_NEAR(gr, k.expected, 1e-3 + 1e-4 * k.expected) << "type " << static_cast<int>(k.type) << " level " << k.levelDb;
        // With a ratio of 1 or below the gain must be exactly unity. Otherwise it is the model's
        // response to the reduction, passed through the dB conversion. gains[511] is the last
        // sample of the final block.
        const double gain = k.ratio > 1 ? expectedGain(-expectedResponse(k.type, gr)) : 1.0;
        EXPECT_NEAR(c->gains[511], gain, 1e-4 * gain) << "type " << static_cast<int>(k.type) << " level " << k.levelDb;
    }
}

TEST(CompressorStaticCurve, AutoMakeupKeepsLevelButReportsReduction) {
    auto c = makeEngine(CompressorType::Digital);
    c->setAutoMakeup(true);
    // 10^-0.5 is -10 dB, which gives the 7.5 dB reduction of the first Digital case. Auto make-up
    // cancels it, so the applied gain is 1.
    Channels in{std::vector<float>(48000, static_cast<float>(std::pow(10.0, -0.5)))};
    comptest::run(*c, in, 512);
    EXPECT_NEAR(c->getGainReductionDb(), 7.5, 1e-3);
    EXPECT_FLOAT_EQ(c->gains[511], 1.0f);
}

// In silence, once the detector is below the knee, the envelope shrinks by exp(-n/(tau sr))
// per block of n samples, tau being the model's release time.
TEST(CompressorRelease, ShrinksExponentiallyPerBlock) {
    struct Case {
        CompressorType type;
        double tau;  // seconds at a release setting of 100 ms
    };
    const Case cases[] = {{CompressorType::Digital, 0.1}, {CompressorType::VCA, 0.09}, {CompressorType::FET, 0.07},
                          {CompressorType::Tube, 0.2},    {CompressorType::DBR, 0.09}, {CompressorType::Bus, 0.1}};
    const double sr = 48000.0;
    const int n = 256;
    for (const Case& k : cases) {
        auto c = makeEngine(k.type, sr, n);
        c->setThreshold(-30.0f);
        Channels loud{std::vector<float>(24000, 0.5f)};
        comptest::run(*c, loud, n);
        // 48 blocks of 256 samples make 12288 samples (0.256 s) of silence before measuring.
        Channels silence{std::vector<float>(static_cast<size_t>(n) * 48, 0.0f)};
        comptest::run(*c, silence, n);  // detector falls well below the knee
        double prev = c->getGainReductionDb();
        ASSERT_GT(prev, 0.01) << static_cast<int>(k.type);
        // For example, with Digital (tau 0.1 s) and 256 samples at 48 kHz, the factor is
        // exp(-256/4800) = exp(-0.0533) = 0.94806 per block.
        const double expected = std::exp(-n / (k.tau * sr));
        Channels block{std::vector<float>(n, 0.0f)};
        for (int b = 0; b < 4; ++b) {
            comptest::run(*c, block, n);
            const double now = c->getGainReductionDb();
            EXPECT_NEAR(now / prev, expected, 2e-5) << "type " << static_cast<int>(k.type) << " block " << b;
            prev = now;
        }
    }
}

TEST(CompressorSetup, DefaultsClampsAndCoefficients) {
    Compressors c;
    const auto s = c.snapshot();
    EXPECT_EQ(s.compressorType, CompressorType::Optical);
    EXPECT_EQ(s.thresholdDb, -20.0f);
    EXPECT_EQ(s.ratio, 4.0f);
    EXPECT_EQ(s.attackMs, 10.0f);
    EXPECT_EQ(s.releaseMs, 100.0f);
    EXPECT_EQ(s.wetPercent, 100.0f);
    EXPECT_EQ(s.dryPercent, 0.0f);
    EXPECT_EQ(s.characterPercent, 50.0f);
    EXPECT_EQ(s.highPassFrequency, 20.0f);
    EXPECT_FALSE(s.highPassEnabled);
    EXPECT_EQ(c.sampleRate, 44100.0);

    // Each setter clamps: input gain to 24, wet to 0, high-pass frequency to at least 20, attack
    // and release to at least 0, unlink to 100 and output to -24. A ratio of 0.5 is stored as is.
    c.setInputGain(30.0f);
    c.setWet(-5.0f);
    c.setHighPassFrequency(5.0f);
    c.setRatio(0.5f);
    c.setAttack(-3.0f);
    c.setRelease(-1.0f);
    c.setStereoUnlink(140.0f);
    c.setOutputGain(-40.0f);
    EXPECT_EQ(c.inputGainDb.load(), 24.0f);
    EXPECT_EQ(c.wetPercent.load(), 0.0f);
    EXPECT_EQ(c.highPassFrequency.load(), 20.0f);
    EXPECT_EQ(c.ratio.load(), 0.5f);
    EXPECT_EQ(c.attackMs.load(), 0.0f);
    EXPECT_EQ(c.releaseMs.load(), 0.0f);
    EXPECT_EQ(c.stereoUnlinkPercent.load(), 100.0f);
    EXPECT_EQ(c.outputGainDb.load(), -24.0f);

    Compressors fet;
    fet.setCompressorType(CompressorType::FET);
    fet.prepare(48000.0, 256);
    // FET attack uses half the set time, 0.5*48*10 = 240 samples. Release uses 0.7 of it,
    // 48*100*0.7 = 3360 samples.
    EXPECT_FLOAT_EQ(fet.attackCoef, std::exp(-1.0f / (0.5f * 48.0f * 10.0f)));
    EXPECT_FLOAT_EQ(fet.releaseCoef, std::exp(-1.0f / (48.0f * 100.0f * 0.7f)));

    Compressors opt;
    opt.setRelease(20.0f);
    opt.prepare(48000.0, 256);
    // With release set to 20 ms, the optical coefficients come out at 30 ms and 500 ms time
    // constants.
    EXPECT_FLOAT_EQ(opt.opticalFastReleaseCoef, std::exp(-1.0f / (48000.0f * 0.03f)));
    EXPECT_FLOAT_EQ(opt.opticalSlowReleaseCoef, std::exp(-1.0f / (48000.0f * 0.5f)));

    Compressors hp;
    hp.setHighPassFrequency(20000.0f);
    hp.prepare(16000.0, 256);
    // At 16 kHz, 20000 Hz is clamped to 7900 Hz, just under the 8000 Hz half-rate.
    EXPECT_FLOAT_EQ(hp.sidechainHighPass[0].frequency, 7900.0f);
}

// Negative attack or release times act as instant ones: the envelope stays bounded.
TEST(CompressorSetup, NegativeTimesNeverDiverge) {
    for (CompressorType t : {CompressorType::VCA, CompressorType::FET, CompressorType::Optical, CompressorType::Bus,
                             CompressorType::Tube}) {
        auto c = makeEngine(t);
        c->setAttack(-50.0f);
        c->setRelease(-50.0f);
        Channels in{comptest::sine(100.0, 48000.0, 48000, 0.8f)};
        const Channels out = comptest::run(*c, in, 512);
        EXPECT_TRUE(comptest::allFinite(out)) << static_cast<int>(t);
        const float gr = c->getGainReductionDb();
        EXPECT_TRUE(std::isfinite(gr) && gr >= 0.0f && gr < 40.0f) << static_cast<int>(t) << " " << gr;
        // Coefficients must stay in [0, 1) so the one-pole envelope cannot grow.
        EXPECT_GE(c->attackCoef, 0.0f);
        EXPECT_LT(c->attackCoef, 1.0f);
        EXPECT_LT(c->releaseCoef, 1.0f);
    }
}

// Make-up and output gain smoothing: a change over 6 dB jumps at once, a smaller one moves
// sample by sample with the factor a = min(0.7 + 0.02 |target|, 0.95) per 5.33 ms and lands
// exactly on the target.
TEST(CompressorSmoothing, GainSmootherLaw) {
    struct Case {
        float from, target;
        bool jumps;
    };
    // Jumps happen when the change exceeds 6 dB (0 to 12, 0 to -12). The -12 to -9 case moves 3 dB
    // and has a = 0.7 + 0.18 = 0.88.
    for (const Case& k : {Case{0.0f, 12.0f, true}, Case{0.0f, 4.0f, false}, Case{0.0f, -3.0f, false},
                          Case{0.0f, -12.0f, true}, Case{-12.0f, -9.0f, false}}) {
        compdsp::DbSmoother sm;
        sm.settle(k.from);
        std::vector<float> v(4800);
        const bool moved = sm.advance(k.target, 48000.0, v.data(), 100);
        if (k.jumps) {
            EXPECT_FALSE(moved) << k.target;
            EXPECT_EQ(sm.current, k.target);
            continue;
        }
        ASSERT_TRUE(moved) << k.target;
        const double a = std::min(0.7 + 0.02 * std::fabs(k.target), 0.95);
        // Tracing target 4 at sample 99: a = 0.78, 0.78^(100/256) = 0.9075, so the value is 4 -
        // 4*0.9075 = 0.370.
        for (int i : {0, 50, 99})
            EXPECT_NEAR(v[static_cast<std::size_t>(i)], k.target + (k.from - k.target) * std::pow(a, (i + 1) / 256.0),
                        1e-4)
                << k.target << " sample " << i;
        // Within the settle distance the value lands on the target and stays there.
        for (int b = 0; b < 20 && sm.advance(k.target, 48000.0, v.data(), 4800); ++b) {
        }
        EXPECT_EQ(sm.current, k.target);
        EXPECT_FALSE(sm.advance(k.target, 48000.0, v.data(), 64));
    }
}

// A make-up and output gain change renders the same at host blocks of 64 and 4096 samples.
TEST(CompressorSmoothing, MakeupAndOutputIndependentOfBlockSize) {
    const int warm = 4096, total = 4096 * 14;
    Channels in{comptest::sine(440.0, 48000.0, total, 0.1f)};
    Channels outs[2];
    const int blocks[2] = {64, 4096};
    for (int r = 0; r < 2; ++r) {
        auto c = makeEngine(CompressorType::VCA, 48000.0, blocks[r]);
        c->setRatio(2.0f);
        // A 0.1-amplitude sine never reaches 0 dB, so the gain is make-up and output only.
        c->setThreshold(0.0f);  // no reduction: the gain is make-up and output alone
        Channels first{std::vector<float>(in[0].begin(), in[0].begin() + warm)};
        Channels rest{std::vector<float>(in[0].begin() + warm, in[0].end())};
        const Channels a = comptest::run(*c, first, blocks[r]);
        c->setMakeupGain(3.0f);
        c->setOutputGain(-5.0f);
        const Channels b = comptest::run(*c, rest, blocks[r]);
        outs[r] = a;
        outs[r][0].insert(outs[r][0].end(), b[0].begin(), b[0].end());
    }
    double worst = 0.0;
    for (int i = 0; i < total; ++i) {
        const double x = std::fabs(in[0][static_cast<std::size_t>(i)]);
        // Samples under 0.02 are skipped so that division near zero crossings does not swamp the
        // ratio.
        if (x < 0.02) continue;
        const double g64 = std::fabs(outs[0][0][static_cast<std::size_t>(i)]) / x;
        const double g4096 = std::fabs(outs[1][0][static_cast<std::size_t>(i)]) / x;
        worst = std::max(worst, std::fabs(20.0 * std::log10(g64 / g4096)));
    }
    EXPECT_LT(worst, 0.1);
    // A quarter of a second after the change the gain has settled (within 0.1 dB of the end),
    // read at the crests of one period.
    const auto crest = [&](std::size_t from) {
        std::size_t best = from;
        for (std::size_t i = from; i < from + 110; ++i)
            if (std::fabs(in[0][i]) > std::fabs(in[0][best])) best = i;
        return best;
    };
    // warm + 12000 is 0.25 s after the change at 48 kHz.
    const std::size_t at = crest(static_cast<std::size_t>(warm + 12000));
    const std::size_t end = crest(static_cast<std::size_t>(total - 120));
    const auto gainDb = [&](std::size_t i) { return 20.0 * std::log10(std::fabs(outs[1][0][i]) / std::fabs(in[0][i])); };
    EXPECT_NEAR(gainDb(at), gainDb(end), 0.1);
    EXPECT_LT(gainDb(end), -1.0);  // +3 dB make-up and -5 dB output, as the engine converts them
}

// The block gain computer gives exactly the per-sample law, for every model, with and
// without make-up, auto make-up and ratio 1.
TEST(CompressorGainComputer, BlockFormMatchesPerSampleLaw) {
    struct Variant {
        float ratio, makeup;
        bool autoMakeup;
    };
    // The last variant uses ratio 1 with 6 dB make-up, which exercises the unity path.
    const Variant variants[] = {{4.0f, 0.0f, false}, {8.0f, 3.0f, false}, {3.0f, 2.0f, true}, {1.0f, 6.0f, false}};
    const int n = 2000;
    std::vector<float> level(n), db(n), out(n);
    for (int i = 0; i < n; ++i)  // levels sweeping up and down across the threshold
        level[i] = static_cast<float>(std::pow(10.0, (-45.0 + 40.0 * std::fabs(std::sin(i * 0.004))) / 20.0));
    level[100] = 0.0f;
    // The values 0 through 7 are cast to CompressorType, so each variant runs on every model
    // value.
    for (int t = 0; t <= 7; ++t)
        for (const Variant& v : variants) {
            const auto type = static_cast<CompressorType>(t);
            compdsp::GainComputerSettings s;
            s.type = type;
            s.thresholdDb = -20.0f;
            s.kneeWidth = compdsp::kneeWidthFor(type, 40.0f, v.ratio);
            s.slope = compdsp::slopeFor(type, v.ratio);
            s.unity = !(v.ratio > 1.0f);
            s.autoMakeup = v.autoMakeup;
            s.smoothLinear = compdsp::smoothsLinearGain(type);
            s.makeupDb = v.makeup;
            s.attackCoef = 0.99f;
            s.releaseCoef = 0.999f;
            s.fetSlowAttackCoef = 0.995f;
            s.fetFastAttackCoef = 0.1f;
            s.opticalFastReleaseCoef = 0.998f;
            s.opticalSlowReleaseCoef = 0.9999f;
            s.busReleaseCoefs[0] = 0.9997f;
            s.busReleaseCoefs[1] = 0.99995f;
            s.busReleaseCoefs[2] = 0.99999f;
            s.gainSmoothCoef = 0.998f;
            compdsp::EnvelopeState a, b;
            const float pk = 0.3f;
            // The block form takes precomputed dB values, while the scalar form converts each
            // level itself. States a and b start out identical.
            for (int i = 0; i < n; ++i) db[i] = compdsp::levelToDb(level[i]);
            compdsp::computeGains(s, a, level.data(), pk, db.data(), out.data(), n);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(out[i], compdsp::computeGain(s, b, level[i], pk)) << "type " << t << " ratio " << v.ratio << " i " << i;
            // The final envelope and smoothing states must match too, so a following block would
            // continue identically.
            EXPECT_EQ(a.envDb, b.envDb);
            EXPECT_EQ(a.gainSmooth, b.gainSmooth);
        }
}

// Selecting a model (even the same one again) restarts the envelope from 0 dB at the next
// block or preparation.
TEST(CompressorSetup, TypeChangeRestartsEnvelope) {
    for (bool viaPrepare : {false, true}) {
        auto c = makeEngine(CompressorType::VCA);
        // 0.9 DC builds more than 5 dB of reduction before the model is reselected.
        comptest::run(*c, Channels{std::vector<float>(4800, 0.9f)}, 512);
        ASSERT_GT(c->getGainReductionDb(), 5.0f);
        c->setCompressorType(CompressorType::VCA);
        if (viaPrepare) {
            c->prepare(48000.0, 512);
        } else {
            TvAudioBuffer empty;
            // A two-channel buffer with zero samples runs process without producing audio, so only
            // the restart takes effect.
            empty.setSize(2, 0, false, true, false);
            c->process(empty, nullptr);
        }
        EXPECT_EQ(c->getGainReductionDb(), 0.0f) << viaPrepare;
    }
}
