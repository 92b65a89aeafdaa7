// Single-band block processing: bypass, the Disabled pass-through, the active path with the DAW
// sidechain, meters, the analyser feed, preparation and allocation-free blocks.
#include "singleband/core/JoxPlugin.h"
#include "singleband/core/JoxQelPlugin.h"
#include "tests/singleband/TestSupport.h"
#include "tests/support/AllocHook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace joxcore;

// The sample rate and largest block size given to each plug-in, also used for the test sines.
constexpr double kRate = 48000.0;
constexpr int kMaxBlock = 512;

// Host-side buffers: four inputs (main + aux) and two outputs.
struct Io {
    // Outputs start at 7.0, so any output sample the plug-in leaves unwritten shows up as a
    // mismatch.
    explicit Io(int frames) : in(4, std::vector<double>(frames)), out(2, std::vector<double>(frames, 7.0))
    {
        for (int c = 0; c < 4; ++c)
            inPtr[c] = in[c].data();
        for (int c = 0; c < 2; ++c)
            outPtr[c] = out[c].data();
    }
    // offset continues the phase across blocks. Block b passes b * frames, so its sample i is
    // sample b * frames + i of one long sine.
    void sine(int channel, double amplitude, double hz, int offset = 0)
    {
        for (std::size_t i = 0; i < in[channel].size(); ++i)
            in[channel][i] = amplitude * std::sin(2.0 * M_PI * hz * double(i + offset) / kRate);
    }
    std::vector<std::vector<double>> in, out;
    // Raw channel pointers for ProcessBlock. They stay valid because the vectors are never resized
    // after construction.
    double* inPtr[4];
    double* outPtr[2];
};

class Block : public ::testing::Test {
protected:
    // OnReset after the rate and block size prepares the instance, so tests can process at once.
    void SetUp() override
    {
        plug = std::make_unique<JoxPlugin>(iplug::InstanceInfo{});
        plug->SetSampleRate(kRate);
        plug->SetBlockSize(kMaxBlock);
        plug->OnReset();
    }
    // Setting a parameter alone does not reach the processing state; OnParamChange passes it on,
    // as the host would.
    void set(int index, double value)
    {
        plug->GetParam(index)->Set(value);
        plug->OnParamChange(index);
    }
    void run(Io& io, int frames) { plug->ProcessBlock(io.inPtr, io.outPtr, frames); }
    // writeCount is the total number of samples written to a ring since it was prepared.
    uint32_t written(const SpscRingBuffer& ring) const { return ring.writeCount.load(); }

    // Declared before plug, so the temporary data home outlives the plug-in.
    sbtest::TempDataHome home;
    std::unique_ptr<JoxPlugin> plug;
};

