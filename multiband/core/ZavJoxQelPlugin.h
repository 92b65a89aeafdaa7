#pragma once
// The multiband plug-in of the edition with sidechain sharing: the multiband core plus its side of
// the sharing bus (a source per band, the one-second housekeeping, latency compensation) and the
// sharing section of its state chunk, attached through the core's protected hooks.
#include "editions/MultiBandEditions.h"
#include "multiband/core/ZavJoxPlugin.h"
#include "sharing/BusClient.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace iplug {
class Timer;
}

namespace zavcore {

class ZavJoxQelPlugin : public ZavJoxPlugin {
public:
    static_assert(BusClient::kMaxSources == kNumBands, "one bus source per band");

    // Bus settings of the product: the machine-wide segment, the multiband ring layout. Any thread.
    static BusClientConfig DefaultBusConfig();

    // Builds the ZavJoxQel edition, joins the bus described by `bus` and starts the one-second
    // housekeeping. Host main thread.
    explicit ZavJoxQelPlugin(const iplug::InstanceInfo& info, const BusClientConfig& bus = DefaultBusConfig());
    // Stops the housekeeping, closes the editor and leaves the bus. Host main thread.
    ~ZavJoxQelPlugin() override;

    // Processes one block; a preparation it has to make itself leaves the bus to the housekeeping. Audio thread.
    void ProcessBlock(double** inputs, double** outputs, int nFrames) override;
    // The same for a 32-bit host's samples. Audio thread.
    bool ProcessBlockFloat(const float* const* inputs, float** outputs, int nFrames) override;

    // One housekeeping tick (heartbeat, listing, re-binding, send requests, latency switch).
    // Housekeeping timer thread (tests may call it from the host thread).
    void OnShmTimer();
    // Chooses band's source by bus id (empty = none) and asks it to send; bands outside 0..5 are
    // ignored. Editor thread.
    void SetBandShmSource(int band, const std::string& id) { mBus.SetSource(band, id); }
    // Band's source id, empty for none or a band outside 0..5. Editor thread.
    std::string GetBandShmSource(int band) const { return mBus.GetSource(band); }
    // Band's remembered source display name. Editor thread.
    std::string GetBandShmSourceName(int band) const { return mBus.GetSourceName(band); }
    // Renames this instance on the bus. Editor thread.
    void SetInstanceName(const std::string& name) { mBus.SetInstanceName(name); }
    // This instance's display name. Editor thread.
    std::string GetInstanceName() const { return mBus.GetInstanceName(); }
    // Switches latency compensation here and for every instance on the bus. Editor thread.
    void SetLatencyCompEnabled(bool on) { mBus.SetLatencyCompEnabled(on); }
    // Display name of the instance `id` on the bus, or id itself. Editor thread.
    std::string GetPluginDisplayName(const std::string& id) const { return mBus.GetPluginDisplayName(id); }
    // Ids of the other live instances from the last tick, in slot order. Editor thread.
    std::vector<std::string> GetConnectedPlugins() const { return mBus.GetConnectedPlugins(); }
    // This instance's bus id, empty without a bus. Editor thread.
    std::string GetPluginId() const { return mBus.GetPluginId(); }
    // This instance's side of the bus (tests, diagnostics). Any thread but audio.
    BusClient& GetBus() { return mBus; }

    // Numbers the instances of this edition in the process.
    static std::atomic<int> sInstanceCounter;

protected:
    void PrepareBus(int channels, int maxBlockSize) override;
    void ReadBusBlocks(int nFrames, int channels, int bandCount, const TvAudioBuffer* keys[kNumBands]) override;
    void WriteBusBlock(const TvAudioBuffer& sum) override;
    void SerializeSection(iplug::IByteChunk& chunk) const override;
    int UnserializeAfterTag(const iplug::IByteChunk& chunk, int tagPos, bool apply) override;

private:
    void InitSharedMemory();

    BusClient mBus;
    std::unique_ptr<iplug::Timer> shmTimer;
    std::atomic<bool> mInAudioBlock{false};

public:
    // Publish the summed output; written directly by the editor's Send switch. Any thread.
    std::atomic<bool>& sendOn = mBus.sendOn;
    // Latency compensation, mirrored from the bus every second. Any thread.
    std::atomic<bool>& latencyCompOn = mBus.latencyCompOn;
    // 0 alone on the bus, 1 others listed, 2 no bus. Any thread.
    std::atomic<int>& shmStatus = mBus.shmStatus;
    // Own ring: 0 not placed yet, 1 placed, 2 refused (the bus's regions cannot hold one block). Any thread.
    std::atomic<int>& ringState = mBus.ringState;
};

} // namespace zavcore
