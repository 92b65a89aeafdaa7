// The framework's VST3 contract, driven in-process through the interfaces of the test edition.
#include "framework/IPlugVST3.h"
#include "tests/framework/FakeHost.h"
#include "tests/framework/TestGainPlugin.h"
#include "tests/support/AllocHook.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

// The factory entry point of the plug-in code linked into this test binary, called directly in the
// Factory test.
extern "C" Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using tvtest::TestGainPlugin;

// Converts dB to linear gain: +6 dB is about 1.995 and -6 dB about 0.501.
double dbToLin(double db) { return std::pow(10.0, db / 20.0); }

// Host-side buffers for one process call: main in, aux in, out; 32- or 64-bit.
struct Buffers {
    int frames = 0;
    std::vector<std::vector<double>> d64;  // 0-1 main, 2-3 aux, 4-5 out
    std::vector<std::vector<float>> d32;
    double* p64[6] = {};
    float* p32[6] = {};
    AudioBusBuffers ins[2];
    AudioBusBuffers outs[1];

    // Channels 0-1 (main) carry a small sine. Channels 2-3 (aux) carry a sine plus 0.5, so a
    // sidechain contribution is visible. Outputs 4-5 start at 9.0, so a block that writes nothing
    // shows up. Both sample widths are filled; is64 only selects which pointer arrays the bus
    // structs carry.
    Buffers(int n, bool is64) : frames(n), d64(6, std::vector<double>(size_t(n))), d32(6, std::vector<float>(size_t(n))) {
        for (int c = 0; c < 6; ++c) {
            for (int i = 0; i < n; ++i) {
                const double v = 0.25 * std::sin(0.01 * (i + 1) * (c + 1)) + (c >= 2 && c < 4 ? 0.5 : 0.0);
                d64[size_t(c)][size_t(i)] = c >= 4 ? 9.0 : v;
                d32[size_t(c)][size_t(i)] = c >= 4 ? 9.0f : float(v);
            }
            p64[c] = d64[size_t(c)].data();
            p32[c] = d32[size_t(c)].data();
        }
        for (int b = 0; b < 2; ++b) {
            ins[b].numChannels = 2;
            // Bus 1 (aux) points at channels 2-3; the bus structs point into this object's own p64
            // and p32 arrays.
            if (is64) ins[b].channelBuffers64 = &p64[2 * b];
            else ins[b].channelBuffers32 = &p32[2 * b];
        }
        outs[0].numChannels = 2;
        if (is64) outs[0].channelBuffers64 = &p64[4];
        else outs[0].channelBuffers32 = &p32[4];
    }
    // out(c) reads output channel c, which is stored at index 4 + c.
    double in(int c, int i, bool is64) const { return is64 ? d64[size_t(c)][size_t(i)] : double(d32[size_t(c)][size_t(i)]); }
    double out(int c, int i, bool is64) const { return is64 ? d64[size_t(4 + c)][size_t(i)] : double(d32[size_t(4 + c)][size_t(i)]); }
};

struct Contract : ::testing::Test {
    TestGainPlugin* plug = nullptr;
    IComponent* comp = nullptr;
    IAudioProcessor* proc = nullptr;
    IEditController* ctrl = nullptr;
    tvtest::HostApp host;

    // MakePlug's object starts with one reference, and the three queries add three more. The
    // release below leaves the interface pointers as the only owners; TearDown's last release
    // deletes the plug-in.
    void SetUp() override {
        plug = static_cast<TestGainPlugin*>(iplug::MakePlug(iplug::InstanceInfo{}));
        ASSERT_EQ(plug->queryInterface(IComponent::iid, reinterpret_cast<void**>(&comp)), kResultOk);
        ASSERT_EQ(comp->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&proc)), kResultOk);
        ASSERT_EQ(comp->queryInterface(IEditController::iid, reinterpret_cast<void**>(&ctrl)), kResultOk);
        static_cast<IComponent*>(plug)->release();  // the three interface references remain
    }
    void TearDown() override {
        if (ctrl) ctrl->release();
        if (proc) proc->release();
        if (comp) comp->release();  // last reference: deletes the plug-in
    }
    void setup(int maxBlock, int32 sampleSize = kSample64, double sr = 48000.0) {
        ProcessSetup s{kRealtime, sampleSize, maxBlock, sr};
        ASSERT_EQ(proc->setupProcessing(s), kResultOk);
    }
    // Runs one realtime process call with two input buses (main and aux) and one output bus;
    // parameter changes and context are optional.
    tresult run(Buffers& b, bool is64, IParameterChanges* changes = nullptr, ProcessContext* ctx = nullptr) {
        ProcessData d;
        d.processMode = kRealtime;
        d.symbolicSampleSize = is64 ? kSample64 : kSample32;
        d.numSamples = b.frames;
        d.numInputs = 2;
        d.numOutputs = 1;
        d.inputs = b.ins;
        d.outputs = b.outs;
        d.inputParameterChanges = changes;
        d.processContext = ctx;
        return proc->process(d);
    }
    double norm(int i, double plain) { return plug->GetParam(i)->ToNormalized(plain); }
};