// Bypass copies the input unchanged for every type and adds nothing to either analyser ring. Jox
// keeps its last peaks and shows no gain reduction.
TEST_F(Block, BypassCopiesInputInEveryTypeAndFreezesTheAnalyser)
{
    Io io(kMaxBlock);
    io.sine(0, 0.9, 440);
    io.sine(1, 0.5, 660);
    set(kThreshold, -50);
    set(kCompressorType, 3);
    // A low threshold with the VCA type leaves nonzero peaks and gain reduction, which the bypass
    // checks compare against.
    run(io, kMaxBlock); // leaves peaks and gain reduction behind
    set(kBypass, 1);
    const uint32_t inBefore = written(plug->GetAnalyser().inputRing);
    const uint32_t outBefore = written(plug->GetAnalyser().outputRing);
    const MeterValues active = plug->GetMeters();
    // Includes type 0, so bypass is checked on the Disabled path too.
    for (int type = 0; type < kNumTypes; ++type) {
        set(kCompressorType, type);
        run(io, kMaxBlock);
        EXPECT_EQ(io.out[0], io.in[0]) << type;
        EXPECT_EQ(io.out[1], io.in[1]) << type;
    }
    EXPECT_EQ(written(plug->GetAnalyser().inputRing), inBefore);
    EXPECT_EQ(written(plug->GetAnalyser().outputRing), outBefore);
    // Jox keeps showing the last peaks with no gain reduction.
    MeterValues m = plug->GetMeters();
    EXPECT_GT(m.inPeak[0], 0.5f);
    EXPECT_EQ(m.inPeak[0], active.inPeak[0]);
    EXPECT_EQ(m.outPeak[1], active.outPeak[1]);
    EXPECT_EQ(m.grDb, 0.0f);

    // JoxQel clears its peaks.
    auto qel = std::make_unique<JoxQelPlugin>(iplug::InstanceInfo{});
    qel->SetSampleRate(kRate);
    qel->SetBlockSize(kMaxBlock);
    qel->OnReset();
    qel->GetParam(kCompressorType)->Set(3);
    qel->OnParamChange(kCompressorType);
    qel->ProcessBlock(io.inPtr, io.outPtr, kMaxBlock);
    qel->GetParam(kBypass)->Set(1);
    qel->ProcessBlock(io.inPtr, io.outPtr, kMaxBlock);
    EXPECT_EQ(io.out[0], io.in[0]);
    m = qel->GetMeters();
    EXPECT_EQ(m.inPeak[0], 0.0f);
    EXPECT_EQ(m.outPeak[1], 0.0f);
    EXPECT_EQ(m.grDb, 0.0f);
}

// Type 0 returns the input unchanged and meters it. Input and output peaks are equal with no gain
// reduction. Both rings receive the same mono feed, (L + R) / 2 as float.
TEST_F(Block, DisabledPassesThroughAndMetersItsInput)
{
    Io io(300);
    io.sine(0, 0.8, 1000);
    io.sine(1, 0.25, 500);
    set(kThreshold, -50);
    set(kCompressorType, 0);
    run(io, 300);
    EXPECT_EQ(io.out[0], io.in[0]);
    EXPECT_EQ(io.out[1], io.in[1]);
    const MeterValues m = plug->GetMeters();
    EXPECT_NEAR(m.inPeak[0], 0.8f, 1e-3f);
    EXPECT_NEAR(m.inPeak[1], 0.25f, 1e-3f);
    EXPECT_EQ(m.inPeak[0], m.outPeak[0]);
    EXPECT_EQ(m.inPeak[1], m.outPeak[1]);
    EXPECT_EQ(m.grDb, 0.0f);

    const SpscRingBuffer& inRing = plug->GetAnalyser().inputRing;
    const SpscRingBuffer& outRing = plug->GetAnalyser().outputRing;
    // One 300-frame block gives exactly 300 samples in each ring.
    ASSERT_EQ(written(inRing), 300u);
    ASSERT_EQ(written(outRing), 300u);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(inRing.data[i], outRing.data[i]);
        ASSERT_FLOAT_EQ(inRing.data[i], static_cast<float>((io.in[0][i] + io.in[1][i]) * 0.5));
    }
}

