#include "tests/multiband/PluginFixture.h"

#include "tests/support/AllocHook.h"

#include <limits>
#include <random>
#include <string>

using namespace zavtest;

class BlockRoad : public PluginTest {
protected:
    // `bands` bands, the even ones of `character` and the odd ones Tube (VCA beside Tube bands),
    // each with saturation, harmonics and dry signal; master mode as given.
    void ColourEveryBand(ZavJoxPlugin& p, int character, int bands, bool master) {
        constexpr int kTube = 1, kVca = 3;
        Set(p, kBandCount, bands);
        for (int band = 0; band < kNumBands; ++band) {
            SetBand(p, band, kBandCompType, band % 2 == 0 ? character : (character == kTube ? kVca : kTube));
            SetBand(p, band, kBandSaturation, 40);
            SetBand(p, band, kBandHarmonics, 30);
            SetBand(p, band, kBandDry, 30);
        }
        Set(p, kGlobalMasterMode, master ? 1 : 0);
    }
};

TEST_F(BlockRoad, CompressorsOffGiveBackTheInputForAnyBandCount) {
    for (int bands = 1; bands <= 6; ++bands) {
        SCOPED_TRACE(bands);
        auto p = Make(48000, 512);
        Set(*p, kBandCount, bands);
        for (int b = 0; b < kNumBands; ++b) SetBand(*p, b, kBandCompEnabled, 0);
        const std::vector<double> ir = Run(*p, Impulse(32768));
        if (bands == 1) {
            EXPECT_NEAR(ir[0], 1.0, 1e-6);
            for (std::size_t i = 1; i < ir.size(); ++i) ASSERT_NEAR(ir[i], 0.0, 1e-7) << i;
        } else {
            EXPECT_LT(WorstDeviationDb(ir, 48000, 20000), 0.1);
        }
    }
}

// Bands on the oversampled Tube path and bands off it are kept time-aligned, so with every
// band linear the band sum stays flat for any mix of band types.
TEST_F(BlockRoad, MixedBandTypesSumFlat) {
    struct Case { int bands; std::vector<int> types; bool masterMode; std::vector<int> compOff; };
    const Case cases[] = {
        {2, {1, 6}, false, {}},                     // Tube below a Digital band
        {2, {6, 1}, false, {}},
        {6, {1, 3, 4, 5, 6, 1}, false, {}},         // Tube, VCA, FET, Bus, Digital, Tube
        {6, {3, 1, 3, 1, 3, 1}, false, {}},
        {4, {1, 1, 1, 1}, false, {2}},              // a band with its compressor off beside Tube bands
        {3, {1, 5, 6}, true, {}},                   // master mode: no band on the 2x path
        {3, {5, 6, 3}, false, {}},                  // no Tube band at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bands << " bands, first type " << c.types[0]);
        auto p = Make(44100, 512);
        Set(*p, kBandCount, c.bands);
        Set(*p, kCrossover1, 200);
        Set(*p, kCrossover2, 1000);
        Set(*p, kCrossover3, 3000);
        MakeLinear(*p, c.types);
        Set(*p, kGlobalMasterMode, c.masterMode ? 1 : 0);
        for (int b : c.compOff) SetBand(*p, b, kBandCompEnabled, 0);
        double where = 0;
        const double worst = WorstDeviationDb(Run(*p, Impulse(32768)), 44100, 16000, &where);
        EXPECT_LT(worst, 0.5) << "at " << where << " Hz";
    }
}

