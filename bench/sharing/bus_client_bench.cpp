// One block of a six-band receiver whose bands are keyed by two senders (each source read once
// and shared by its bands), with latency compensation on, between instances on a private segment:
// on a receiving thread that leaves SIGBUS open, and on one that blocks it (as some hosts' audio
// threads do), where every access lets SIGBUS through for its while.
#include "engine/TvAudioBuffer.h"
#include "sharing/BusClient.h"
#include "sharing/SharedMemoryManager.h"

#include <benchmark/benchmark.h>
#include <boost/interprocess/shared_memory_object.hpp>

#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {

constexpr int kFrames = 512;

// Blocks SIGBUS in the calling thread while it lives when asked to.
struct BlockedBusSignal {
    explicit BlockedBusSignal(bool block) : block_(block) {
        sigset_t bus;
        sigemptyset(&bus);
        sigaddset(&bus, SIGBUS);
        if (block_) pthread_sigmask(SIG_BLOCK, &bus, &saved_);
    }
    ~BlockedBusSignal() {
        if (block_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    bool block_;
    sigset_t saved_;
};

void BM_SixBandsFromTwoSources(benchmark::State& state) {
    const BlockedBusSignal blocked(state.range(0) != 0);
    const std::string base = "TvBusClientBench_" + std::to_string(getpid());
    {
        std::atomic<int> counter{0};
        BusClientConfig config;
        config.edition = "ZavJoxQel";
        config.numSources = 6;
        config.segmentName = base.c_str();
        std::unique_ptr<BusClient> a(new BusClient(config)), c(new BusClient(config)), r(new BusClient(config));
        for (BusClient* x : {a.get(), c.get(), r.get()}) {
            x->Start(counter);
            x->Prepare(2, kFrames);
            x->SetUpRing();
        }
        for (BusClient* x : {a.get(), c.get(), r.get()}) x->Tick();
        a->sendOn = c->sendOn = true;
        r->latencyCompOn = true;
        for (int band = 0; band < 6; ++band) r->SetSource(band, (band % 2 ? c : a)->GetPluginId());
        TvAudioBuffer block;
        block.setSize(2, kFrames, false, true, false);
        const TvAudioBuffer* keys[BusClient::kMaxSources];
        r->ReadBlocks(kFrames, 2, 6, 0, keys);
        double pos = 0;
        for (auto _ : state) {
            state.PauseTiming();
            a->WriteBlock(block, pos);
            c->WriteBlock(block, pos);
            state.ResumeTiming();
            r->ReadBlocks(kFrames, 2, 6, pos, keys);
            if (!keys[0] || !keys[1] || keys[2] != keys[0]) state.SkipWithError("a band got no block");
            pos += kFrames;
        }
        state.SetItemsProcessed(state.iterations() * kFrames);
    }
    const std::string seg = SharedMemoryManager::userSegmentName(base);
    boost::interprocess::shared_memory_object::remove(seg.c_str());
    ::unlink(("/dev/shm/" + seg + "_mutex").c_str());
    ::unlink(("/dev/shm/" + seg + "_init").c_str());
}
BENCHMARK(BM_SixBandsFromTwoSources)->ArgName("busSignalBlocked")->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