// 40 blocks of a 0.9 sine, about -1 dBFS, against a -40 dB threshold at 10:1 with fast attack.
// This settles well over 10 dB of reduction, and the output peak falls below 0.5.
TEST_F(Block, ActivePathCompressesMetersAndFeedsBothRings)
{
    set(kCompressorType, 3); // VCA
    set(kThreshold, -40);
    set(kRatio, 10);
    set(kAttack, 0.1);
    Io io(kMaxBlock);
    for (int b = 0; b < 40; ++b) {
        io.sine(0, 0.9, 220, b * kMaxBlock);
        io.sine(1, 0.9, 220, b * kMaxBlock);
        run(io, kMaxBlock);
    }
    const MeterValues m = plug->GetMeters();
    EXPECT_NEAR(m.inPeak[0], 0.9f, 1e-2f);
    double outPeak = 0;
    for (double v : io.out[0])
        outPeak = std::max(outPeak, std::fabs(v));
    // The output peak meter matches the largest sample of the last block.
    EXPECT_NEAR(m.outPeak[0], outPeak, 1e-6);
    EXPECT_LT(outPeak, 0.5);
    EXPECT_GT(m.grDb, 10.0f);
    EXPECT_EQ(m.grDb, plug->GetCompressor().getGainReductionDb());
    EXPECT_EQ(written(plug->GetAnalyser().inputRing), 40u * kMaxBlock);
    EXPECT_EQ(written(plug->GetAnalyser().outputRing), 40u * kMaxBlock);
    const SpscRingBuffer& outRing = plug->GetAnalyser().outputRing;
    // The rings' size is a power of two. Sample 20479, the newest of 40 * 512, sits at that count
    // minus one, masked with kMask.
    const uint32_t last = (40u * kMaxBlock - 1) & SpscRingBuffer::kMask;
    EXPECT_FLOAT_EQ(outRing.data[last],
                    static_cast<float>((io.out[0][kMaxBlock - 1] + io.out[1][kMaxBlock - 1]) * 0.5));

    // The feed can be switched off.
    plug->SetAnalyserFeedEnabled(false);
    run(io, kMaxBlock);
    EXPECT_EQ(written(plug->GetAnalyser().inputRing), 40u * kMaxBlock);
}

TEST_F(Block, DawSidechainKeysOnlyWhileAuxIsActive)
{
    // Quiet main signal, loud sidechain: a fresh instance per case.
    auto grAfter = [&](double sidechainType, bool auxActive, bool* listening) {
        plug = std::make_unique<JoxPlugin>(iplug::InstanceInfo{});
        plug->SetSampleRate(kRate);
        plug->SetBlockSize(kMaxBlock);
        // Aux activity is set before OnReset, so the preparation sees it.
        plug->SetAuxActive(auxActive);
        plug->OnReset();
        set(kCompressorType, 3);
        set(kThreshold, -30);
        set(kRatio, 20);
        set(kAttack, 0.1);
        set(kSidechainType, sidechainType);
        Io io(kMaxBlock);
        for (int b = 0; b < 30; ++b) {
            io.sine(0, 0.01, 300, b * kMaxBlock);
            io.sine(1, 0.01, 300, b * kMaxBlock);
            io.sine(2, 0.9, 100, b * kMaxBlock);
            io.sine(3, 0.9, 100, b * kMaxBlock);
            run(io, kMaxBlock);
        }
        *listening = plug->GetCompressor().snapshot().useSidechain;
        return plug->GetMeters().grDb;
    };
    bool listening = false;
    // Only sidechain type 1 with an active aux bus keys the compressor. Without aux, or with type
    // 0, the quiet main signal leaves almost no reduction.
    EXPECT_GT(grAfter(1, true, &listening), 10.0f);
    EXPECT_TRUE(listening);
    EXPECT_LT(grAfter(1, false, &listening), 0.1f);
    EXPECT_FALSE(listening);
    EXPECT_LT(grAfter(0, true, &listening), 0.1f);
    EXPECT_FALSE(listening);
}

// No path allocates during processing: each type with bypass off, plus bypass on, at block sizes
// from 1 to 512. Sidechain and master mode are on so that their paths run too.
TEST_F(Block, NoAllocationInAnyPath)
{
    // A zero count means nothing unless the allocation hook is really counting.
    ASSERT_TRUE(tvtest::allocationHookActive());
    Io io(kMaxBlock);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    for (auto& ch : io.in)
        for (double& v : ch)
            v = noise(rng);
    plug->SetAuxActive(true);
    plug->OnReset();
    set(kSidechainType, 1);
    set(kMasterMode, 1);
    const int sizes[] = {1, 17, 511, kMaxBlock, 64};
    struct Path {
        double bypass;
        double type;
    };
    // Each pair is bypass, type. Types 1 to 7 and 0 with bypass off, then bypass on over type 4.
    const Path paths[] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 0}, {1, 4}};
    for (const Path& path : paths) {
        set(kBypass, path.bypass);
        set(kCompressorType, path.type);
        // Run outside the counter, so settling after a type change is not counted.
        run(io, kMaxBlock); // type changes may settle on the first block
        tvtest::AllocationCounter counter;
        for (int frames : sizes)
            run(io, frames);
        EXPECT_EQ(counter.count(), 0u) << "bypass " << path.bypass << " type " << path.type;
    }
}