// The band sum with "Mix/Master" on matches it with master off (within 0.5 dB from 20 Hz
// to 16 kHz) for any mix of band types, colouration settings and host block size: every band
// is brought to the delay of the latest path (2x Tube, 4x master stage). With every stage
// neutral the sum is flat within 0.5 dB (types without a fixed tone stage).
TEST_F(BlockRoad, BandSumAlignedAcrossTypesStagesMasterModeAndBlockSizes) {
    enum { kTube = 1, kOptical = 2, kVca = 3, kFet = 4, kBus = 5, kDigital = 6, kDbr = 7 };
    struct Layout { std::vector<int> types; std::vector<double> crossovers; };
    const Layout layouts[] = {
        {{kFet, kVca}, {2000}},   {{kTube, kVca}, {2000}},    {{kOptical, kVca}, {2000}},
        {{kDbr, kFet}, {2000}},   {{kDigital, kTube}, {1170}}, {{kBus, kFet, kVca}, {120, 5000}},
        {{kTube, kVca, kFet}, {200, 3000}},
        {{kFet, kVca, kFet, kVca, kFet, kVca}, {80, 250, 1000, 4000, 10000}},
    };
    struct Stages { const char* name; double character, saturation, harmonics; };
    const Stages stageSets[] = {{"neutral", 0, 0, 0}, {"coloured", 50, 50, 30}};
    const int blockSizes[] = {64, 512, 8192};
    constexpr double kSr = 48000, kAmp = 0.01;
    auto render = [&](const Layout& l, const Stages& st, bool master, int block) {
        auto p = Make(kSr, block);
        Set(*p, kBandCount, static_cast<double>(l.types.size()));
        for (std::size_t i = 0; i < l.crossovers.size(); ++i) Set(*p, kCrossover1 + static_cast<int>(i), l.crossovers[i]);
        MakeLinear(*p, l.types);
        for (int b = 0; b < kNumBands; ++b) {
            SetBand(*p, b, kBandCharacter, st.character);
            SetBand(*p, b, kBandSaturation, st.saturation);
            SetBand(*p, b, kBandHarmonics, st.harmonics);
        }
        Set(*p, kGlobalMasterMode, master ? 1 : 0);
        std::vector<double> x(16384, 0.0);
        x[0] = kAmp;
        std::vector<double> ir = Run(*p, x, block);
        for (double& v : ir) v /= kAmp;
        return ir;
    };
    for (const Layout& l : layouts)
        for (const Stages& st : stageSets)
            for (int block : blockSizes) {
                SCOPED_TRACE(testing::Message() << l.types.size() << " bands, first types " << l.types[0] << "/"
                                                << l.types[1] << ", " << st.name << ", block " << block);
                const std::vector<double> on = render(l, st, true, block);
                const std::vector<double> off = render(l, st, false, block);
                bool flatTypes = true;
                for (int t : l.types) flatTypes = flatTypes && t != kOptical && t != kDbr;
                const bool checkFlat = flatTypes && st.character == 0;
                double worstPair = 0, worstFlat = 0, wherePair = 0, whereFlat = 0;
                for (double f = 20; f <= 16000; f *= 1.03) {
                    const double a = MagnitudeDb(on, f, kSr), b = MagnitudeDb(off, f, kSr);
                    if (std::fabs(a - b) > worstPair) { worstPair = std::fabs(a - b); wherePair = f; }
                    const double flat = std::max(std::fabs(a), std::fabs(b));
                    if (checkFlat && flat > worstFlat) { worstFlat = flat; whereFlat = f; }
                }
                EXPECT_LT(worstPair, 0.5) << "master on against off at " << wherePair << " Hz";
                EXPECT_LT(worstFlat, 0.5) << "flatness at " << whereFlat << " Hz";
            }
}

// A band whose Type is "Disabled" passes its signal uncompressed, whatever its compressor
// switch, the type it had before and the master mode.
TEST_F(BlockRoad, DisabledBandPassesThroughExactly) {
    for (bool master : {false, true}) {
        SCOPED_TRACE(master ? "master" : "mix");
        auto p = Make(48000, 512);
        Set(*p, kGlobalMasterMode, master ? 1 : 0);
        SetBand(*p, 0, kBandCompType, 1);  // Tube first, so the engine keeps a compressing type
        SetBand(*p, 0, kBandSaturation, 50);
        SetBand(*p, 0, kBandThreshold, -50);
        SetBand(*p, 0, kBandRatio, 20);
        SetBand(*p, 0, kBandMakeupGain, 6);
        SetBand(*p, 0, kBandCompType, 0);
        ASSERT_TRUE(p->GetBandCompOn(0));
        const std::vector<double> x = Sine(8192, 300, 0.9, 48000);
        const std::vector<double> y = Run(*p, x);
        for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(y[i], static_cast<double>(static_cast<float>(x[i]))) << i;
        EXPECT_EQ(p->GetBandGrDb(0), 0.0f);
        // Choosing a type again compresses again.
        SetBand(*p, 0, kBandCompType, 3);
        Run(*p, x);
        EXPECT_GT(p->GetBandGrDb(0), 3.0f);
    }
}

