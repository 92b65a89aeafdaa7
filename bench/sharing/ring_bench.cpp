// One write and one read of a 512-frame stereo block: through a ring alone, and through the bus
// (bus lock, view lookup, ring lock) between two instances on a private segment.
#include "engine/TvAudioBuffer.h"
#include "sharing/SharedMemoryManager.h"
#include "sharing/ShmRingBuffer.h"

#include <benchmark/benchmark.h>
#include <boost/interprocess/shared_memory_object.hpp>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr int kFrames = 512;

// Sizes the buffer to 2 channels of kFrames and writes a ramp into both channels, from 0 at frame
// 0 to 0.511 at frame 511.
void fillBlock(TvAudioBuffer& b) {
    b.setSize(2, kFrames, false, true, false);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < kFrames; ++k) b.channelPtrs[c][k] = 0.001f * k;
}

void BM_RingWriteRead(benchmark::State& state) {
    // A ring of 4 blocks (2048 frames) and 2 channels. The byte size is rounded up by one 64-bit
    // word, so the vector covers the whole size and is 8-byte aligned.
    const uint64_t size = ShmRingBuffer::getRequiredSize(RingLayout::Multiband, 4 * kFrames, 2);
    std::vector<uint64_t> memory(size / 8 + 1);
    ShmMultiReaderRingBuffer ring(RingLayout::Multiband);
    ring.initialize(memory.data(), size, 4 * kFrames, 2);
    TvAudioBuffer in, out;
    fillBlock(in);
    fillBlock(out);
    const std::string reader = "reader";
    // Called once before the loop, so this first call for "reader" falls outside the timed
    // iterations.
    ring.availableToReadForPlugin(reader);
    for (auto _ : state) {
        // Each iteration writes one block and reads it back, so the ring never holds more than one
        // block. Any refusal skips the benchmark.
        if (!ring.write(in) || !ring.readForPlugin(reader, out)) state.SkipWithError("ring refused a block");
        benchmark::DoNotOptimize(out.channelPtrs[1][kFrames - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_RingWriteRead);

void BM_BusWriteRead(benchmark::State& state) {
    // The process id keeps the segment name apart from that of any other running process.
    const std::string base = "TvBusBench_" + std::to_string(getpid());
    {
        // Two managers, each of 1 MiB, on the same named segment, acting as writer and reader
        // instances.
        SharedMemoryManager writer(1048576, base.c_str()), reader(1048576, base.c_str());
        writer.setPluginId("W");
        reader.setPluginId("R");
        writer.initialize();
        reader.initialize();
        writer.registerPluginPresence();
        reader.registerPluginPresence();
        // The writer's ring holds 4 blocks of 2 channels. The reader then reads it by the writer's
        // id "W".
        writer.createRingBufferForPlugin("W", 4 * kFrames, 2);
        reader.getAvailableSamples("W");
        TvAudioBuffer in, out;
        fillBlock(in);
        fillBlock(out);
        long long pos = 0;
        for (auto _ : state) {
            if (!writer.writeToRingBuffer(in, pos) || !reader.readFromRingBuffer("W", out))
                state.SkipWithError("bus refused a block");
            // The write position moves on by one block per iteration.
            pos += kFrames;
            benchmark::DoNotOptimize(out.channelPtrs[1][kFrames - 1]);
        }
        state.SetItemsProcessed(state.iterations() * kFrames);
    }
    // The inner scope has ended by here, so both managers are destroyed before the segment and its
    // "_mutex" and "_init" files are removed.
    const std::string seg = SharedMemoryManager::userSegmentName(base);
    boost::interprocess::shared_memory_object::remove(seg.c_str());
    ::unlink(("/dev/shm/" + seg + "_mutex").c_str());
    ::unlink(("/dev/shm/" + seg + "_init").c_str());
}
BENCHMARK(BM_BusWriteRead);

} // namespace

BENCHMARK_MAIN();