// Host, editor and audio threads meet in OnParamChange, the meters and the state; run under
// ThreadSanitizer this shows any unguarded field.
TEST_F(Block, ParameterEditsAndStateSavesWhileProcessing)
{
    set(kCompressorType, 4);
    // The audio thread runs 400 blocks while this thread edits random parameters, saves the state
    // and reads the meters. Every output sample must stay finite.
    std::atomic<bool> done{false};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        Io io(kMaxBlock);
        io.sine(0, 0.9, 440);
        io.sine(1, 0.9, 440);
        for (int b = 0; b < 400; ++b) {
            run(io, kMaxBlock);
            for (double v : io.out[0])
                if (!std::isfinite(v))
                    finite = false;
        }
        done = true;
    });
    std::mt19937 rng(3);
    while (!done) {
        // Any parameter except bypass gets a random normalized value, followed by the same
        // notification a host edit would send.
        const int index = static_cast<int>(rng() % kNumParams);
        if (index == kBypass)
            continue;
        iplug::IParam& p = *plug->GetParam(index);
        p.SetNormalized(std::uniform_real_distribution<double>(0.0, 1.0)(rng));
        plug->OnParamChange(index);
        iplug::IByteChunk chunk;
        plug->SerializeState(chunk);
        (void)plug->GetMeters();
    }
    audio.join();
    EXPECT_TRUE(finite);
}

// A block that comes before any set-up passes the input through without preparing (which
// would allocate on the audio thread); the set-up that follows prepares everything.
TEST_F(Block, FirstBlockBeforeSetUpPassesThroughWithoutAllocating)
{
    // A fresh instance that has never been reset passes its first block straight through, without
    // allocating.
    ASSERT_TRUE(tvtest::allocationHookActive());
    auto fresh = std::make_unique<JoxQelPlugin>(iplug::InstanceInfo{});
    fresh->SetSampleRate(96000);
    fresh->SetBlockSize(1024);
    fresh->GetParam(kCompressorType)->Set(4);
    fresh->OnParamChange(kCompressorType);
    Io io(1024);
    io.sine(0, 0.5, 100);
    io.sine(1, 0.5, 100);
    {
        tvtest::AllocationCounter counter;
        fresh->ProcessBlock(io.inPtr, io.outPtr, 1024);
        EXPECT_EQ(counter.count(), 0u);
    }
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(io.out[c], io.in[c]);
    // After OnReset the analyser uses the 96 kHz rate. One processed block gives exactly 1024 ring
    // samples, so the pass-through block wrote none.
    fresh->OnReset();
    fresh->ProcessBlock(io.inPtr, io.outPtr, 1024);
    EXPECT_EQ(fresh->GetAnalyser().sampleRate, 96000.0f);
    EXPECT_EQ(fresh->GetAnalyser().inputRing.writeCount.load(), 1024u);
}

// A 20000-frame block is longer than the ring. Only its last kSize samples are fed in, and the
// write count goes up by kSize, not 20000.
TEST_F(Block, BlocksLongerThanTheRingFeedOnlyItsNewestSamples)
{
    constexpr int kBig = 20000;
    plug->SetBlockSize(kBig);
    plug->OnReset();
    set(kCompressorType, 0);
    Io io(kBig);
    // A ramp input makes each sample's value equal its index, so the ring's last slot shows which
    // sample reached it.
    for (int i = 0; i < kBig; ++i)
        io.in[0][i] = io.in[1][i] = i;
    run(io, kBig);
    const SpscRingBuffer& ring = plug->GetAnalyser().inputRing;
    EXPECT_EQ(ring.writeCount.load(), static_cast<uint32_t>(SpscRingBuffer::kSize));
    EXPECT_EQ(ring.data[SpscRingBuffer::kSize - 1], static_cast<float>(kBig - 1));
}

} // namespace