// A host's reset (processing off, deactivate, activate, processing on) starts the instance
// anew: its output is then bit for bit that of a new instance with the same settings
// (detectors, envelopes, smoothers, band splitters, alignment stages, 2x and 4x paths, trim).
TEST_F(BlockRoad, HostResetSoundsExactlyLikeANewInstance) {
    struct Case { const char* name; bool master; std::vector<int> types; };
    const Case cases[] = {{"Tube, FET, VCA", false, {1, 4, 3}}, {"master FET, Tube, Bus", true, {4, 1, 5}},
                          {"Optical, DBR, Digital", false, {2, 7, 6}}};
    Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample64, 512, 48000.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto make = [&] {
            auto p = std::make_unique<ZavJoxPlugin>(iplug::InstanceInfo{});
            Set(*p, kBandCount, 3);
            for (int b = 0; b < 3; ++b) {
                SetBand(*p, b, kBandCompType, c.types[static_cast<std::size_t>(b)]);
                SetBand(*p, b, kBandThreshold, -30);
                SetBand(*p, b, kBandRatio, 6);
                SetBand(*p, b, kBandRelease, 300);
                SetBand(*p, b, kBandSaturation, 40);
                SetBand(*p, b, kBandMakeupGain, 3);
            }
            Set(*p, kGlobalMasterMode, c.master ? 1 : 0);
            Set(*p, kGlobalOutputGain, -4);
            EXPECT_EQ(p->setupProcessing(setup), Steinberg::kResultOk);
            p->setActive(true);
            p->setProcessing(true);
            return p;
        };
        std::vector<double> before(48000), after(38400);
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(-0.9, 0.9);
        for (double& v : before) v = u(rng);
        for (double& v : after) v = u(rng) * 0.5;
        auto used = make();
        Run(*used, before);
        used->setProcessing(false);
        used->setActive(false);
        used->setActive(true);
        used->setProcessing(true);
        auto fresh = make();
        const std::vector<double> a = Run(*used, after), b = Run(*fresh, after);
        for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << i;
    }
}

TEST_F(BlockRoad, SoloAndMute) {
    const int bands = 3;
    auto setup = [&](ZavJoxPlugin& p) {
        Set(p, kBandCount, bands);
        for (int b = 0; b < kNumBands; ++b) SetBand(p, b, kBandCompEnabled, 0);
    };
    const std::vector<double> x = Sine(2048, 997, 0.5, 48000);
    // Each band alone, through a fresh instance.
    std::vector<std::vector<double>> alone;
    for (int b = 0; b < bands; ++b) {
        auto p = Make();
        setup(*p);
        SetBand(*p, b, kBandSolo, 1);
        alone.push_back(Run(*p, x));
    }
    struct Case { std::vector<int> solo, mute, audible; };
    const Case cases[] = {
        {{}, {}, {0, 1, 2}},     {{}, {1}, {0, 2}},       {{0, 2}, {}, {0, 2}}, {{0, 1}, {1}, {0}},
        {{}, {0, 1, 2}, {}},     {{1}, {1}, {}},          {{4}, {}, {0, 1, 2}},  // solo above the band count
        {{5}, {0}, {1, 2}},
    };
    for (const Case& c : cases) {
        auto p = Make();
        setup(*p);
        for (int b : c.solo) SetBand(*p, b, kBandSolo, 1);
        for (int b : c.mute) SetBand(*p, b, kBandMute, 1);
        const std::vector<double> y = Run(*p, x);
        for (std::size_t i = 0; i < y.size(); ++i) {
            double want = 0;
            for (int b : c.audible) want += alone[static_cast<std::size_t>(b)][i];
            ASSERT_NEAR(y[i], want, 1e-5) << "sample " << i << ", case with " << c.solo.size() << " solo, "
                                          << c.mute.size() << " mute";
        }
    }
}

