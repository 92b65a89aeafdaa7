/*
 * Adds the sharing bus to the multiband core. The constructor joins the bus and, only when that
 * succeeds, starts a one-second timer whose ticks run the bus housekeeping. During processing the
 * core calls the protected hooks to prepare the bus, read each band's key blocks and publish the
 * summed output, each stamped with the host sample position. A flag raised around every block
 * tells PrepareBus it is on the audio thread, where ring set-up is left to the next tick. The
 * state chunk carries a bus section, recognised on reading by the marker that follows the tag.
 */
#include "multiband/core/ZavJoxQelPlugin.h"

#include "framework/Timer.h"
#include "sharing/BusStateSection.h"

namespace zavcore {

// A single counter shared by every instance of the edition, handed to BusClient::Start.
std::atomic<int> ZavJoxQelPlugin::sInstanceCounter{0};

namespace {
constexpr uint32_t kTimerMs = 1000;
}

BusClientConfig ZavJoxQelPlugin::DefaultBusConfig() {
    BusClientConfig c;
    c.edition = "ZavJoxQel";
    c.layout = RingLayout::Multiband;
    c.numSources = kNumBands;
    c.segmentNameFromEnvironment = true;
    return c;
}

ZavJoxQelPlugin::ZavJoxQelPlugin(const iplug::InstanceInfo& info, const BusClientConfig& bus)
    : ZavJoxPlugin(info, editions::kZavJoxQel), mBus(bus) {
    InitSharedMemory();
}

// The timer is destroyed before the bus is left, so no housekeeping tick works on a bus being
// left.
ZavJoxQelPlugin::~ZavJoxQelPlugin() {
    shmTimer.reset();  // no tick runs from here on
    CloseWindow();
    mBus.Leave();
}

void ZavJoxQelPlugin::InitSharedMemory() {
    // A failed start leaves shmTimer empty, so housekeeping never runs for this instance.
    if (!mBus.Start(sInstanceCounter)) return;
    shmTimer.reset(iplug::Timer::Create([this](iplug::Timer&) { OnShmTimer(); }, kTimerMs));
}

void ZavJoxQelPlugin::OnShmTimer() { mBus.Tick(); }

void ZavJoxQelPlugin::ProcessBlock(double** inputs, double** outputs, int nFrames) {
    // The flag only marks the span of the core's block for PrepareBus.
    mInAudioBlock.store(true, std::memory_order_relaxed);
    ZavJoxPlugin::ProcessBlock(inputs, outputs, nFrames);
    mInAudioBlock.store(false, std::memory_order_relaxed);
}

bool ZavJoxQelPlugin::ProcessBlockFloat(const float* const* inputs, float** outputs, int nFrames) {
    mInAudioBlock.store(true, std::memory_order_relaxed);
    const bool done = ZavJoxPlugin::ProcessBlockFloat(inputs, outputs, nFrames);
    mInAudioBlock.store(false, std::memory_order_relaxed);
    return done;
}

void ZavJoxQelPlugin::PrepareBus(int channels, int maxBlockSize) {
    mBus.Prepare(channels, maxBlockSize);
    // The bus set-up may wait for the bus lock: never on the audio thread, be it a first block
    // before any set-up or a host activating or stopping there. The next tick places the ring then.
    if (!mInAudioBlock.load(std::memory_order_relaxed) && !InActivationReset()) mBus.SetUpRing();
}

void ZavJoxQelPlugin::ReadBusBlocks(int nFrames, int channels, int bandCount, const TvAudioBuffer* keys[kNumBands]) {
    mBus.ReadBlocks(nFrames, channels, bandCount, GetSamplePos(), keys);
}

void ZavJoxQelPlugin::WriteBusBlock(const TvAudioBuffer& sum) { mBus.WriteBlock(sum, GetSamplePos()); }

void ZavJoxQelPlugin::SerializeSection(iplug::IByteChunk& chunk) const { busstate::WriteSection(chunk, mBus); }

int ZavJoxQelPlugin::UnserializeAfterTag(const iplug::IByteChunk& chunk, int tagPos, bool apply) {
    // Fewer than 8 bytes from the tag: the tag is skipped and nothing more is read. For example, a
    // 100-byte chunk with the tag at 95 returns 99.
    if (static_cast<int64_t>(chunk.Size()) - tagPos < 8) return tagPos + 4;
    // Without the bus marker the core reads the rest as it would without a bus section.
    if (!chunk.HasTagAt(tagPos + 8, busstate::kSectionMarker))
        return ZavJoxPlugin::UnserializeAfterTag(chunk, tagPos, apply);
    busstate::Section section;
    const int pos = busstate::ParseSection(chunk, tagPos + 8, mBus.NumSources(), section);
    // A section that does not parse ends the whole read with -1.
    if (pos < 0) return -1;
    // With apply false the section is still parsed, so the editor size after it is found.
    if (apply) busstate::ApplySection(section, mBus);
    return ReadEditorSize(chunk, pos, apply);
}

} // namespace zavcore