namespace {

// Stereo noise bursts with a quiet stretch, different for each seed.
std::vector<std::vector<double>> programme(int frames, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<std::vector<double>> x(4, std::vector<double>(static_cast<std::size_t>(frames), 0.0));
    for (int i = 0; i < frames; ++i) {
        // The level drops to 0.02 for every third stretch of 6000 samples, for example samples
        // 12000 to 17999. Outside those stretches it is 0.8. The aux channels stay at zero.
        const double level = (i / 6000) % 3 == 2 ? 0.02 : 0.8;
        x[0][static_cast<std::size_t>(i)] = level * u(rng);
        x[1][static_cast<std::size_t>(i)] = level * (0.6 * u(rng) + 0.3 * std::sin(i * 0.01));
    }
    return x;
}

// Runs x through plug in blocks of 512 and returns both output channels.
std::vector<std::vector<double>> render(iplug::IPlugVST3& plug, std::vector<std::vector<double>>& x)
{
    const int frames = static_cast<int>(x[0].size());
    std::vector<std::vector<double>> y(2, std::vector<double>(static_cast<std::size_t>(frames), 0.0));
    // The last block may be shorter. For 48000 frames it is 48000 - 93 * 512 = 384.
    for (int off = 0; off < frames; off += kMaxBlock) {
        const int n = std::min(kMaxBlock, frames - off);
        // Input pointers are non-const, which is why x is taken by non-const reference.
        double* in[4] = {x[0].data() + off, x[1].data() + off, x[2].data() + off, x[3].data() + off};
        double* out[2] = {y[0].data() + off, y[1].data() + off};
        plug.ProcessBlock(in, out, n);
    }
    return y;
}

} // namespace

// A host's reset (processing off, deactivate, activate, processing on) starts the instance
// anew: from there on its output is bit for bit that of a new instance with the same settings,
// whatever came before (detector and envelopes, gain and make-up/output smoothing, filters,
// the 2x and 4x oversampling paths).
TEST_F(Block, HostResetSoundsExactlyLikeANewInstance)
{
    // Each case lists the parameter values set on both instances before setup.
    struct Case {
        const char* name;
        std::vector<std::pair<int, double>> params;
    };
    const Case cases[] = {
        {"VCA -30 dB 8:1 300 ms", {{kCompressorType, 3}, {kThreshold, -30}, {kRatio, 8}, {kRelease, 300}}},
        {"Tube 2x with make-up and output",
         {{kCompressorType, 1}, {kThreshold, -30}, {kSaturation, 60}, {kHarmonics, 40}, {kMakeupGain, 4},
          {kOutputGain, -3}}},
        {"FET master, unlink, mid/side, high-pass",
         {{kCompressorType, 4}, {kThreshold, -25}, {kMasterMode, 1}, {kStereoUnlink, 70}, {kMidSide, 1},
          {kHighPassEnabled, 1}, {kHighPassFreq, 150}}},
        {"Optical, dry mix", {{kCompressorType, 2}, {kThreshold, -35}, {kDry, 30}}},
        {"Bus auto make-up", {{kCompressorType, 5}, {kThreshold, -30}, {kAutoMakeup, 1}}},
        {"DBR master", {{kCompressorType, 7}, {kThreshold, -30}, {kMasterMode, 1}}},
    };
    // Realtime processing of 64-bit samples with blocks up to 512 at 48 kHz, passed to
    // setupProcessing.
    Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample64, kMaxBlock, kRate};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parameters are set before setupProcessing, activation and the processing start, so both
        // instances reach the same settings the same way.
        auto make = [&] {
            auto p = std::make_unique<JoxPlugin>(iplug::InstanceInfo{});
            for (auto [index, value] : c.params) {
                p->GetParam(index)->Set(value);
                p->OnParamChange(index);
            }
            EXPECT_EQ(p->setupProcessing(setup), Steinberg::kResultOk);
            p->setActive(true);
            p->setProcessing(true);
            return p;
        };
        auto used = make();
        auto before = programme(48000, 1);
        render(*used, before);
        // The host's reset sequence on the used instance.
        used->setProcessing(false);
        used->setActive(false);
        used->setActive(true);
        used->setProcessing(true);
        auto fresh = make();

        auto a = programme(38400, 2);
        // A separate copy for each instance, since render takes its input by non-const reference.
        auto b = a;
        const auto yUsed = render(*used, a);
        const auto yFresh = render(*fresh, b);
        // ASSERT_EQ on doubles demands bit-identical output for every sample.
        for (int ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < yUsed[ch].size(); ++i)
                ASSERT_EQ(yUsed[ch][i], yFresh[ch][i]) << "channel " << ch << " sample " << i;
    }
}

