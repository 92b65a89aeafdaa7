#pragma once
// Helpers of the plug-in level bus suites: a private bus per test, preset folders in a temporary
// data home, and stereo blocks fed straight into ProcessBlock.
#include "tests/sharing/BusTestSupport.h"
#include "tests/singleband/TestSupport.h"

#include "framework/IPlugVST3.h"
#include "sharing/BusClient.h"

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

} // namespace plugtest
