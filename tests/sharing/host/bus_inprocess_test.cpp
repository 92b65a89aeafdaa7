// A sender and a receiver of one sharing edition in one host process, as a DAW runs them: each on
// an audio thread of its own, host cycles of varying length (split at automation and loop points),
// a real-time start while the receiver finds its source, then a relocation to the start and an
// export at full speed while another thread saves both states. The receiver may reduce gain only
// where the sender's audio sounds, with and without latency compensation; no sample may be wild.
// Run under AddressSanitizer and ThreadSanitizer as well.
#include "tests/sharing/host/HostBusSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

namespace {

using namespace hostbus;

constexpr long kRenderFrames = 48000 * 8;                   // the export
constexpr auto kPreRoll = std::chrono::milliseconds(3500);  // real time: the receiver finds its source

// Lets two audio threads run host cycle k together and then starts cycle k + 1; the last thread to
// arrive runs `between` first (relocations, pacing) while both wait.
class Cycles {
public:
    explicit Cycles(std::function<void(long)> between) : between_(std::move(between)) {}
    void arrive() {
        std::unique_lock<std::mutex> lock(m_);
        const long k = cycle_;
        if (++waiting_ == 2) {
            between_(k);
            waiting_ = 0;
            ++cycle_;
            cv_.notify_all();
        } else {
            cv_.wait(lock, [&] { return cycle_ != k; });
        }
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int waiting_ = 0;
    long cycle_ = 0;
    std::function<void(long)> between_;
};

struct Case {
    int edition;
    bool latencyComp;
    int maxBlock;
    friend std::ostream& operator<<(std::ostream& o, const Case& c) {
        return o << kEditions[c.edition].name << (c.latencyComp ? " latency comp " : " ") << c.maxBlock;
    }
};

class BusInProcess : public ::testing::TestWithParam<Case> {};

TEST_P(BusInProcess, ReceiverReducesGainOnlyWhereItsSourceSounds) {
    const Case& c = GetParam();
    const Edition& e = kEditions[c.edition];
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(c.edition) + "-" +
                            std::to_string(c.latencyComp) + "-" + std::to_string(c.maxBlock);
    const PrivateBus bus("TvBusInProc_" + tag);

    std::string error;
    auto module = tvhost::Module::load(bundlePath(e), error);
    ASSERT_TRUE(module && module->audioEffectClass()) << error;
    auto sender = makeInstance(*module, c.maxBlock, error);
    ASSERT_TRUE(sender) << error;
    auto receiver = makeInstance(*module, c.maxBlock, error);
    ASSERT_TRUE(receiver) << error;
    const std::string senderName = "Sender " + tag;
    ASSERT_TRUE(loadState(*sender, e, e.sender, senderName, "", "", c.latencyComp));
    // The receiver's source id is from an earlier session; the name finds the sender again.
    ASSERT_TRUE(loadState(*receiver, e, e.receiver, "Receiver " + tag, std::string(e.name) + "_1_999999", senderName,
                          c.latencyComp));

    // Host cycles: a real-time start of full blocks, then the export in blocks of varying length.
    std::mt19937 rng(1234u + unsigned(c.maxBlock));
    std::vector<int> render;
    for (long done = 0; done < kRenderFrames;) {
        const int pick = int(rng() % 4) == 0 ? c.maxBlock : 1 + int(rng() % unsigned(c.maxBlock));
        render.push_back(int(std::min<long>(pick, kRenderFrames - done)));
        done += render.back();
    }
    const long preRollCycles = long(kPreRoll.count() * kRate / 1000.0) / c.maxBlock;
    const long cycles = preRollCycles + long(render.size());
    auto frames = [&](long k) { return k < preRollCycles ? c.maxBlock : render[std::size_t(k - preRollCycles)]; };

    std::vector<float> keyOut[2], in(std::size_t(kRenderFrames), 0.0f), out[2];
    for (auto* v : {&keyOut[0], &keyOut[1], &out[0], &out[1]}) v->assign(std::size_t(kRenderFrames), 0.0f);
    const auto start = std::chrono::steady_clock::now();
    bool setUpOk = true;
    Cycles gate([&](long k) {
        if (k + 1 < preRollCycles) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(long((k + 1) * c.maxBlock * 1e6 / kRate)));
        } else if (k + 1 == preRollCycles) {
            // The export: both set up again for offline processing and located to the start.
            for (tvhost::Plugin* p : {sender.get(), receiver.get()}) {
                tvhost::ProcessOptions o = p->options();
                o.offline = true;
                setUpOk = setUpOk && p->stop() == Steinberg::kResultOk && p->prepare(o) == Steinberg::kResultOk;
                p->context().projectTimeSamples = 0;
            }
        }
    });

