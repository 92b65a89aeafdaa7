// Compressors::process on 512-sample stereo blocks at 48 kHz: each model on the plain,
// master, unlink and mid/side paths, plus the typical and the heaviest set-up. The
// counter per_sample_ch is the time per sample and channel (shown in ns).
#include "engine/Compressors.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr int kBlock = 512;
constexpr int kChannels = 2;

enum Mode { kPlain = 0, kMaster = 1, kUnlink = 2, kMidSide = 3, kWorst = 4 };

void runEngine(benchmark::State& state, CompressorType type, int mode) {
    auto c = std::make_unique<Compressors>();
    c->setCompressorType(type);
    c->setThreshold(-24.0f);
    c->setRatio(4.0f);
    c->setSaturation(50.0f);
    c->setHarmonics(30.0f);
    c->setMasterMode(mode == kMaster || mode == kWorst);
    c->setStereoUnlink(mode == kUnlink || mode == kWorst ? 60.0f : 0.0f);
    c->setMidSideMode(mode == kMidSide || mode == kWorst);
    c->setHighPassEnabled(mode == kWorst);
    c->setHighPassFrequency(100.0f);
    c->prepare(48000.0, kBlock);

    TvAudioBuffer input, buf;
    input.setSize(kChannels, kBlock, false, true, false);
    buf.setSize(kChannels, kBlock, false, true, false);
    for (int i = 0; i < kBlock; ++i) {
        input.channelPtrs[0][i] = 0.5f * std::sin(0.031f * i) + 0.1f * std::sin(0.47f * i);
        input.channelPtrs[1][i] = 0.4f * std::sin(0.043f * i) + 0.1f * std::sin(0.29f * i);
    }
    for (auto _ : state) {
        // Fresh input each block (the copy costs about 0.1 ns per sample, far less than
        // pausing the timer would).
        for (int ch = 0; ch < kChannels; ++ch)
            std::copy_n(input.channelPtrs[ch], kBlock, buf.channelPtrs[ch]);
        c->process(buf, nullptr);
        benchmark::DoNotOptimize(buf.channelPtrs[0][0]);
    }
    state.counters["per_sample_ch"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlock * kChannels,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Compressor(benchmark::State& state) {
    runEngine(state, static_cast<CompressorType>(state.range(0)), static_cast<int>(state.range(1)));
}

void BM_TypicalVcaLinkedPlain(benchmark::State& state) { runEngine(state, CompressorType::VCA, kPlain); }
void BM_WorstMasterTubeUnlinkFilterMidSide(benchmark::State& state) { runEngine(state, CompressorType::Tube, kWorst); }

}  // namespace

BENCHMARK(BM_Compressor)
    ->ArgNames({"type", "mode"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {kPlain, kMaster, kUnlink, kMidSide}});
BENCHMARK(BM_TypicalVcaLinkedPlain);
BENCHMARK(BM_WorstMasterTubeUnlinkFilterMidSide);

BENCHMARK_MAIN();
