// The whole process call of Jox through its VST3 interface, as a host makes it: 512-frame
// stereo blocks at 48 kHz of a music-like programme, VCA at -24 dB 4:1, 32- and 64-bit
// buffers, the "Aux" bus off. Beside it the engine alone on the same blocks, so the plug-in
// layer's share shows as the difference. The counter per_sample_ch is the time per sample and
// channel (shown in ns). BM_JoxProcess32TenSeconds plays exactly 10 s, for instruction counts:
//   valgrind --tool=callgrind jox_process_bench --benchmark_filter=TenSeconds
#include "engine/Compressors.h"
#include "singleband/core/JoxPlugin.h"
#include "tests/framework/ProcessScript.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr int kBlock = 512;
constexpr double kRate = 48000.0;
constexpr int kProgrammeBlocks = 938;  // 10 s at 48 kHz, rounded up to whole blocks

// The programme's main (0-1) and key (2-3) channels, 10 s long.
struct Programme {
    std::vector<float> f[4];
    std::vector<double> d[4];
    Programme() {
        for (int c = 0; c < 4; ++c) {
            f[c].resize(size_t(kProgrammeBlocks) * kBlock);
            d[c].resize(f[c].size());
            for (size_t i = 0; i < f[c].size(); ++i) {
                d[c][i] = tvtest::ScriptProgramme(c, long(i), kRate);
                f[c][i] = float(d[c][i]);
            }
        }
    }
};

const Programme& programme() {
    static const Programme p;
    return p;
}

// One Jox instance set up by the host calls, parameters at VCA -24 dB 4:1 sent with a first flush.
struct HostedJox {
    tvtest::HostApp host;
    IComponent* comp = nullptr;
    IAudioProcessor* proc = nullptr;

    explicit HostedJox(bool is64) {
        ::setenv("XDG_DATA_HOME", "/nonexistent-bench-data", 1);  // no user presets
        comp = static_cast<IComponent*>(iplug::MakePlug(iplug::InstanceInfo{}));
        comp->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&proc));
        IEditController* controller = nullptr;
        comp->queryInterface(IEditController::iid, reinterpret_cast<void**>(&controller));
        comp->initialize(&host);
        ProcessSetup setup{kRealtime, is64 ? kSample64 : kSample32, kBlock, kRate};
        proc->setupProcessing(setup);
        comp->setActive(true);
        proc->setProcessing(true);
        tvtest::ParamChanges changes;
        for (auto [id, plain] : {std::pair<ParamID, double>{joxcore::kCompressorType, 3},
                                 {joxcore::kThreshold, -24},
                                 {joxcore::kRatio, 4}})
            changes.add(id, {{0, controller->plainParamToNormalized(id, plain)}});
        ProcessData flush;
        flush.symbolicSampleSize = is64 ? kSample64 : kSample32;
        flush.numSamples = 0;
        flush.inputParameterChanges = &changes;
        proc->process(flush);
        controller->release();
    }
    ~HostedJox() {
        proc->setProcessing(false);
        comp->setActive(false);
        comp->terminate();
        proc->release();
        comp->release();
    }
};

template <class Sample>
void playBlocks(benchmark::State& state, bool is64) {
    const Programme& p = programme();
    HostedJox jox(is64);
    std::vector<Sample> out[2];
    for (auto& c : out) c.assign(kBlock, Sample(0));
    Sample* inPtr[4] = {};
    Sample* outPtr[2] = {out[0].data(), out[1].data()};
    AudioBusBuffers ins[2];
    AudioBusBuffers outs[1];
    for (int b = 0; b < 2; ++b) ins[b].numChannels = 2;
    outs[0].numChannels = 2;
    if constexpr (sizeof(Sample) == 8) {
        ins[0].channelBuffers64 = inPtr;
        ins[1].channelBuffers64 = inPtr + 2;
        outs[0].channelBuffers64 = outPtr;
    } else {
        ins[0].channelBuffers32 = inPtr;
        ins[1].channelBuffers32 = inPtr + 2;
        outs[0].channelBuffers32 = outPtr;
    }
    ProcessData data;
    data.processMode = kRealtime;
    data.symbolicSampleSize = is64 ? kSample64 : kSample32;
    data.numSamples = kBlock;
    data.numInputs = 2;
    data.numOutputs = 1;
    data.inputs = ins;
    data.outputs = outs;
    int block = 0;
    for (auto _ : state) {
        for (int c = 0; c < 4; ++c) {
            const Sample* src;
            if constexpr (sizeof(Sample) == 8) src = p.d[c].data();
            else src = p.f[c].data();
            inPtr[c] = const_cast<Sample*>(src) + size_t(block) * kBlock;
        }
        jox.proc->process(data);
        benchmark::DoNotOptimize(out[0][kBlock - 1]);
        block = block + 1 == kProgrammeBlocks ? 0 : block + 1;
    }
    state.counters["per_sample_ch"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock * 2,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_JoxProcess32(benchmark::State& state) { playBlocks<float>(state, false); }
void BM_JoxProcess64(benchmark::State& state) { playBlocks<double>(state, true); }
void BM_JoxProcess32TenSeconds(benchmark::State& state) { playBlocks<float>(state, false); }

// The engine alone on the same blocks and setting.
void BM_EngineSameBlocks(benchmark::State& state) {
    const Programme& p = programme();
    auto c = std::make_unique<Compressors>();
    c->setCompressorType(CompressorType::VCA);
    c->setThreshold(-24.0f);
    c->setRatio(4.0f);
    c->prepare(kRate, kBlock);
    TvAudioBuffer buf;
    buf.setSize(2, kBlock, false, true, false);
    int block = 0;
    for (auto _ : state) {
        for (int ch = 0; ch < 2; ++ch)
            std::copy_n(p.f[ch].data() + size_t(block) * kBlock, kBlock, buf.channelPtrs[size_t(ch)]);
        c->process(buf, nullptr);
        benchmark::DoNotOptimize(buf.channelPtrs[0][0]);
        block = block + 1 == kProgrammeBlocks ? 0 : block + 1;
    }
    state.counters["per_sample_ch"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock * 2,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_EngineSameBlocks);
BENCHMARK(BM_JoxProcess32);
BENCHMARK(BM_JoxProcess64);
BENCHMARK(BM_JoxProcess32TenSeconds)->Iterations(kProgrammeBlocks);

BENCHMARK_MAIN();