// Initializing both interfaces of the same object sweeps every parameter through OnParamChange
// once, in index order 0..5. The host name string selects the host enum. Terminating twice
// succeeds both times.
TEST_F(Contract, InitializeAndTerminateAreIdempotentAndSweepParamsInOrder) {
    host.name = "Cubase Pro 12";
    EXPECT_EQ(comp->initialize(&host), kResultOk);
    EXPECT_EQ(ctrl->initialize(&host), kResultOk);
    ASSERT_EQ(plug->changeCount.load(), tvtest::kNumTestParams);
    for (int i = 0; i < tvtest::kNumTestParams; ++i) EXPECT_EQ(plug->changeLog[i], i);
    EXPECT_EQ(plug->GetHost(), iplug::kHostCubase);
    EXPECT_STREQ(plug->GetHostName(), "Cubase Pro 12");
    EXPECT_EQ(ctrl->terminate(), kResultOk);
    EXPECT_EQ(comp->terminate(), kResultOk);
    EXPECT_EQ(comp->terminate(), kResultOk);
}

TEST_F(Contract, HostIdentification) {
    const std::pair<const char*, iplug::EHost> cases[] = {
        {"Nuendo 13", iplug::kHostNuendo}, {"Ardour", iplug::kHostArdour}, {"REAPER", iplug::kHostReaper},
        {"Something", iplug::kHostUnknown},
    };
    // Each case uses a fresh plug-in initialized once; a name that matches no known host maps to
    // kHostUnknown.
    for (const auto& c : cases) {
        TestGainPlugin p{iplug::InstanceInfo{}};
        host.name = c.first;
        static_cast<IComponent&>(p).initialize(&host);
        EXPECT_EQ(p.GetHost(), c.second) << c.first;
    }
}

