// One biquad section over a 512-sample block, nanoseconds per sample.
#include "engine/BiquadFilter.h"

#include <benchmark/benchmark.h>

#include <vector>

static void BM_BiquadBlock(benchmark::State& state) {
    BiquadFilter f;
    f.sampleRate = 48000.0;
    f.type = 1;
    f.frequency = 100.0f;
    f.design();
    std::vector<float> block(512);
    // A ramp from -0.5 rising by 1/64 per sample and restarting every 64 samples; sample 65, for
    // example, gives 1/64 - 0.5.
    for (size_t i = 0; i < block.size(); ++i) block[i] = (i % 64) / 64.0f - 0.5f;
    for (auto _ : state) {
        // Filtered in place, so each iteration feeds the previous iteration's output back in, and
        // the filter's state carries over between iterations.
        for (float& s : block) s = f.processSample(s);
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 512, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BiquadBlock);

BENCHMARK_MAIN();
