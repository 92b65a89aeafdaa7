#pragma once
// A plug-in instance's side of the sidechain sharing bus, shared by both sharing editions: joining
// and leaving, the instance's name, the send and latency-compensation switches, the chosen
// sources (one per band), the one-second housekeeping, the ring set-up, and the block reads and
// writes of the audio thread.
//
// Threads: joining, leaving, set-up and housekeeping run off the audio thread (host main thread or
// the housekeeping timer's thread); the editor calls the accessors; the audio thread calls only
// ReadBlocks and WriteBlock, which never allocate, block, sleep or log. The bus set-up never runs
// on the audio thread: a preparation made there leaves the ring to the next tick or set-up.
#include "engine/TvAudioBuffer.h"
#include "sharing/BusClock.h"
#include "sharing/BusLayout.h"
#include "sharing/ShmRingBuffer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SharedMemoryManager;

struct BusClientConfig {
    const char* edition = "";                     // id and default name prefix ("JoxQel", "ZavJoxQel")
    RingLayout layout = RingLayout::Multiband;    // ring layout of the edition
    int numSources = 1;                           // 1 (single-band) or 6 (one per band)
    long long segmentSize = static_cast<long long>(busfmt::kSegmentSize);  // bus segment size in bytes
    const char* segmentName = "TuvoAudioBufferShm";
    // Test runs only: a valid base name in the environment variable TV_BUS_SEGMENT ([A-Za-z0-9_-],
    // 1 to 64 characters) replaces segmentName, so that a test's processes share a bus of their own.
    bool segmentNameFromEnvironment = false;
    BusClockFn clock = nullptr;                   // bus clock; null = the shared system clock
};

class BusClient {
public:
    static constexpr int kMaxSources = 6;
    // Longest id or name kept: what a bus slot holds.
    static constexpr std::size_t kMaxChars = busfmt::kStringMaxChars;
    // Frames discarded per read when latency compensation skips ahead.
    static constexpr int kSkipChunkFrames = 4096;
    // Consecutive failed writes after which the own ring is emptied.
    static constexpr int kMaxWriteFails = 20;

    enum Status : int { kAlone = 0, kWithOthers = 1, kFailed = 2 };
    // Where the own ring stands: not placed yet, placed, or refused because the own region cannot
    // hold one block of the prepared maximum (the log has its line; nothing is sent until the next
    // preparation asks for a size that fits).
    enum RingState : int { kRingNone = 0, kRingPlaced = 1, kRingTooSmall = 2 };

    // Keeps the configuration; nothing is opened. Host main thread.
    explicit BusClient(const BusClientConfig& config);
    // Leaves the bus when still on it. Host main thread.
    ~BusClient();
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    // Joins the bus: takes number n from `counter`, id = edition + "_" + pid + "_" + n, name =
    // edition + " #" + (n + 1), registers and names the own slot. On failure logs, sets kFailed and
    // works without the bus. Returns true when joined. Host main thread (once, at construction).
    bool Start(std::atomic<int>& counter);
    // Unregisters and closes the bus connection. Host main thread (destructor, after the timer stopped).
    void Leave();
    // One-second housekeeping: a segment cut short mapped again, heartbeat, dead slots, listing, status, idle cursors, pending ring
    // set-up, re-binding of vanished sources by name, send requests, latency switch. Timer thread.
    void Tick();

    // Sizes the audio path's buffers for `channels` x `maxBlockSize` and records the ring wanted
    // (4 maximum blocks). Thread that owns the audio path while it does not run (set-up, or the
    // audio thread before its first block); touches no bus.
    void Prepare(int channels, int maxBlockSize);
    // Refreshes the registration and places the own ring recorded by Prepare, without waiting: with
    // the bus lock busy the next tick does it; an exception sets kFailed. Host main or timer
    // thread, never the audio thread.
    void SetUpRing();

    // Reads one block of nFrames x channels for each of the first `activeSources` sources into
    // keys[i] (null when it has none this block); a source chosen by several indices is read once
    // and handed to each of them. Audio thread; no allocation, no blocking.
    void ReadBlocks(int nFrames, int channels, int activeSources, double hostSamplePos,
                    const TvAudioBuffer* keys[kMaxSources]);
    // Publishes the processed block when sending and others are listed; counts failures and
    // empties the own ring after more than kMaxWriteFails in a row. Audio thread; no allocation.
    void WriteBlock(const TvAudioBuffer& block, double hostSamplePos);