// Both inputs and the output are stereo. Main is active by default and Aux is not, and Aux counts
// toward NInChansConnected only while active: 2, then 4, then 2 again. A mono main bus is refused,
// while an empty Aux arrangement is accepted.
TEST_F(Contract, BusesArrangementsAndAuxActivation) {
    EXPECT_EQ(comp->getBusCount(kAudio, kInput), 2);
    EXPECT_EQ(comp->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(comp->getBusCount(kEvent, kInput), 0);
    const struct { BusDirection dir; int32 idx; const char* name; BusType type; uint32 flags; } buses[] = {
        {kInput, 0, "Main", kMain, BusInfo::kDefaultActive},
        {kInput, 1, "Aux", kAux, 0},
        {kOutput, 0, "Output", kMain, BusInfo::kDefaultActive},
    };
    for (const auto& b : buses) {
        BusInfo info{};
        ASSERT_EQ(comp->getBusInfo(kAudio, b.dir, b.idx, info), kResultOk);
        char name[16] = {};
        for (int i = 0; i < 15 && info.name[i]; ++i) name[i] = char(info.name[i]);
        EXPECT_STREQ(name, b.name);
        EXPECT_EQ(info.busType, b.type);
        EXPECT_EQ(info.flags, b.flags);
        EXPECT_EQ(info.channelCount, 2);
    }
    BusInfo info{};
    EXPECT_NE(comp->getBusInfo(kAudio, kInput, 2, info), kResultOk);

    SpeakerArrangement stereo[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
    SpeakerArrangement mainOnlyAuxEmpty[2] = {SpeakerArr::kStereo, SpeakerArr::kEmpty};
    SpeakerArrangement mono[2] = {SpeakerArr::kMono, SpeakerArr::kStereo};
    SpeakerArrangement out = SpeakerArr::kStereo;
    EXPECT_EQ(proc->setBusArrangements(mono, 2, &out, 1), kResultFalse);
    EXPECT_EQ(proc->setBusArrangements(mainOnlyAuxEmpty, 2, &out, 1), kResultTrue);
    EXPECT_EQ(plug->NInChansConnected(), 2);
    EXPECT_EQ(proc->setBusArrangements(stereo, 2, &out, 1), kResultTrue);
    EXPECT_EQ(plug->NInChansConnected(), 2);  // Aux starts inactive
    EXPECT_EQ(comp->activateBus(kAudio, kInput, 1, true), kResultOk);
    EXPECT_EQ(plug->NInChansConnected(), 4);
    EXPECT_EQ(comp->activateBus(kAudio, kInput, 1, false), kResultOk);
    EXPECT_EQ(plug->NInChansConnected(), 2);
    EXPECT_EQ(plug->NOutChansConnected(), 2);
    EXPECT_NE(comp->activateBus(kAudio, kInput, 5, true), kResultOk);
}

// setupProcessing resets (count 1) and stopping processing resets (2). Deactivating does not
// reset, but reactivating does (3). A zero block size or a NaN rate is refused and keeps the
// earlier block size of 256.
TEST_F(Contract, SetupAndStopCallOnReset) {
    setup(256, kSample32, 96000.0);
    EXPECT_EQ(plug->resets.load(), 1);
    EXPECT_EQ(plug->GetSampleRate(), 96000.0);
    EXPECT_EQ(plug->GetBlockSize(), 256);
    EXPECT_EQ(proc->setProcessing(true), kResultOk);
    EXPECT_EQ(proc->setProcessing(false), kResultOk);
    EXPECT_EQ(plug->resets.load(), 2);
    // A deactivate/activate cycle is a reset too (activation alone, once set up).
    EXPECT_EQ(comp->setActive(false), kResultOk);
    EXPECT_EQ(plug->resets.load(), 2);
    EXPECT_EQ(comp->setActive(true), kResultOk);
    EXPECT_EQ(plug->resets.load(), 3);
    ProcessSetup bad{kRealtime, kSample64, 0, 48000.0};
    EXPECT_NE(proc->setupProcessing(bad), kResultOk);
    bad = ProcessSetup{kRealtime, kSample64, 64, std::nan("")};
    EXPECT_NE(proc->setupProcessing(bad), kResultOk);
    EXPECT_EQ(plug->GetBlockSize(), 256);
    EXPECT_EQ(proc->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(proc->canProcessSampleSize(kSample64), kResultTrue);
    EXPECT_EQ(proc->getLatencySamples(), 0u);
    EXPECT_EQ(proc->getTailSamples(), 0u);
}

// Gain has two points, -12 dB at frame 0 and +6 dB at frame 100. Only the last one is applied, to
// the whole block, so even frame 0 is scaled by about 1.995, and OnParamChange runs once. The
// unknown id 999 is skipped, and the sample position comes from the context.
TEST_F(Contract, ProcessAppliesLastQueuePointThenCallsOnParamChange) {
    comp->initialize(&host);
    setup(512);
    plug->ClearLog();
    tvtest::ParamChanges changes;
    changes.add(tvtest::kGain, {{0, norm(tvtest::kGain, -12.0)}, {100, norm(tvtest::kGain, 6.0)}});
    changes.add(999, {{0, 0.5}});  // unknown id: ignored
    ProcessContext ctx{};
    ctx.projectTimeSamples = 4800;
    Buffers b(128, true);
    ASSERT_EQ(run(b, true, &changes, &ctx), kResultOk);
    EXPECT_DOUBLE_EQ(plug->GetParam(tvtest::kGain)->Value(), 6.0);
    ASSERT_EQ(plug->changeCount.load(), 1);
    EXPECT_EQ(plug->changeLog[0], tvtest::kGain);
    EXPECT_EQ(plug->GetSamplePos(), 4800.0);
    // Samples every 17th frame, including frames before the second queue point.
    for (int i = 0; i < b.frames; i += 17) EXPECT_NEAR(b.out(0, i, true), b.in(0, i, true) * dbToLin(6.0), 1e-12);
    ASSERT_EQ(run(b, true), kResultOk);
    // Without a process context, the sample position reads -1.
    EXPECT_EQ(plug->GetSamplePos(), -1.0);
}

// With zero frames, queued changes still apply (normalized 1.0 gives Mode 2), but ProcessBlock is
// never called.
TEST_F(Contract, ZeroFrameBlocksFlushParametersOnly) {
    setup(512);
    tvtest::ParamChanges changes;
    changes.add(tvtest::kMode, {{0, 1.0}});
    Buffers b(0, true);
    ASSERT_EQ(run(b, true, &changes), kResultOk);
    EXPECT_EQ(plug->GetParam(tvtest::kMode)->Int(), 2);
    EXPECT_EQ(plug->blocks.load(), 0);
}

// 200 frames with a maximum of 64 run as 64 + 64 + 64 + 8, which is four blocks with the largest
// at 64. Their positions are 1000, 1064, 1128 and 1192.
TEST_F(Contract, BlocksAboveTheMaximumAreSplit) {
    setup(64);
    Buffers b(200, false);
    ProcessContext ctx{};
    ctx.projectTimeSamples = 1000;
    ASSERT_EQ(run(b, false, nullptr, &ctx), kResultOk);
    EXPECT_EQ(plug->blocks.load(), 4);
    EXPECT_EQ(plug->largestBlock.load(), 64);
    // Exact equality: at the default values, the block passes the input through unchanged.
    for (int i = 0; i < b.frames; ++i) ASSERT_EQ(b.out(1, i, false), b.in(1, i, false)) << i;
    // Each sub-block sees the project time of its own first sample.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(plug->samplePosLog[k].load(), 1000.0 + 64 * k) << k;
}

TEST_F(Contract, SampleSizesInPlaceAndMissingBuffers) {
    // Set is followed by an explicit OnParamChange, so the plug-in picks up -6 dB without a
    // process queue.
    plug->GetParam(tvtest::kGain)->Set(-6.0);
    plug->OnParamChange(tvtest::kGain);
    const double g = dbToLin(-6.0);
    for (bool is64 : {false, true}) {
        setup(256, is64 ? kSample64 : kSample32);
        Buffers b(256, is64);
        ASSERT_EQ(run(b, is64), kResultOk);
        for (int i = 0; i < b.frames; ++i) ASSERT_NEAR(b.out(0, i, is64), b.in(0, i, is64) * g, is64 ? 1e-15 : 1e-7);

        // In place: the host's output buffers are its input buffers.
        Buffers ip(256, is64);
        // The copies are taken first, because in place processing overwrites input channel 0 with
        // the output.
        const std::vector<double> ref0 = ip.d64[0];
        const std::vector<float> ref0f = ip.d32[0];
        if (is64) ip.outs[0].channelBuffers64 = &ip.p64[0];
        else ip.outs[0].channelBuffers32 = &ip.p32[0];
        ASSERT_EQ(run(ip, is64), kResultOk);
        for (int i = 0; i < ip.frames; ++i) {
            const double in = is64 ? ref0[size_t(i)] : double(ref0f[size_t(i)]);
            ASSERT_NEAR(ip.in(0, i, is64), in * g, is64 ? 1e-15 : 1e-7);
        }

        // No input buses and null channel arrays: silence in, nothing written through null.
        Buffers none(64, is64);
        // In the VST3 AudioBusBuffers, the 32- and 64-bit pointers share a union, so clearing one
        // also clears the other for both widths.
        none.outs[0].channelBuffers64 = nullptr;
        ProcessData d;
        d.symbolicSampleSize = is64 ? kSample64 : kSample32;
        d.numSamples = 64;
        d.numInputs = 0;
        d.inputs = nullptr;
        d.numOutputs = 1;
        d.outputs = none.outs;
        EXPECT_EQ(proc->process(d), kResultOk);
        // Also accepted: no output buses at all.
        d.numOutputs = 0;
        d.outputs = nullptr;
        EXPECT_EQ(proc->process(d), kResultOk);
    }
    // sawAlias stays false in every layout, the in-place one included.
    EXPECT_FALSE(plug->sawAlias.load());
}

// A plug-in with a 32-bit path gets the host's own float buffers, unconverted; an input the
// host also uses as an output is copied first, and an inactive "Aux" reads silence. A plug-in
// that declines the path is asked once and gets converted blocks from then on.
TEST_F(Contract, ThirtyTwoBitBlocksReachTheFloatPathUnconverted) {
    // With offerFloat set, ProcessBlockFloat takes the blocks and receives the host's float
    // pointers directly.
    plug->offerFloat.store(true);
    plug->GetParam(tvtest::kMode)->Set(1);  // output = input * gain + sidechain
    setup(256, kSample32);
    for (bool aux : {false, true}) {
        comp->activateBus(kAudio, kInput, 1, aux);
        Buffers b(256, false);
        ASSERT_EQ(run(b, false), kResultOk);
        // The same pointers the host passed: no conversion copy was made.
        EXPECT_EQ(plug->lastIn0.load(), b.p32[0]);
        EXPECT_EQ(plug->lastOut0.load(), b.p32[4]);
        // Mode 1 at the default gain gives output = main + aux; an inactive Aux contributes
        // silence, even though the host supplied its buffers.
        for (int i = 0; i < b.frames; ++i)
            ASSERT_EQ(b.d32[4][size_t(i)], float(double(b.d32[0][size_t(i)]) + (aux ? double(b.d32[2][size_t(i)]) : 0.0)));
    }
    comp->activateBus(kAudio, kInput, 1, false);

    Buffers ip(256, false);
    const std::vector<float> ref0 = ip.d32[0];
    ip.outs[0].channelBuffers32 = &ip.p32[0];
    ASSERT_EQ(run(ip, false), kResultOk);
    // The input that shares the output's buffer reaches the block as a copy, while the output is
    // still the host's buffer.
    EXPECT_NE(plug->lastIn0.load(), ip.p32[0]);
    EXPECT_EQ(plug->lastOut0.load(), ip.p32[0]);
    // With Aux inactive, the output equals the input, so the shared buffer keeps its original
    // samples.
    EXPECT_EQ(ip.d32[0], ref0);
    EXPECT_FALSE(plug->sawAlias.load());
    // Three blocks: two in the Aux loop and one in place.
    EXPECT_EQ(plug->blocks.load(), 3);

    plug->offerFloat.store(false);
    const int asked = plug->floatAsks.load();
    for (int k = 0; k < 3; ++k) {
        Buffers b(256, false);
        ASSERT_EQ(run(b, false), kResultOk);
        EXPECT_NE(plug->lastIn0.load(), b.p32[0]);  // a converted copy
        EXPECT_EQ(b.d32[4], b.d32[0]);
    }
    // The first declined call is the only extra ProcessBlockFloat call. Later 32-bit blocks go
    // straight to the converted 64-bit path, and the block count still reaches 6.
    EXPECT_EQ(plug->floatAsks.load(), asked + 1);
    EXPECT_EQ(plug->blocks.load(), 6);
}

TEST_F(Contract, AuxReachesTheBlockOnlyWhileActive) {
    setup(128);
    plug->GetParam(tvtest::kMode)->Set(1);  // output = input * gain + sidechain
    for (bool active : {false, true}) {
        comp->activateBus(kAudio, kInput, 1, active);
        // The host passes Aux buffers either way; they reach the block, and lastInChans becomes 4,
        // only while the bus is active.
        Buffers b(128, true);  // the host passes Aux buffers either way
        ASSERT_EQ(run(b, true), kResultOk);
        EXPECT_EQ(plug->lastInChans.load(), active ? 4 : 2);
        for (int i = 0; i < b.frames; i += 9)
            EXPECT_NEAR(b.out(0, i, true), b.in(0, i, true) + (active ? b.in(2, i, true) : 0.0), 1e-12);
    }
}

// Bypass set through the process queue copies input to output unchanged and never calls
// ProcessBlock, even though Mode 2 would output silence. The controller then reports bypass as
// 1.0.
TEST_F(Contract, BypassCopiesInputWithoutCallingTheBlock) {
    setup(128);
    plug->GetParam(tvtest::kMode)->Set(2);  // the plug-in would output silence
    tvtest::ParamChanges changes;
    changes.add(iplug::kBypassParamID, {{0, 1.0}});
    for (bool is64 : {true, false}) {
        Buffers b(100, is64);
        ASSERT_EQ(run(b, is64, &changes), kResultOk);
        for (int i = 0; i < b.frames; ++i) ASSERT_EQ(b.out(1, i, is64), b.in(1, i, is64));
    }
    EXPECT_EQ(plug->blocks.load(), 0);
    EXPECT_TRUE(plug->GetBypassed());
    EXPECT_EQ(ctrl->getParamNormalized(iplug::kBypassParamID), 1.0);
}

TEST_F(Contract, FlushToZeroForTheBlockAndCallerModeRestored) {
#if defined(__x86_64__)
    setup(64);
    const unsigned saved = _mm_getcsr();
    // Clears the flush-to-zero and denormals-are-zero bits of MXCSR in the caller. The block must
    // run with them set, so sawDenormalsKept stays false, and the caller's value must be back
    // afterward.
    _mm_setcsr(saved & ~0x8040u);
    const unsigned before = _mm_getcsr();
    Buffers b(64, true);
    run(b, true);
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(after, before);
    EXPECT_EQ(plug->blocks.load(), 1);
    EXPECT_FALSE(plug->sawDenormalsKept.load());
#else
    GTEST_SKIP();
#endif
}

TEST_F(Contract, StateIsChunkPlusBypassTrailer) {
    plug->GetParam(tvtest::kGain)->Set(3.3);
    plug->SetBypassed(true);
    tvtest::MemoryStream s;
    ASSERT_EQ(comp->getState(&s), kResultOk);
    // The chunk is a 4-byte tag plus 8 bytes per parameter: 4 + 8 * 6 = 52. A 4-byte bypass
    // trailer follows, for 56 bytes in total.
    const int chunkSize = 4 + 8 * tvtest::kNumTestParams;
    ASSERT_EQ(s.bytes.size(), size_t(chunkSize + 4));
    int32_t trailer = 0;
    std::memcpy(&trailer, s.bytes.data() + chunkSize, 4);
    EXPECT_EQ(trailer, 1);

    TestGainPlugin other{iplug::InstanceInfo{}};
    IComponent& oc = other;
    s.rewind();
    // Reads of at most 3 bytes make setState assemble the whole state across many short reads.
    s.maxPerRead = 3;  // the host delivers the stream in small pieces
    ASSERT_EQ(oc.setState(&s), kResultOk);
    // The plug-in receives exactly the 52 chunk bytes; the framework itself consumes the trailer.
    EXPECT_EQ(other.lastChunkSize.load(), chunkSize);  // the trailer never reaches the plug-in
    EXPECT_DOUBLE_EQ(other.GetParam(tvtest::kGain)->Value(), 3.3);
    EXPECT_TRUE(other.GetBypassed());
    tvtest::MemoryStream again;
    ASSERT_EQ(oc.getState(&again), kResultOk);
    // Saving the restored instance gives identical bytes.
    EXPECT_EQ(again.bytes, s.bytes);

    // Short, foreign and truncated states change nothing.
    other.SetBypassed(false);
    // The bad inputs are an empty state, 3 bytes (shorter than a tag), a foreign tag, and the real
    // state with 9 bytes cut off (47 of 56). None of them changes gain or bypass.
    const std::vector<std::vector<uint8_t>> bad = {
        {}, {1, 0, 0}, {'x', 'y', 'z', 'w', 1, 0, 0, 0}, std::vector<uint8_t>(s.bytes.begin(), s.bytes.end() - 9),
    };
    for (const auto& bytes : bad) {
        tvtest::MemoryStream b;
        b.bytes = bytes;
        EXPECT_NE(oc.setState(&b), kResultOk) << bytes.size();
        EXPECT_DOUBLE_EQ(other.GetParam(tvtest::kGain)->Value(), 3.3);
        EXPECT_FALSE(other.GetBypassed());
    }
    EXPECT_NE(oc.setState(nullptr), kResultOk);
    // The controller's own state stays out of the component state.
    tvtest::MemoryStream cs;
    EXPECT_EQ(ctrl->getState(&cs), kResultOk);
    // The controller contributes no bytes of its own.
    EXPECT_TRUE(cs.bytes.empty());
}

// setParamNormalized updates the parameter at once, so the next state save already holds 12.0, but
// OnParamChange waits for the next process call. That call reports the change once. NaN values and
// unknown ids are refused.
TEST_F(Contract, HostEditsShowInStateAtOnceAndReachTheNextBlock) {
    comp->initialize(&host);
    setup(64);
    plug->ClearLog();
    ASSERT_EQ(ctrl->setParamNormalized(tvtest::kGain, norm(tvtest::kGain, 12.0)), kResultOk);
    EXPECT_EQ(plug->changeCount.load(), 0);  // no OnParamChange from the controller side
    EXPECT_NE(ctrl->setParamNormalized(tvtest::kGain, std::nan("")), kResultOk);
    EXPECT_NE(ctrl->setParamNormalized(12345, 0.5), kResultOk);
    tvtest::MemoryStream s;
    ASSERT_EQ(comp->getState(&s), kResultOk);
    double saved = 0.0;
    // Gain's double follows the 4-byte tag, at offset 4 + 8 * 0.
    std::memcpy(&saved, s.bytes.data() + 4 + 8 * tvtest::kGain, 8);
    EXPECT_DOUBLE_EQ(saved, 12.0);
    Buffers b(32, true);
    ASSERT_EQ(run(b, true), kResultOk);
    ASSERT_EQ(plug->changeCount.load(), 1);
    EXPECT_EQ(plug->changeLog[0], tvtest::kGain);
    // 12 dB is about 3.98 times the input.
    EXPECT_NEAR(b.out(0, 5, true), b.in(0, 5, true) * dbToLin(12.0), 1e-12);
    ASSERT_EQ(run(b, true), kResultOk);
    EXPECT_EQ(plug->changeCount.load(), 1);  // once only
}

TEST_F(Contract, ParameterExport) {
    // Six plug-in parameters plus the framework's bypass parameter.
    ASSERT_EQ(ctrl->getParameterCount(), tvtest::kNumTestParams + 1);
    int bypassCount = 0;
    for (int32 i = 0; i < ctrl->getParameterCount(); ++i) {
        ParameterInfo info{};
        ASSERT_EQ(ctrl->getParameterInfo(i, info), kResultOk);
        if (info.flags & ParameterInfo::kIsBypass) {
            ++bypassCount;
            EXPECT_EQ(info.id, iplug::kBypassParamID);
            EXPECT_EQ(info.stepCount, 1);
            EXPECT_TRUE(info.flags & ParameterInfo::kCanAutomate);
            continue;
        }
        // Parameter indices equal ids here, because the bypass entry is skipped before GetParam(i)
        // is read.
        const iplug::IParam& p = *plug->GetParam(i);
        EXPECT_EQ(info.id, ParamID(i));
        EXPECT_EQ(info.stepCount, p.GetHostStepCount());
        EXPECT_DOUBLE_EQ(info.defaultNormalizedValue, p.GetDefault(true));
        EXPECT_EQ((info.flags & ParameterInfo::kCanAutomate) != 0, i != tvtest::kView);
    }
    EXPECT_EQ(bypassCount, 1);
    ParameterInfo info{};
    // Index 7 is one past the last entry, and -1 is below the first.
    EXPECT_NE(ctrl->getParameterInfo(tvtest::kNumTestParams + 1, info), kResultOk);
    EXPECT_NE(ctrl->getParameterInfo(-1, info), kResultOk);
    EXPECT_DOUBLE_EQ(ctrl->normalizedParamToPlain(tvtest::kTime, 0.5), 3.2);
    EXPECT_DOUBLE_EQ(ctrl->plainParamToNormalized(tvtest::kMode, 1.0), 0.5);
    String128 text = {};
    ASSERT_EQ(ctrl->getParamStringByValue(iplug::kBypassParamID, 1.0, text), kResultOk);
    ParamValue v = 0.0;
    ASSERT_EQ(ctrl->getParamValueByString(iplug::kBypassParamID, text, v), kResultOk);
    EXPECT_EQ(v, 1.0);
}

// Views: only the editor type is created, and only the X11 embed platform is accepted. The default
// size is 400x200, and a 1000x10 proposal is turned into 800x400.
TEST_F(Contract, EditorCallsReachTheHostOnItsRunLoop) {
    tvtest::Handler handler;
    tvtest::Frame frame;
    ctrl->setComponentHandler(&handler);
    EXPECT_EQ(ctrl->createView("other"), nullptr);
    IPlugView* view = ctrl->createView(ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultFalse);
    ViewRect r{};
    ASSERT_EQ(view->getSize(&r), kResultOk);
    EXPECT_EQ(r.getWidth(), 400);
    EXPECT_EQ(r.getHeight(), 200);
    ViewRect proposal(0, 0, 1000, 10);
    EXPECT_EQ(view->checkSizeConstraint(&proposal), kResultTrue);
    EXPECT_EQ(proposal.getWidth(), 800);
    EXPECT_EQ(proposal.getHeight(), 400);
    EXPECT_EQ(view->canResize(), kResultTrue);

    view->setFrame(&frame);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(0x1234), kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(plug->openParent.load(), reinterpret_cast<void*>(0x1234));
    // Attaching to a frame that offers a run loop registers one timer there.
    ASSERT_EQ(frame.timers.size(), 1u);

    plug->ClearLog();
    // Calls from a thread other than the host's apply values and run OnParamChange at once. Host
    // edits, the resize and the dirty flag are held until the run-loop timer fires.
    std::thread editor([&] {
        plug->SendParameterValueFromUI(tvtest::kGain, 0.75);
        plug->SendParameterValueFromUI(tvtest::kGain, 1.0);
        plug->SendParameterValueFromUI(tvtest::kMode, 0.5);
        plug->EditorResizeFromUI(600, 300, true);
        plug->InformHostOfStateChangeFromUI();  // state outside the parameters changed, twice
        plug->InformHostOfStateChangeFromUI();
    });
    editor.join();
    EXPECT_EQ(handler.dirties, 0);
    EXPECT_EQ(plug->changeCount.load(), 3);  // OnParamChange on the editor thread
    // Normalized 1.0 gives the top of the range, 24 dB.
    EXPECT_DOUBLE_EQ(plug->GetParam(tvtest::kGain)->Value(), 24.0);
    EXPECT_TRUE(handler.edits.empty());     // nothing reached the host off its thread
    EXPECT_TRUE(frame.resizes.empty());
    EXPECT_EQ(plug->GetEditorWidth(), 600);
    // One timer run delivers the latest value per parameter (Gain 1.0, not 0.75), one resize, and
    // one dirty mark for two state changes.
    frame.runTimers();
    ASSERT_EQ(handler.edits.size(), 2u);    // latest value per parameter
    EXPECT_EQ(handler.edits[0], std::make_pair(ParamID(tvtest::kGain), 1.0));
    EXPECT_EQ(handler.edits[1], std::make_pair(ParamID(tvtest::kMode), 0.5));
    ASSERT_EQ(frame.resizes.size(), 1u);
    EXPECT_EQ(frame.resizes[0], std::make_pair(int32(600), int32(300)));
    EXPECT_EQ(handler.dirties, 1) << "the project is marked changed once, on the host's thread";
    // A second timer run has nothing left to send.
    frame.runTimers();
    EXPECT_EQ(handler.dirties, 1);

    ViewRect applied(0, 0, 500, 250);
    // A size applied by the host updates the editor width directly, without going through the
    // frame.
    view->onSize(&applied);
    EXPECT_EQ(plug->GetEditorWidth(), 500);
    // Removing the view closes the window and unregisters the timer.
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(plug->windowsOpen.load(), 0);
    EXPECT_TRUE(frame.timers.empty());

    // Without a run loop the edit goes straight to the host.
    frame.offerRunLoop = false;
    // Setting the frame again makes the view query it anew, this time without a run loop.
    view->setFrame(nullptr);
    view->setFrame(&frame);
    view->attached(nullptr, kPlatformTypeX11EmbedWindowID);
    handler.edits.clear();
    // Without a run loop, the edit reaches the handler synchronously.
    plug->SendParameterValueFromUI(tvtest::kInvert, 1.0);
    EXPECT_EQ(handler.edits.size(), 1u);
    plug->InformHostOfStateChangeFromUI();
    EXPECT_EQ(handler.dirties, 2);
    handler.offerHandler2 = false;  // a host without IComponentHandler2 is not told
    // The handler no longer offers IComponentHandler2, so the dirty count stays at 2.
    plug->InformHostOfStateChangeFromUI();
    EXPECT_EQ(handler.dirties, 2);
    view->release();  // removes itself
    EXPECT_EQ(plug->windowsOpen.load(), 0);
    ctrl->setComponentHandler(nullptr);
}

TEST(Factory, IdentityAndInstanceCreation) {
    // Each call returns the same factory and adds a reference, which is released right after.
    IPluginFactory* f = GetPluginFactory();
    ASSERT_NE(f, nullptr);
    IPluginFactory* again = GetPluginFactory();
    EXPECT_EQ(again, f);
    again->release();

    PFactoryInfo fi;
    ASSERT_EQ(f->getFactoryInfo(&fi), kResultOk);
    EXPECT_STREQ(fi.vendor, "TuvoAudio");
    EXPECT_STREQ(fi.url, "");
    EXPECT_EQ(fi.flags, int32(PFactoryInfo::kUnicode));
    ASSERT_EQ(f->countClasses(), 1);

    IPluginFactory2* f2 = nullptr;
    ASSERT_EQ(f->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&f2)), kResultOk);
    PClassInfo2 ci;
    ASSERT_EQ(f2->getClassInfo2(0, &ci), kResultOk);
    TUID expected;
    // The class id expected from the factory, built from four 32-bit words; it is used again for
    // createInstance below.
    FUID(0xF2AEE70D, 0x00DE4F4E, iplug::FourCC('T', 'u', 'v', 'o'), iplug::FourCC('T', 'v', 'G', 'n')).toTUID(expected);
    EXPECT_EQ(std::memcmp(ci.cid, expected, sizeof(TUID)), 0);
    EXPECT_EQ(ci.cardinality, int32(PClassInfo::kManyInstances));
    EXPECT_STREQ(ci.category, "Audio Module Class");
    EXPECT_STREQ(ci.name, "TvTestGain");
    EXPECT_EQ(ci.classFlags, 2u);
    EXPECT_STREQ(ci.subCategories, "Fx|Dynamics");
    EXPECT_STREQ(ci.vendor, "");
    EXPECT_STREQ(ci.version, "1.7.0");
    EXPECT_STREQ(ci.sdkVersion, "VST 3.8.0");
    f2->release();

    IPluginFactory3* f3 = nullptr;
    ASSERT_EQ(f->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&f3)), kResultOk);
    PClassInfoW cw;
    ASSERT_EQ(f3->getClassInfoUnicode(0, &cw), kResultOk);
    EXPECT_EQ(cw.name[0], char16('T'));
    // Index 4 of the UTF-16 sdkVersion is the digit after "VST ".
    EXPECT_EQ(cw.sdkVersion[4], char16('3'));
    f3->release();

    void* obj = nullptr;
    ASSERT_EQ(f->createInstance(expected, IComponent::iid, &obj), kResultOk);
    ASSERT_NE(obj, nullptr);
    auto* c = static_cast<IComponent*>(obj);
    IEditController* ec = nullptr;
    EXPECT_EQ(c->queryInterface(IEditController::iid, reinterpret_cast<void**>(&ec)), kResultOk);
    ec->release();
    c->release();

    TUID wrong = {};
    // A non-null value is preset, so the test shows that a failed creation writes nullptr.
    obj = reinterpret_cast<void*>(1);
    EXPECT_NE(f->createInstance(wrong, IComponent::iid, &obj), kResultOk);
    EXPECT_EQ(obj, nullptr);
    // The next constructor throws; createInstance must fail and return nullptr instead of letting
    // the exception out.
    tvtest::gFailNextCreate = true;  // a throwing constructor never crosses the factory
    obj = reinterpret_cast<void*>(1);
    EXPECT_NE(f->createInstance(expected, IComponent::iid, &obj), kResultOk);
    EXPECT_EQ(obj, nullptr);
    f->release();
}

