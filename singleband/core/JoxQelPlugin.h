#pragma once
// The single-band plug-in with sidechain sharing (deliverable JoxQel): the single-band core plus
// its side of the sharing bus (one source) and its state chunk with the sharing section.
#include "singleband/core/SingleBandPlugin.h"
#include "sharing/BusClient.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace iplug {
class Timer;
}

class JoxQelUI;

class JoxQelPlugin final : public joxcore::SingleBandPlugin<joxcore::JoxQelPresetManager> {
public:
    // Bus settings of the product: the machine-wide segment, the single-band ring layout. Any thread.
    static BusClientConfig DefaultBusConfig();

    // Builds an instance, sets parameters 1..20 to the first preset's values, joins the bus
    // described by `bus` and starts the one-second housekeeping. Host thread.
    explicit JoxQelPlugin(const iplug::InstanceInfo& info, const BusClientConfig& bus = DefaultBusConfig());
    // Stops the housekeeping, closes the editor and leaves the bus. Host thread.
    ~JoxQelPlugin() override;

    // Opens the editor inside the host's window (an X11 window id), closing any editor still open;
    // returns parent. Host UI thread.
    void* OpenWindow(void* parent) override;
    // Closes and frees the editor, if one is open. Host UI thread.
    void CloseWindow() override;
    // The open editor, or nullptr. Host UI thread.
    JoxQelUI* GetEditor() const { return mEditor.load(); }

    // Appends the 'KWDH' chunk: preset index, values, tag, version, sharing section, editor size. Host thread.
    bool SerializeState(iplug::IByteChunk& chunk) const override;
    // Restores a 'KWDH' chunk or any shorter form of it; missing fields keep their values.
    // Returns the position after the last field read, or -1. Host thread.
    int UnserializeState(const iplug::IByteChunk& chunk, int startPos) override;
    // Processes one block; a preparation it has to make itself leaves the bus to the housekeeping. Audio thread.
    void ProcessBlock(double** inputs, double** outputs, int nFrames) override;
    // The same for a 32-bit host's samples. Audio thread.
    bool ProcessBlockFloat(const float* const* inputs, float** outputs, int nFrames) override;

    // One housekeeping tick (heartbeat, listing, re-binding, send requests, latency switch).
    // Housekeeping timer thread (tests may call it from the host thread).
    void OnShmTimer();
    // Display name of the instance `id` on the bus, or id itself. Editor thread.
    std::string GetPluginDisplayName(const std::string& id) const { return mBus.GetPluginDisplayName(id); }
    // Renames this instance on the bus. Editor thread.
    void SetInstanceName(const std::string& name) { mBus.SetInstanceName(name); }
    // This instance's display name. Editor thread.
    std::string GetInstanceName() const { return mBus.GetInstanceName(); }
    // Switches latency compensation here and for every instance on the bus. Editor thread.
    void SetLatencyCompEnabled(bool on) { mBus.SetLatencyCompEnabled(on); }
    // Chooses the sidechain source by bus id (empty = none) and asks it to send. Editor thread.
    void SetShmSource(const std::string& id) { mBus.SetSource(0, id); }
    // The chosen source's id. Editor thread.
    std::string GetShmSource() const { return mBus.GetSource(0); }
    // The chosen source's remembered display name. Editor thread.
    std::string GetShmSourceName() const { return mBus.GetSourceName(0); }
    // This instance's bus id, empty without a bus. Editor thread.
    std::string GetPluginId() const { return mBus.GetPluginId(); }
    // Ids of the other live instances from the last tick. Editor thread.
    std::vector<std::string> GetConnectedPlugins() const { return mBus.GetConnectedPlugins(); }
    // This instance's side of the bus (tests, diagnostics). Any thread but audio.
    BusClient& GetBus() { return mBus; }

    // Numbers the instances of this edition in the process.
    static std::atomic<int> sInstanceCounter;

protected:
    void OnResetSharing() override;
    const TvAudioBuffer* ReadSharedSidechain(int nCh, int nFrames) override;
    void PublishProcessedBlock(const TvAudioBuffer& block) override;

private:
    void InitSharedMemory();

    std::atomic<JoxQelUI*> mEditor{nullptr};
    BusClient mBus;
    std::unique_ptr<iplug::Timer> shmTimer;
    std::atomic<bool> mInAudioBlock{false};

public:
    // Publish the processed block; written directly by the editor's Send switch. Any thread.
    std::atomic<bool>& sendOn = mBus.sendOn;
    // Latency compensation, mirrored from the bus every second. Any thread.
    std::atomic<bool>& latencyCompOn = mBus.latencyCompOn;
    // 0 alone on the bus, 1 others listed, 2 no bus. Any thread.
    std::atomic<int>& shmStatus = mBus.shmStatus;
    // Own ring: 0 not placed yet, 1 placed, 2 refused (the bus's regions cannot hold one block). Any thread.
    std::atomic<int>& ringState = mBus.ringState;
};