// A burst far beyond any audio level (from just above the overflow level to the largest float,
// either sign, or alternating) may spoil its own block, like NaN input. Nothing of it is left
// after that block: from the next block on the output is finite, and silence after the burst is
// silence for every type, with and without master mode and a dry share, also when the burst
// ends just before its block does and the paths' delays would carry its end into the next one.
TEST_F(Block, OverflowingInputIsGoneAfterItsBlock)
{
    // The largest float, held as a double. The bursts range from it down to 2e20.
    const double big = std::numeric_limits<float>::max();
    const double bursts[][2] = {{big, big}, {-big, -big}, {big, -big}, // alternating sample values
                                {1e30, 1e30}, {1e21, -1e21}, {2e20, 2e20}};
    // The burst starts at sample 1034, in block 4. It ends either at 1224, inside that block, or
    // at 1278, two samples before block 4 ends.
    constexpr int kBlock = 256, kBurstStart = 4 * kBlock + 10;
    // Type 0 is skipped: it passes input through unchanged.
    for (int type = 1; type < kNumTypes; ++type)
        for (bool master : {false, true})
            for (int burstEnd : {4 * kBlock + 200, 5 * kBlock - 2})
                for (const auto& b : bursts) {
                    SCOPED_TRACE(std::string(kTypeTexts[type]) + (master ? " master" : "") + " burst " +
                                 std::to_string(b[0]) + ", " + std::to_string(b[1]) + " ending at " +
                                 std::to_string(burstEnd));
                    // Each combination starts from a reset instance with the same settings, so
                    // nothing carries over from the previous burst.
                    plug->OnReset();
                    set(kCompressorType, type);
                    set(kThreshold, -30);
                    set(kSaturation, 40);
                    set(kHarmonics, 30);
                    set(kDry, 30);
                    set(kMasterMode, master ? 1 : 0);
                    Io io(kBlock);
                    for (int block = 0; block < 12; ++block) {
                        const int start = block * kBlock;
                        io.sine(0, 0.5, 440, start);
                        io.sine(1, 0.5, 660, start);
                        // The sine is overwritten from kBurstStart with the burst values,
                        // alternating by even and odd sample index, and from burstEnd with zeros.
                        for (int c = 0; c < 2; ++c)
                            for (int i = 0; i < kBlock; ++i) {
                                const int at = start + i;
                                if (at >= burstEnd)
                                    io.in[c][i] = 0.0;
                                else if (at >= kBurstStart)
                                    io.in[c][i] = b[at % 2];
                            }
                        run(io, kBlock);
                        // Blocks 0 to 4 are not checked. Block 4 holds the burst and may be
                        // spoilt. From block 5 on, every output sample must be within 1e-6 of
                        // silence.
                        if (block < 5)
                            continue;
                        for (int c = 0; c < 2; ++c)
                            for (int i = 0; i < kBlock; ++i)
                                ASSERT_LE(std::fabs(io.out[c][i]), 1e-6) << "sample " << start + i;
                    }
                }
}
