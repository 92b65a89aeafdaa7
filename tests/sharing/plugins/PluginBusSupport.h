#pragma once
// Helpers of the plug-in level bus suites: a private bus per test, preset folders in a temporary
// data home, and stereo blocks fed straight into ProcessBlock.
#include "tests/sharing/BusTestSupport.h"
#include "tests/singleband/TestSupport.h"

#include "framework/IPlugVST3.h"
#include "sharing/BusClient.h"
#include "sharing/Logger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace plugtest {

constexpr int kBlock = 512;
constexpr double kRate = 48000.0;

// Four inputs (main pair, sidechain pair) and two outputs of one block.
struct Io {
    std::vector<double> in[4], out[2];
    double* inPtr[4];
    double* outPtr[2];
    explicit Io(int frames = kBlock) {
        for (int c = 0; c < 4; ++c) {
            in[c].assign(std::size_t(frames), 0.0);
            inPtr[c] = in[c].data();
        }
        for (int c = 0; c < 2; ++c) {
            out[c].assign(std::size_t(frames), 0.0);
            outPtr[c] = out[c].data();
        }
    }
    // A sine of `amplitude` on the main pair, phase continuing from block `index`.
    void sine(double amplitude, long index, double hz = 200.0) {
        const std::size_t n = in[0].size();
        for (std::size_t i = 0; i < n; ++i) {
            const double t = double(index * long(n) + long(i)) / kRate;
            in[0][i] = in[1][i] = amplitude * std::sin(2.0 * M_PI * hz * t);
        }
    }
};

// A bus config of `base` for an edition's product config.
inline BusClientConfig onBus(BusClientConfig c, const std::string& base) {
    c.segmentName = base.c_str();
    return c;
}

// An instance of an edition on the bus `base`, prepared for kRate and kBlock.
template <class Plugin>
std::unique_ptr<Plugin> makeOnBus(const std::string& base) {
    auto p = std::make_unique<Plugin>(iplug::InstanceInfo{}, onBus(Plugin::DefaultBusConfig(), base));
    p->SetSampleRate(kRate);
    p->SetBlockSize(kBlock);
    p->OnReset();
    return p;
}

// Sets parameter `index` to `value` and tells the plug-in, as a host edit does.
inline void setParam(iplug::IPlugVST3& p, int index, double value) {
    p.GetParam(index)->Set(value);
    p.OnParamChange(index);
}

// The plug-in's state chunk.
template <class Plugin>
iplug::IByteChunk saveState(const Plugin& p) {
    iplug::IByteChunk c;
    EXPECT_TRUE(p.SerializeState(c));
    return c;
}

// The first `n` bytes of `c`.
inline iplug::IByteChunk chunkPrefix(const iplug::IByteChunk& c, int n) {
    iplug::IByteChunk out;
    if (n > 0) out.PutBytes(c.GetData(), n);
    return out;
}

// A host may set up, activate, deactivate and stop processing while it holds locks of its own
// (Ardour holds its process lock while it sets plug-ins up) or on its audio thread (Ardour
// activates there around an export). With another process holding the bus lock, none of these
// calls may wait for it or log: the timer places the own ring once the lock is free. Without
// contention the set-up still places the ring at once. Instance made by makeOnBus on `base`.
template <class Plugin>
void expectHostCallsLeaveABusyBusToTheTimer(Plugin& p, const std::string& base) {
    Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, 256, kRate};
    ASSERT_EQ(p.setupProcessing(setup), Steinberg::kResultOk);
    bustest::RawSegment raw(base);
    const PluginInfo* slot = raw.slot(p.GetBus().Manager()->getSlotIndex());
    ASSERT_EQ(slot->ringCapacity, 4u * 256u) << "the set-up places the ring itself";

    Logger::clear();
    bustest::LockHolder holder;
    ASSERT_TRUE(holder.start(p.GetBus().Manager()->busLockPath()));
    setup.maxSamplesPerBlock = 128;
    EXPECT_EQ(p.setupProcessing(setup), Steinberg::kResultOk);
    p.setActive(true);
    p.setProcessing(true);
    p.setProcessing(false);
    p.setActive(false);
    p.setActive(true);
    for (const Logger::LogEntry& e : Logger::snapshot())
        ADD_FAILURE() << "a host call went to the busy bus: " << e.message;
    EXPECT_EQ(slot->ringCapacity, 4u * 256u) << "nothing placed while the lock is taken";
    ASSERT_EQ(holder.finish(), 0);

    p.OnShmTimer();
    EXPECT_EQ(slot->ringCapacity, 4u * 128u);
    EXPECT_EQ(p.GetBus().ringState.load(), BusClient::kRingPlaced);
}
} // namespace plugtest