    std::atomic<bool> done{false};
    std::vector<float> scratch[2][2];
    auto audio = [&](tvhost::Plugin& p, bool isSender) {
        std::vector<float>* io = scratch[isSender ? 0 : 1];
        std::vector<float> o[2];
        for (int ch = 0; ch < 2; ++ch) {
            io[ch].assign(std::size_t(c.maxBlock), 0.0f);
            o[ch].assign(std::size_t(c.maxBlock), 0.0f);
        }
        long pos = 0;
        for (long k = 0; k < cycles; ++k) {
            const int n = frames(k);
            const bool rendering = k >= preRollCycles;
            if (isSender) {
                for (int i = 0; i < n; ++i) {
                    const long f = pos + i;
                    const float s = rendering && keyLoud(f) ? float(0.9 * std::sin(2.0 * M_PI * 90.0 * f / kRate)) : 0.0f;
                    io[0][i] = io[1][i] = s;
                }
            } else {
                sine(io, rendering ? pos : 0, n, 0.1, 200.0);
            }
            const std::vector<std::vector<float*>> ins{{io[0].data(), io[1].data()}}, outs{{o[0].data(), o[1].data()}};
            p.process(n, ins, outs);
            if (rendering) {
                for (int ch = 0; ch < 2; ++ch) {
                    float* dst = (isSender ? keyOut[ch] : out[ch]).data() + pos;
                    std::copy(o[ch].begin(), o[ch].begin() + n, dst);
                }
                if (!isSender) std::copy(io[0].begin(), io[0].begin() + n, in.data() + pos);
                pos += n;
            }
            gate.arrive();
        }
    };
    std::thread saver([&] {
        std::vector<uint8_t> s;
        while (!done.load()) {
            sender->getState(s);
            receiver->getState(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    });
    std::thread a([&] { audio(*sender, true); });
    std::thread b([&] { audio(*receiver, false); });
    a.join();
    b.join();
    done.store(true);
    saver.join();

    EXPECT_TRUE(setUpOk) << "the set-up for the export failed";
    // No wild sample anywhere.
    for (const auto* v : {&keyOut[0], &keyOut[1], &out[0], &out[1]})
        for (std::size_t i = 0; i < v->size(); ++i)
            ASSERT_TRUE(std::isfinite((*v)[i]) && std::fabs((*v)[i]) <= 2.0f) << "sample " << i << " = " << (*v)[i];

    // Windows well clear of a key edge (a host cycle or two of lag; after the key, the receiver's
    // release of about 120 ms) are silent or loud.
    const KeyedGain g = judgeKeyedGain(in, out, 2L * c.maxBlock, 2L * c.maxBlock + 7200);
    EXPECT_EQ(g.silentReduced, 0) << "gain reduced in " << g.silentReduced << " of " << g.silent
                                  << " key-silent windows (worst " << g.worstSilent << " dB at frame " << g.worstAt
                                  << ")";
    EXPECT_GE(g.loudReduced, g.loud * 9 / 10) << "gain reduced in only " << g.loudReduced << " of " << g.loud
                                              << " key-loud windows";
}

INSTANTIATE_TEST_SUITE_P(Editions, BusInProcess,
                         ::testing::Values(Case{0, false, 1024}, Case{0, true, 1024}, Case{1, false, 1024},
                                           Case{1, true, 1024}, Case{0, true, 4096}, Case{1, false, 256}),
                         [](const auto& info) {
                             return std::string(kEditions[info.param.edition].name) +
                                    (info.param.latencyComp ? "_LatencyComp_" : "_NoLatencyComp_") +
                                    std::to_string(info.param.maxBlock);
                         });

} // namespace