TEST_F(BlockRoad, BandBypassPassesItsSplitSignalWithoutReduction) {
    auto p = Make();
    Set(*p, kBandCount, 2);
    SetBand(*p, 0, kBandCompType, 6);
    SetBand(*p, 1, kBandCompType, 6);
    SetBand(*p, 0, kBandThreshold, -60);
    SetBand(*p, 0, kBandRatio, 20);
    SetBand(*p, 0, kBandBypass, 1);
    const std::vector<double> x = Sine(8192, 100, 0.9, 48000);
    Run(*p, x);
    EXPECT_EQ(p->GetBandGrDb(0), 0.0f);
    SetBand(*p, 0, kBandBypass, 0);
    Run(*p, x);
    EXPECT_GT(p->GetBandGrDb(0), 10.0f);
    EXPECT_FLOAT_EQ(p->GetMaxGrDb(), std::max(p->GetBandGrDb(0), p->GetBandGrDb(1)));
}

TEST_F(BlockRoad, DawSidechainKeysOnlyItsBandAndOnlyWhileAuxIsActive) {
    struct Case { bool aux; int scBand; float minGr0; float maxGr0; };
    const Case cases[] = {{true, 0, 10, 100}, {false, 0, 0, 0.5f}, {true, 1, 0, 0.5f}};
    const std::vector<double> quiet = Sine(16384, 100, 0.01, 48000);
    const std::vector<double> loud = Sine(16384, 100, 0.9, 48000);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "aux " << c.aux << " sc band " << c.scBand);
        auto p = Make();
        p->SetAuxActive(c.aux);
        Set(*p, kBandCount, 2);
        Set(*p, kCrossover1, 1000);
        for (int b = 0; b < 2; ++b) {
            SetBand(*p, b, kBandCompType, 6);
            SetBand(*p, b, kBandThreshold, -30);
            SetBand(*p, b, kBandRatio, 10);
        }
        SetBand(*p, c.scBand, kBandSCType, 1);
        Run(*p, quiet, 512, &loud);
        EXPECT_GE(p->GetBandGrDb(0), c.minGr0);
        EXPECT_LE(p->GetBandGrDb(0), c.maxGr0);
        EXPECT_LT(p->GetBandGrDb(1), 0.5f);  // the 100 Hz key has nothing in band 2
    }
}

// The output trim moves sample by sample: a change over 6 dB jumps at once, a nearer one
// approaches with a = min(0.7 + 0.02 |target|, 0.95) per 5.33 ms, from the current value,
// and the sum follows the same curve at any host block size.
TEST_F(BlockRoad, OutputTrimSmoothing) {
    struct Case { double from, to; };
    const Case cases[] = {{0, -12}, {0, -3}, {-12, -9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        std::vector<double> outs[2];
        const int blocks[2] = {64, 4096};
        for (int r = 0; r < 2; ++r) {
            auto p = Make(48000, blocks[r]);
            for (int b = 0; b < kNumBands; ++b) SetBand(*p, b, kBandCompEnabled, 0);
            Set(*p, kGlobalOutputGain, c.from);
            Run(*p, std::vector<double>(8192, 0.0), blocks[r]);
            Set(*p, kGlobalOutputGain, c.to);
            outs[r] = Run(*p, std::vector<double>(24576, 0.5), blocks[r]);
            EXPECT_FLOAT_EQ(p->GetOutputTrimDb(), static_cast<float>(c.to));
        }
        const bool jumps = std::fabs(c.to - c.from) > 6;
        const double a = std::min(0.7 + 0.02 * std::fabs(c.to), 0.95);
        for (std::size_t i : {std::size_t{100}, std::size_t{1000}, std::size_t{3000}}) {
            const double db = jumps ? c.to : c.to + (c.from - c.to) * std::pow(a, static_cast<double>(i + 1) / 256.0);
            EXPECT_NEAR(outs[1][i], 0.5 * std::pow(10.0, db / 20.0), 1e-4) << i;
        }
        for (std::size_t i = 0; i < outs[0].size(); ++i) ASSERT_NEAR(outs[0][i], outs[1][i], 1e-6) << i;
    }
}

TEST_F(BlockRoad, TrimWithinApplicationThresholdLeavesTheSumUntouched) {
    auto p = Make();
    for (int b = 0; b < kNumBands; ++b) SetBand(*p, b, kBandCompEnabled, 0);
    const std::vector<double> x = Sine(4096, 440, 0.5, 48000);
    Set(*p, kGlobalOutputGain, 0.0);
    const std::vector<double> y = Run(*p, x);
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i], 1e-7);
}