    // Chooses source `index`'s id (empty = none), remembers its display name and asks it to send.
    // Editor thread (also host thread).
    void SetSource(int index, const std::string& id);
    // Source id `index`, empty outside 0..numSources-1. Any thread but audio.
    std::string GetSource(int index) const;
    // Remembered display name of source `index`. Any thread but audio.
    std::string GetSourceName(int index) const;
    // Copies every source id and display name (numSources entries each), under one lock. Any thread but audio.
    void GetSources(std::string* ids, std::string* names) const;
    // Puts ids and names from a saved state in place without asking anyone to send; an entry is
    // taken only where its `has` flag is set. Host main thread.
    void RestoreSources(const std::string* ids, const bool* hasId, const std::string* names, const bool* hasName);

    // Renames the instance (63 characters kept) and its slot. Editor or host thread.
    void SetInstanceName(const std::string& name);
    // The instance's display name. Any thread but audio.
    std::string GetInstanceName() const;
    // Sets the latency-compensation switch here, in the own slot and in every live instance. Editor thread.
    void SetLatencyCompEnabled(bool on);
    // Sets the switch here and in the own slot only (state restore). Host main thread.
    void RestoreLatencyCompEnabled(bool on);
    // Display name in the slot of `id`, or `id` when there is none or it is only spaces. Editor thread.
    std::string GetPluginDisplayName(const std::string& id) const;
    // Ids of the other live instances from the last tick. Editor thread.
    std::vector<std::string> GetConnectedPlugins() const;
    // This instance's bus id, empty without a bus. Any thread but audio.
    std::string GetPluginId() const;
    // Consecutive failed writes. Any thread.
    int WriteFailCount() const { return writeFailCount_.load(std::memory_order_relaxed); }
    // The bus connection, null without one (tests, diagnostics). Any thread but audio.
    SharedMemoryManager* Manager() const { return manager_.get(); }
    // Number of sources. Any thread.
    int NumSources() const { return numSources_; }

    // Publish the processed output; set by a send request, the editor's switch and state restore.
    std::atomic<bool> sendOn{false};
    // Align received audio by host positions; mirrored from the own slot every tick.
    std::atomic<bool> latencyCompOn{false};
    // kAlone, kWithOthers or kFailed.
    std::atomic<int> shmStatus{kAlone};
    // kRingNone, kRingPlaced or kRingTooSmall; read by the editor.
    std::atomic<int> ringState{kRingNone};
    // Frames per channel of the placed own ring, 0 without one. Any thread.
    std::atomic<long long> ringFrames{0};

private:
    friend struct BusClientProbe;  // tests: holds the source lock as another thread would

    struct IdText {
        char text[busfmt::kStringBytes] = {};
        std::size_t size = 0;
        bool operator==(const IdText& o) const;
    };

    static std::string bounded(const std::string& s);
    void releaseUnused(const std::vector<std::string>& previous);
    // Asks source `index` (now `id`) to send; a request the busy bus lock refused is kept
    // pending and retried by the next tick. Host, editor or timer thread.
    void askSource(int index, const std::string& id);
    void placeRingLocked();
    void refreshAudioIds();
    void skipForLatency(const std::string& id, int nFrames, int channels, long long hostPos);
    static long long toSamplePos(double pos);

    const BusClientConfig config_;
    const int numSources_;
    std::unique_ptr<SharedMemoryManager> manager_;
    std::string pluginId_;

    mutable std::mutex nameMutex_;
    std::string instanceName_;

    mutable std::mutex availableMutex_;
    std::vector<std::string> availablePlugins_;

    // Sources as the editor, the state and the tick see them.
    mutable std::mutex sourceMutex_;
    std::string sources_[kMaxSources];
    std::string sourceNames_[kMaxSources];
    std::string chosen_[kMaxSources];  // id as chosen or restored, before any re-binding by name
    bool askPending_[kMaxSources] = {};  // the send request could not be written yet (bus busy)
    std::atomic<uint32_t> sourceGeneration_{1};

    // Set-up, serialised between the host thread and the timer thread.
    std::mutex setupMutex_;
    std::atomic<int> ringChannels_{0};
    std::atomic<int> ringMaxBlock_{0};
    std::atomic<bool> ringPending_{false};
    int ringSlot_ = -1;   // slot the own ring was placed in
    int knownSlot_ = -1;  // slot last named

    // Audio thread only.
    uint32_t audioGeneration_ = 0;
    IdText audioIds_[kMaxSources];
    std::string audioIdStrings_[kMaxSources];  // capacity reserved up front: assigning never allocates
    TvAudioBuffer buffers_[kMaxSources];
    TvAudioBuffer skipScratch_;
    bool heard_[kMaxSources] = {};  // the source's ring has been read since it was chosen
    std::atomic<int> writeFailCount_{0};
};
