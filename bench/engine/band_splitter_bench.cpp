// Six-band split of a stereo 512-sample block; nanoseconds per sample per channel.
#include "engine/MultiBandProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

static void BM_SplitStereoBlock(benchmark::State& state) {
    const int bands = static_cast<int>(state.range(0));
    constexpr int kBlock = 512;
    auto p = std::make_unique<MultiBandProcessor>();
    p->prepare(48000.0, kBlock, 2);
    p->numBands = bands;
    const float hz[5] = {80.0f, 250.0f, 1000.0f, 4000.0f, 10000.0f};
    for (int i = 0; i < 5; ++i) p->crossovers[i].setFrequency(48000.0, hz[i]);
    std::vector<float> left(kBlock), right(kBlock);
    for (int i = 0; i < kBlock; ++i) {
        left[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        right[i] = 0.3f * std::sin(0.31f * static_cast<float>(i));
    }
    const float* in[2] = {left.data(), right.data()};
    for (auto _ : state) {
        p->split(in, kBlock);
        benchmark::DoNotOptimize(p->bandBuffers[bands - 1].channelPtrs[1][kBlock - 1]);
    }
    state.counters["ns_per_sample_channel"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlock * 2, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SplitStereoBlock)->Arg(6)->Arg(2);

// Redesign of one crossover (parameter changes may run on the audio thread); the lowest
// crossover at the highest rates needs the longest search for matched float poles.
static void BM_SetFrequency(benchmark::State& state) {
    LR4Crossover xo;
    const double sr = static_cast<double>(state.range(0));
    const float hz = static_cast<float>(state.range(1));
    for (auto _ : state) {
        xo.setFrequency(sr, hz);
        benchmark::DoNotOptimize(xo.lowpass1[0].a1);
    }
}
BENCHMARK(BM_SetFrequency)->Args({48000, 1000})->Args({96000, 20})->Args({192000, 20})->Args({192000, 37});

BENCHMARK_MAIN();