TEST_F(BlockRoad, BypassCopiesInputAndFeedsNothing) {
    auto p = Make();
    Set(*p, kBandCount, 4);
    Run(*p, Sine(2048, 300, 0.9, 48000));  // some reduction first
    Set(*p, kGlobalBypass, 1);
    const uint32_t before = p->GetAnalyser().inputRing.writeCount.load();
    Block b(300);
    for (int i = 0; i < 300; ++i) {
        b.in[0][static_cast<std::size_t>(i)] = 0.7 * std::sin(i * 0.1);
        b.in[1][static_cast<std::size_t>(i)] = -0.3 * std::cos(i * 0.05);
    }
    Process(*p, b);
    EXPECT_EQ(b.out[0], b.in[0]);
    EXPECT_EQ(b.out[1], b.in[1]);
    EXPECT_FLOAT_EQ(p->GetOutPeak(0), p->GetInPeak(0));
    EXPECT_FLOAT_EQ(p->GetOutPeak(1), p->GetInPeak(1));
    EXPECT_NEAR(p->GetInPeak(0), 0.7, 1e-3);
    EXPECT_EQ(p->GetMaxGrDb(), 0.0f);
    for (int k = 0; k < kNumBands; ++k) EXPECT_EQ(p->GetBandGrDb(k), 0.0f);
    EXPECT_EQ(p->GetAnalyser().inputRing.writeCount.load(), before);
}

TEST_F(BlockRoad, AnalyserFeed) {
    auto p = Make();
    Block b(512);
    for (auto& v : b.in[0]) v = 0.25;
    for (auto& v : b.in[1]) v = 0.75;
    Process(*p, b);
    auto& a = p->GetAnalyser();
    EXPECT_EQ(a.inputRing.writeCount.load(), 512u);
    EXPECT_EQ(a.outputRing.writeCount.load(), 512u);
    EXPECT_FLOAT_EQ(a.inputRing.data[100], 0.5f);  // (L + R) / 2
    p->SetAnalyserFeedEnabled(false);
    Process(*p, b);
    EXPECT_EQ(a.inputRing.writeCount.load(), 512u);
    // No output connected: nothing to mix and no output written.
    p->SetAnalyserFeedEnabled(true);
    p->activateBus(Steinberg::Vst::kAudio, Steinberg::Vst::kOutput, 0, false);
    ASSERT_EQ(p->NOutChansConnected(), 0);
    for (auto& c : b.out) c.assign(c.size(), 0.0);
    Process(*p, b);
    EXPECT_EQ(a.inputRing.writeCount.load(), 512u);
    EXPECT_EQ(b.out[0][0], 0.0);
}

TEST_F(BlockRoad, ProcessBlockDoesNotAllocate) {
    ASSERT_TRUE(tvtest::allocationHookActive());
    auto p = Make(48000, 512);
    p->SetAuxActive(true);
    p->OnReset();
    Set(*p, kBandCount, 6);
    const int types[6] = {1, 3, 4, 5, 6, 7};
    for (int b = 0; b < kNumBands; ++b) {
        SetBand(*p, b, kBandCompType, types[b]);
        SetBand(*p, b, kBandSCType, b % 2);
    }
    Block big(512), small(37);
    Process(*p, big);
    tvtest::AllocationCounter counter;
    for (int i = 0; i < 20; ++i) {
        Process(*p, i % 3 ? big : small);
        if (i == 10) Set(*p, kGlobalMasterMode, 1);
        if (i == 12) Set(*p, kBandCount, 3);
    }
    EXPECT_EQ(counter.count(), 0u);
}

