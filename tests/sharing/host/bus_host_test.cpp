// Two real processes, each hosting one instance of a sharing edition's bundle through our VST3
// test host. The receiver's state names a source id that is gone together with the sender's
// display name, as a project reopened later does: the receiver finds the sender by that name,
// asks it to send, and its compression then follows the sender's audio, with and without latency
// compensation. The bundles use the machine's bus, so every name here is unique to the run.
#include "tools/vst3host/Vst3Host.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kBlock = 512;
constexpr double kRate = 48000.0;
constexpr auto kBlockTime = std::chrono::microseconds(1000000LL * kBlock / 48000);

struct Edition {
    const char* name;
    int sources;
    std::vector<std::pair<const char*, double>> sender, receiver;  // parameter title, plain value
};

const Edition kEditions[] = {
    {"JoxQel", 1, {{"Type", 3}},
     {{"Type", 3}, {"Threshold", -40}, {"Ratio", 20}, {"Attack", 0.1}, {"Release", 10}, {"Sidechain", 0}}},
    {"ZavJoxQel", 6, {{"Bands", 1}, {"B1 Type", 3}},
     {{"Bands", 1}, {"B1 Type", 3}, {"B1 Thresh", -40}, {"B1 Ratio", 20}, {"B1 Attack", 0.1}, {"B1 Release", 10}}},
};

void put32(std::vector<uint8_t>& b, int32_t v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + 4);
}
void putStr(std::vector<uint8_t>& b, const std::string& s) {
    put32(b, int32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

// One instance of a bundle, prepared for stereo blocks.
struct Instance {
    std::unique_ptr<tvhost::Module> module;
    std::unique_ptr<tvhost::Plugin> plugin;
    std::string error;
    explicit Instance(const std::string& bundle) {
        module = tvhost::Module::load(bundle, error);
        if (!module || !module->audioEffectClass()) return;
        plugin = tvhost::Plugin::create(*module, *module->audioEffectClass(), error);
        if (plugin && plugin->initialize() != Steinberg::kResultOk) plugin.reset();
        tvhost::ProcessOptions o;
        o.sampleRate = kRate;
        o.maxBlock = kBlock;
        if (plugin && plugin->prepare(o) != Steinberg::kResultOk) plugin.reset();
    }
    // Loads the instance's own state with `values` and a sharing section: this instance's name,
    // sending off, source 1 = (sourceId, sourceName), latency compensation as given.
    bool load(const Edition& e, const std::vector<std::pair<const char*, double>>& values, const std::string& name,
              const std::string& sourceId, const std::string& sourceName, bool latencyComp) {
        std::vector<uint8_t> state;
        if (!plugin->getState(state)) return false;
        const std::size_t tagPos = 4 + 8 * (plugin->params().size() - 1);  // the framework's bypass is last
        if (state.size() < tagPos + 8) return false;
        state.resize(tagPos + 8);
        for (const auto& [title, plain] : values) {
            const tvhost::ParamInfo* p = plugin->findParam(title);
            if (!p) return false;
            std::memcpy(state.data() + 4 + 8 * p->id, &plain, 8);
        }
        put32(state, 0x53484D31);  // sharing section, version 3
        put32(state, 3);
        putStr(state, name);
        put32(state, 0);
        for (int i = 0; i < e.sources; ++i) putStr(state, i == 0 ? sourceId : "");
        for (int i = 0; i < e.sources; ++i) putStr(state, i == 0 ? sourceName : "");
        put32(state, latencyComp ? 1 : 0);
        put32(state, e.sources == 1 ? 920 : 1050);
        put32(state, e.sources == 1 ? 580 : 640);
        put32(state, 0);  // the framework's bypass flag
        return plugin->setState(state) == Steinberg::kResultOk;
    }
    // One block of a sine of `amplitude`; returns the output peak.
    float block(double amplitude, long index, double hz) {
        float in[2][kBlock], out[2][kBlock];
        for (int i = 0; i < kBlock; ++i)
            in[0][i] = in[1][i] = float(amplitude * std::sin(2.0 * M_PI * hz * double(index * kBlock + i) / kRate));
        const std::vector<std::vector<float*>> ins{{in[0], in[1]}}, outs{{out[0], out[1]}};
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
    const std::string bundle = std::string(TV_BUNDLE_DIR) + "/" + e.name + ".vst3";
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(latencyComp);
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
