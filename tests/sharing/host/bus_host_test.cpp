// Two real processes, each hosting one instance of a sharing edition's bundle through our VST3
// test host. The receiver's state names a source id that is gone together with the sender's
// display name, as a project reopened later does: the receiver finds the sender by that name,
// asks it to send, and its compression then follows the sender's audio, with and without latency
// compensation. The bundles of the run share a bus of their own.
#include "tests/sharing/host/HostBusSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace hostbus;

constexpr int kBlock = 512;
constexpr auto kBlockTime = std::chrono::microseconds(1000000LL * kBlock / 48000);

// One instance of a bundle, prepared for stereo blocks.
struct Instance {
    std::unique_ptr<tvhost::Module> module;
    std::unique_ptr<tvhost::Plugin> plugin;
    std::string error;
    explicit Instance(const std::string& bundle) {
        module = tvhost::Module::load(bundle, error);
        if (!module || !module->audioEffectClass()) return;
        plugin = makeInstance(*module, kBlock, error);
    }
    bool load(const Edition& e, const Values& values, const std::string& name, const std::string& sourceId,
              const std::string& sourceName, bool latencyComp) {
        return loadState(*plugin, e, values, name, sourceId, sourceName, latencyComp);
    }
    // One block of a sine of `amplitude`; returns the output peak.
    float block(double amplitude, long index, double hz) {
        std::vector<float> in[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
        float out[2][kBlock];
        sine(in, index * kBlock, kBlock, amplitude, hz);
        const std::vector<std::vector<float*>> ins{{in[0].data(), in[1].data()}}, outs{{out[0], out[1]}};
        plugin->process(kBlock, ins, outs);
        float peak = 0.0f;
        for (int i = 0; i < kBlock; ++i) peak = std::max(peak, std::fabs(out[0][i]));
        return peak;
    }
};

class BusHost : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(BusHost, ReopenedReceiverFindsItsSourceByNameAndFollowsItsAudio) {
    const Edition& e = kEditions[std::get<0>(GetParam())];
    const bool latencyComp = std::get<1>(GetParam());
    const std::string bundle = bundlePath(e);
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(latencyComp);
    const PrivateBus bus("TvBusHost_" + tag);
    const std::string senderName = "Sender " + tag;

    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    // The sender: loud for 40 blocks, silent for 40, in real time until the parent is done.
    const pid_t child = fork();
    if (child == 0) {
        ::close(stop[1]);
        int code = 0;
        {
            Instance s(bundle);
            if (!s.plugin || !s.load(e, e.sender, senderName, "", "", latencyComp)) code = 10;
            auto next = std::chrono::steady_clock::now();
            pollfd p{stop[0], POLLIN, 0};
            for (long blk = 0; code == 0 && blk < 3000 && ::poll(&p, 1, 0) == 0; ++blk) {
                s.block((blk / 40) % 2 == 0 ? 0.9 : 0.0, blk, 90.0);
                next += kBlockTime;
                std::this_thread::sleep_until(next);
            }
        }
        _exit(code);
    }
    ::close(stop[0]);

    float low = 1e9f, high = 0.0f;
    {
        Instance r(bundle);
        ASSERT_TRUE(r.plugin) << r.error;
        ASSERT_TRUE(r.load(e, e.receiver, "Receiver " + tag, std::string(e.name) + "_1_999999", senderName,
                           latencyComp));
        // Keyed by itself the receiver's level is steady; keyed by the sender it swings with it.
        auto next = std::chrono::steady_clock::now();
        for (long blk = 0; blk < 1500 && !(high > 8.0f * low); ++blk) {
            const float peak = r.block(0.1, blk, 200.0);
            if (blk >= 20) low = std::min(low, peak), high = std::max(high, peak);
            next += kBlockTime;
            std::this_thread::sleep_until(next);
        }
    }
    ::close(stop[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_GT(high, 8.0f * low) << "the receiver's compression never followed the sender (" << low << " .. " << high
                                 << ")";
}

INSTANTIATE_TEST_SUITE_P(Editions, BusHost, ::testing::Combine(::testing::Values(0, 1), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(kEditions[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_LatencyComp" : "_NoLatencyComp");
                         });

} // namespace