TEST_F(BlockRoad, NonFiniteInputNeverPoisonsTheBands) {
    auto p = Make();
    p->SetAuxActive(true);
    Set(*p, kBandCount, 6);
    for (int b = 0; b < kNumBands; ++b) SetBand(*p, b, kBandSCType, 1);
    std::vector<double> x = Sine(8192, 440, 0.5, 48000);
    for (std::size_t i = 1000; i < 1100; ++i) x[i] = i % 2 ? std::nan("") : -HUGE_VAL;
    const std::vector<double> y = Run(*p, x, 512, &x);
    for (std::size_t i = 0; i < y.size(); ++i) ASSERT_TRUE(std::isfinite(y[i])) << i;
}

// A burst of the largest float samples overflows the band splitter. Like NaN input it may spoil
// its own block, but from the block after it the plug-in is back to normal: silence gives
// silence, not a tail from 1e38, and a burst in the DAW sidechain leaves the keyed bands
// compressing as before within a few blocks.
TEST_F(BlockRoad, OverflowingInputIsGoneAfterItsBlock) {
    const double big = std::numeric_limits<float>::max();
    struct Burst {
        const char* name;
        double first, second;  // alternating sample values
    };
    const Burst bursts[] = {{"+max", big, big}, {"-max", -big, -big}, {"+-max", big, -big}, {"nan", NAN, NAN}};
    constexpr std::size_t kBurstStart = 2148, kBurstEnd = 2448, kAfter = 2560;  // burst in block 4
    for (bool sidechain : {false, true})
        for (const Burst& b : bursts) {
            SCOPED_TRACE(std::string(b.name) + (sidechain ? " in the sidechain" : " in the main input"));
            std::vector<double> out[2];  // without and with the burst
            for (int run = 0; run < 2; ++run) {
                auto p = Make();
                p->SetAuxActive(true);
                Set(*p, kBandCount, 6);
                const int types[kNumBands] = {1, 3, 2, 4, 7, 5};  // Tube, VCA, Optical, FET, DBR, Bus
                for (int band = 0; band < kNumBands; ++band) {
                    SetBand(*p, band, kBandCompType, types[band]);
                    SetBand(*p, band, kBandSCType, sidechain ? 1 : 0);
                }
                std::vector<double> x = sidechain ? Sine(24000, 440, 0.25, 48000) : std::vector<double>(24000, 0.0);
                std::vector<double> key = Sine(24000, 100, 0.25, 48000);
                std::vector<double>& hit = sidechain ? key : x;
                if (run == 1)
                    for (std::size_t i = kBurstStart; i < kBurstEnd; ++i) hit[i] = i % 2 ? b.first : b.second;
                out[run] = Run(*p, x, 512, &key);
            }
            for (std::size_t i = kAfter; i < out[1].size(); ++i) {
                ASSERT_TRUE(std::isfinite(out[1][i])) << i;
                // The keyed bands release from the burst's gain reduction.
                if (!sidechain || i >= kAfter + 512) {
                    ASSERT_LT(std::fabs(out[1][i] - out[0][i]), sidechain ? 0.01 : 1e-5) << i;
                }
            }
        }
}

