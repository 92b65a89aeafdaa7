// Jox driven through its VST3 interfaces as a host drives it: initialize, set-up, bus
// activation, 32-bit blocks with the DAW sidechain, and the host-specific size rule.
#include "singleband/core/JoxPlugin.h"
#include "singleband/core/JoxQelPlugin.h"
#include "tests/framework/FakeHost.h"
#include "tests/framework/PresetMarkCheck.h"
#include "tests/sharing/BusTestSupport.h"
#include "tests/singleband/TestSupport.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Block length and sample rate passed to setupProcessing, also used to build the test tones.
constexpr int kFrames = 256;
constexpr double kRate = 48000.0;

// Creates the plug-in through the edition's entry point and queries its processor interface. That
// query adds a reference, so TearDown releases both pointers.
class HostRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        plug = static_cast<JoxPlugin*>(iplug::MakePlug(iplug::InstanceInfo{}));
        ASSERT_NE(plug, nullptr);
        comp = static_cast<IComponent*>(plug);
        ASSERT_EQ(comp->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&proc)), kResultOk);
    }
    void TearDown() override
    {
        proc->release();
        comp->release();
    }
    // The calls follow a host's order: initialize with the host context, then setupProcessing,
    // setActive and setProcessing. hostName reaches the plug-in through the host object.
    void start(const char* hostName)
    {
        host.name = hostName;
        ASSERT_EQ(comp->initialize(&host), kResultOk);
        ProcessSetup setup{kRealtime, kSample32, kFrames, kRate};
        ASSERT_EQ(proc->setupProcessing(setup), kResultOk);
        ASSERT_EQ(comp->setActive(true), kResultOk);
        ASSERT_EQ(proc->setProcessing(true), kResultOk);
    }
    // Runs blocks of a quiet main signal and a loud sidechain; returns the last gain reduction.
    float runQuietMainLoudSidechain(int blocks)
    {
        // Six channel buffers: main left and right, aux left and right, and output left and right.
        std::vector<std::vector<float>> ch(6, std::vector<float>(kFrames));
        float* mainIn[2] = {ch[0].data(), ch[1].data()};
        float* auxIn[2] = {ch[2].data(), ch[3].data()};
        float* out[2] = {ch[4].data(), ch[5].data()};
        AudioBusBuffers ins[2];
        ins[0].numChannels = 2;
        ins[0].channelBuffers32 = mainIn;
        ins[1].numChannels = 2;
        ins[1].channelBuffers32 = auxIn;
        AudioBusBuffers outs[1];
        outs[0].numChannels = 2;
        outs[0].channelBuffers32 = out;
        ProcessData data;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = kFrames;
        data.numInputs = 2;
        data.numOutputs = 1;
        data.inputs = ins;
        data.outputs = outs;
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < kFrames; ++i) {
                // Time continues across blocks through b * kFrames + i, so each sine keeps its
                // phase from one block to the next.
                const double t = double(b * kFrames + i) / kRate;
                // An amplitude of 0.01 is -40 dBFS, which is below the -30 dB threshold used in
                // the sidechain test, while the 0.9 key is far above it.
                ch[0][i] = ch[1][i] = float(0.01 * std::sin(2 * M_PI * 300 * t));
                ch[2][i] = ch[3][i] = float(0.9 * std::sin(2 * M_PI * 100 * t));
            }
            EXPECT_EQ(proc->process(data), kResultOk);
        }
        // Only the meter after the last block is returned.
        return plug->GetMeters().grDb;
    }
    // Sets the plain value, then routes it through OnParamChange, the same two steps the parameter
    // tests use to reach the engine.
    void set(int index, double plain)
    {
        plug->GetParam(index)->Set(plain);
        plug->OnParamChange(index);
    }

    // Keeps the machine's own user presets out of each instance.
    sbtest::TempDataHome home;
    tvtest::HostApp host;
    JoxPlugin* plug = nullptr;
    IComponent* comp = nullptr;
    IAudioProcessor* proc = nullptr;
};

TEST_F(HostRoad, CubaseSizesAreNotStored)
{
    // Under this host name, a parent-window resize leaves the stored width at its default of 920.
    // The same call under "Test Host" stores 1000, as the end of the sidechain test shows.
    start("Cubase Pro 13");
    plug->OnParentWindowResize(1000, 630);
    EXPECT_EQ(plug->GetEditorWidth(), 920);
}

// A new instance of either edition, as a host initializes it, shows its first preset unmarked;
// the host's writes of the values it holds mark nothing, real changes do.
TEST(HostRoadPresetMark, OnlyARealChangeMarksANewInstancesPreset)
{
    sbtest::TempDataHome home;
    // A unique shared-bus name keeps concurrent runs apart; the bus is removed at the end.
    const std::string segment = bustest::uniqueBaseName();
    BusClientConfig bus = JoxQelPlugin::DefaultBusConfig();
    bus.segmentName = segment.c_str();
    auto jox = std::make_unique<JoxPlugin>(iplug::InstanceInfo{});
    auto qel = std::make_unique<JoxQelPlugin>(iplug::InstanceInfo{}, bus);
    const auto check = [](auto& p) {
        SCOPED_TRACE(p.GetEdition().name);
        auto& list = p.GetPresetManager();
        tvtest::expectOnlyRealChangesMarkThePreset(
            p, joxcore::kThreshold, [&] { return list.IsModified(); }, [&] { list.SetModified(false); });
        EXPECT_EQ(list.GetCurrentIndex(), 0);
    };
    check(*jox);
    check(*qel);
    // The sharing instance is destroyed before its bus is removed.
    qel.reset();
    bustest::removeBus(segment);
}

// With the sidechain switch on but the aux bus inactive, only the quiet main signal reaches the
// detector, so reduction stays under 0.5 dB. Activating bus 1 lets the loud key push it over 10
// dB.
TEST_F(HostRoad, DawSidechainFollowsTheAuxBus)
{
    start("Test Host");
    set(joxcore::kCompressorType, 3);
    set(joxcore::kThreshold, -30);
    set(joxcore::kRatio, 20);
    set(joxcore::kAttack, 0.1);
    set(joxcore::kSidechainType, 1);
    EXPECT_LT(runQuietMainLoudSidechain(40), 0.5f);
    ASSERT_EQ(comp->activateBus(kAudio, kInput, 1, true), kResultOk);
    EXPECT_GT(runQuietMainLoudSidechain(40), 10.0f);
    ASSERT_EQ(comp->activateBus(kAudio, kInput, 1, false), kResultOk);
    // One block is enough for deactivating the bus to reach the engine: useSidechain is false
    // although the parameter is still 1.
    runQuietMainLoudSidechain(1);
    EXPECT_FALSE(plug->GetCompressor().snapshot().useSidechain);

    // Under this host name the resize is stored as given.
    plug->OnParentWindowResize(1000, 630);
    EXPECT_EQ(plug->GetEditorWidth(), 1000);
}

} // namespace