// An audio thread runs 300 process calls of 300 frames each; with a maximum of 256, each call runs
// as 256 + 44. Meanwhile the main thread edits through the controller and the UI and saves state.
// Every output stays finite, and every save has the full size.
TEST_F(Contract, EditsAndStateSavesWhileTheAudioThreadProcesses) {
    comp->initialize(&host);
    comp->activateBus(kAudio, kInput, 1, true);
    setup(256);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        Buffers b(300, true);
        tvtest::ParamChanges changes;
        changes.add(tvtest::kTime, {{0, 0.25}});
        for (int i = 0; i < 300; ++i) {
            run(b, true, &changes);
            for (int k = 0; k < b.frames; k += 31) ASSERT_TRUE(std::isfinite(b.out(0, k, true)));
        }
        done = true;
    });
    int saves = 0;
    do {  // at least once, even when a loaded machine lets the audio thread finish first
        ctrl->setParamNormalized(tvtest::kGain, (saves % 10) / 10.0);
        plug->SendParameterValueFromUI(tvtest::kMode, (saves % 3) / 2.0);
        tvtest::MemoryStream s;
        ASSERT_EQ(comp->getState(&s), kResultOk);
        // Worked value: a 4-byte tag, 8 * 6 parameter bytes and a 4-byte trailer make 56.
        ASSERT_EQ(s.bytes.size(), size_t(8 + 8 * tvtest::kNumTestParams));
        ++saves;
    } while (!done.load());
    audio.join();
    EXPECT_GT(saves, 0);
}

// From the counter's creation on, no process call may allocate. The calls are a 64-bit block of
// 300 frames split into 128 + 128 + 44 with queued changes and bypass, a 32-bit block that takes
// the converted path since offerFloat is off, and a zero-frame block.
TEST_F(Contract, ProcessDoesNotAllocate) {
    ASSERT_TRUE(tvtest::allocationHookActive());
    comp->initialize(&host);
    comp->activateBus(kAudio, kInput, 1, true);
    setup(128);
    tvtest::ParamChanges changes;
    changes.add(tvtest::kGain, {{0, 0.3}, {10, 0.6}});
    changes.add(iplug::kBypassParamID, {{0, 0.0}});
    Buffers b64(300, true), b32(300, false), empty(0, true);
    ProcessContext ctx{};
    // Made before the counter exists; the first process call then delivers this pending edit to
    // the block.
    ctrl->setParamNormalized(tvtest::kTime, 0.2);
    tvtest::AllocationCounter counter;
    run(b64, true, &changes, &ctx);
    run(b32, false, &changes);
    run(empty, true, &changes);
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