// A burst far beyond any audio level (from just above the overflow level to the largest float)
// may spoil its own block, but nothing of it is left after that block, whatever the bands'
// characters and count, master mode, rate and block size: no band's oversampled path, dry delay
// or filter, and no stage that keeps the other bands in time with a Tube or master-mode band,
// carries the burst's end on (it ends two samples before its block does, well within those
// delays). Silence after it is silence from the next block on.
TEST_F(BlockRoad, OverflowingBurstLeavesNothingAfterItsBlockForEveryCharacterAndBandCount) {
    constexpr int kDbr = 7;
    const double big = std::numeric_limits<float>::max();
    struct Burst {
        double value;
        bool alternating;
    };
    const Burst bursts[] = {{2e20, false}, {1e21, true}, {1e30, false}, {big, true}, {-big, false}};
    struct Rate {
        double sr;
        int block;
    };
    const Rate rates[] = {{48000, 64}, {48000, 512}, {192000, 64}, {192000, 512}};
    // character 0: the set-up of a new instance; otherwise the even bands have that character
    // and the odd ones Tube (VCA beside Tube bands).
    for (int character = 0; character <= kDbr; ++character)
        for (int bands : {1, 2, 3, 6})
            for (bool master : {false, true}) {
                if (character == 0 && (bands > 1 || master)) continue;
                for (const Burst& b : bursts)
                    for (const Rate& r : rates) {
                        SCOPED_TRACE(testing::Message() << "character " << character << ", " << bands << " bands, master "
                                                        << master << ", burst " << b.value << (b.alternating ? " alternating" : "")
                                                        << ", " << r.sr << " Hz, block " << r.block);
                        auto p = Make(r.sr, r.block);
                        if (character > 0) ColourEveryBand(*p, character, bands, master);
                        const int block = r.block;
                        std::vector<double> x(static_cast<std::size_t>(7 * block), 0.0);
                        for (int i = 4 * block + block / 2; i < 5 * block - 2; ++i)
                            x[static_cast<std::size_t>(i)] = b.alternating && i % 2 ? -b.value : b.value;
                        x[0] = 0.5;  // something to compress before the burst
                        const std::vector<double> y = Run(*p, x, block);
                        for (std::size_t i = static_cast<std::size_t>(5 * block); i < y.size(); ++i)
                            ASSERT_LE(std::fabs(y[i]), 1e-6) << "sample " << i - static_cast<std::size_t>(5 * block)
                                                              << " after the burst's block";
                    }
            }
}

// With the global "Mid/Side" switch on, every band engine mixes the two input channels, so a burst
// on one input alone reaches both channels of every band's engine and of the stages that keep the
// bands in time, while the band itself may stay below the level an engine notices. Nothing of it
// is left after its block on either output, whichever channel it came in on, for every character
// (Tube beside the others), band count, master mode and block size.
TEST_F(BlockRoad, OneChannelBurstWithMidSideLeavesNothingAfterItsBlock) {
    constexpr int kDbr = 7;
    const double big = std::numeric_limits<float>::max();
    struct Burst {
        double value;
        int fromEnd;  // samples between it and the end of its block
    };
    const Burst bursts[] = {{1e21, 45}, {1e21, 1}, {-big, 32}, {big, 2}};
    for (int character = 1; character <= kDbr; ++character)
        for (int bands : {1, 2, 3, 6})
            for (bool master : {false, true})
                for (int block : {64, 512})
                    for (int channel : {0, 1})
                        for (const Burst& b : bursts) {
                            SCOPED_TRACE(testing::Message() << "character " << character << ", " << bands << " bands, master "
                                                            << master << ", block " << block << ", burst " << b.value << " "
                                                            << b.fromEnd << " before the end on channel " << channel);
                            auto p = Make(48000, block);
                            ColourEveryBand(*p, character, bands, master);
                            Set(*p, kGlobalMidSide, 1);
                            double worst = 0;
                            int worstAt = -1;
                            for (int k = 0; k < 8; ++k) {  // silence but for the burst in block 4
                                Block io(block);
                                if (k == 4) io.in[channel][static_cast<std::size_t>(block - b.fromEnd)] = b.value;
                                Process(*p, io);
                                for (int c = 0; c < 2 && k > 4; ++c)
                                    for (int i = 0; i < block; ++i)
                                        if (!(std::fabs(io.out[c][static_cast<std::size_t>(i)]) <= worst)) {
                                            worst = std::fabs(io.out[c][static_cast<std::size_t>(i)]);
                                            worstAt = (k - 5) * block + i;
                                        }
                            }
                            ASSERT_LE(worst, 1e-6) << "at sample " << worstAt << " after the burst's block";
                        }
}
