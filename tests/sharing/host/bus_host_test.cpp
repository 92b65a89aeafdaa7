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

// One instance of a bundle, prepared for stereo blocks of up to `block` frames.
struct Instance {
    std::unique_ptr<tvhost::Module> module;
    std::unique_ptr<tvhost::Plugin> plugin;
    std::string error;
    int block;
    std::vector<float> in[2], out[2];
    Instance(const std::string& bundle, int maxBlock) : block(maxBlock) {
        for (int c = 0; c < 2; ++c) in[c].assign(std::size_t(block), 0.0f), out[c].assign(std::size_t(block), 0.0f);
        module = tvhost::Module::load(bundle, error);
        if (!module || !module->audioEffectClass()) return;
        plugin = makeInstance(*module, block, error);
    }
    bool load(const Edition& e, const Values& values, const std::string& name, const std::string& sourceId,
              const std::string& sourceName, bool latencyComp) {
        return loadState(*plugin, e, values, name, sourceId, sourceName, latencyComp);
    }
    // One block of a sine of `amplitude`; returns the output peak.
    float process(double amplitude, long index, double hz) {
        sine(in, index * block, block, amplitude, hz);
        const std::vector<std::vector<float*>> ins{{in[0].data(), in[1].data()}}, outs{{out[0].data(), out[1].data()}};
        plugin->process(block, ins, outs);
        float peak = 0.0f;
        for (int i = 0; i < block; ++i) peak = std::max(peak, std::fabs(out[0][i]));
        return peak;
    }
};

// Edition, latency compensation, the host's maximum block (every block is that long).
class BusHost : public ::testing::TestWithParam<std::tuple<int, bool, int>> {};

TEST_P(BusHost, ReopenedReceiverFindsItsSourceByNameAndFollowsItsAudio) {
    const Edition& e = kEditions[std::get<0>(GetParam())];
    const bool latencyComp = std::get<1>(GetParam());
    const int block = std::get<2>(GetParam());
    const auto blockTime = std::chrono::microseconds(1000000LL * block / 48000);
    const std::string bundle = bundlePath(e);
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(latencyComp) + "-" + std::to_string(block);
    const PrivateBus bus("TvBusHost_" + tag);
    const std::string senderName = "Sender " + tag;
    // Loud and silent phases of half a second, at least two blocks each.
    const long phase = std::max(2L, 24000L / block);
    const long limit = 25L * 48000 / block;  // 25 s

    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    // The sender: loud and silent phases in turn, in real time until the parent is done.
    const pid_t child = fork();
    if (child == 0) {
        ::close(stop[1]);
        int code = 0;
        {
            Instance s(bundle, block);
            if (!s.plugin || !s.load(e, e.sender, senderName, "", "", latencyComp)) code = 10;
            auto next = std::chrono::steady_clock::now();
            pollfd p{stop[0], POLLIN, 0};
            for (long blk = 0; code == 0 && blk < 2 * limit && ::poll(&p, 1, 0) == 0; ++blk) {
                s.process((blk / phase) % 2 == 0 ? 0.9 : 0.0, blk, 90.0);
                next += blockTime;
                std::this_thread::sleep_until(next);
            }
        }
        _exit(code);
    }
    ::close(stop[0]);

    // Keyed by itself the receiver's level is steadily reduced; keyed by the sender it rises while
    // the sender is silent and falls again when it sounds.
    float high = 0.0f, lowAfterHigh = 1e9f;
    {
        Instance r(bundle, block);
        ASSERT_TRUE(r.plugin) << r.error;
        ASSERT_TRUE(r.load(e, e.receiver, "Receiver " + tag, std::string(e.name) + "_1_999999", senderName,
                           latencyComp));
        auto next = std::chrono::steady_clock::now();
        for (long blk = 0; blk < limit && !(high > 8.0f * lowAfterHigh); ++blk) {
            const float peak = r.process(0.1, blk, 200.0);
            if (blk * block < 24000 || blk < 2) {  // the compressor's first attack
            } else if (peak > high) high = peak, lowAfterHigh = 1e9f;
            else lowAfterHigh = std::min(lowAfterHigh, peak);
            next += blockTime;
            std::this_thread::sleep_until(next);
        }
    }
    ::close(stop[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_GT(high, 8.0f * lowAfterHigh) << "the receiver's compression never followed the sender (" << high
                                         << " then " << lowAfterHigh << ")";
}

INSTANTIATE_TEST_SUITE_P(Editions, BusHost,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Bool(), ::testing::Values(512)),
                         [](const auto& info) {
                             return std::string(kEditions[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_LatencyComp" : "_NoLatencyComp");
                         });

// Large host blocks: every ring holds several of them.
INSTANTIATE_TEST_SUITE_P(HostBlocks, BusHost,
                         ::testing::Values(std::make_tuple(0, false, 2048), std::make_tuple(0, false, 4096),
                                           std::make_tuple(0, true, 8192), std::make_tuple(1, false, 8192),
                                           std::make_tuple(0, false, 16384)),
                         [](const auto& info) {
                             return std::string(kEditions[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_LatencyComp_" : "_NoLatencyComp_") +
                                    std::to_string(std::get<2>(info.param));
                         });

} // namespace
