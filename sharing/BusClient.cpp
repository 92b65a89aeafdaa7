#include "sharing/BusClient.h"

#include "sharing/BusFaultGuard.h"
#include "sharing/Logger.h"
#include "sharing/SharedMemoryManager.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

const char* const kCategory = "Plugin";
const char* const kHostId = "iplug2_host";
constexpr unsigned kDeadSlotSec = 15;
constexpr unsigned kIdleReaderSec = 30;
constexpr int kRingBlocks = 4;

// The segment base name of `config`: the test override of the environment when allowed and valid.
std::string segmentBaseName(const BusClientConfig& config) {
    const std::string fallback = config.segmentName ? config.segmentName : "";
    if (!config.segmentNameFromEnvironment) return fallback;
    const char* env = std::getenv("TV_BUS_SEGMENT");
    if (!env) return fallback;
    const std::string name(env);
    if (name.empty() || name.size() > 64) return fallback;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return fallback;
    return name;
}

} // namespace

bool BusClient::IdText::operator==(const IdText& o) const {
    return size == o.size && std::memcmp(text, o.text, size) == 0;
}

BusClient::BusClient(const BusClientConfig& config)
    : config_(config), numSources_(std::clamp(config.numSources, 1, kMaxSources)) {
    for (std::string& s : audioIdStrings_) s.reserve(kMaxChars + 1);
}

BusClient::~BusClient() { Leave(); }

std::string BusClient::bounded(const std::string& s) {
    const std::size_t nul = s.find('\0');
    return s.substr(0, std::min(std::min(nul, s.size()), kMaxChars));
}

long long BusClient::toSamplePos(double pos) {
    // Unknown (-1), NaN and values beyond 64 bits are all "no position".
    if (!(pos >= 0.0) || pos >= 9.0e18) return -1;
    return static_cast<long long>(pos);
}

// ---------------------------------------------------------------------------------------------
// Joining, leaving, housekeeping

bool BusClient::Start(std::atomic<int>& counter) {
    const std::string edition = config_.edition ? config_.edition : "";
    try {
        const std::string base = segmentBaseName(config_);
        manager_ = std::make_unique<SharedMemoryManager>(config_.segmentSize, base.c_str(), config_.layout);
        if (config_.clock) manager_->setClock(config_.clock);
        const int n = counter.fetch_add(1);
        pluginId_ = edition + "_" + std::to_string(static_cast<long>(getpid())) + "_" + std::to_string(n);
        manager_->setPluginId(pluginId_);
        const std::string name = bounded(edition + " #" + std::to_string(n + 1));
        {
            std::lock_guard<std::mutex> lock(nameMutex_);
            instanceName_ = name;
        }
        manager_->setHostId(kHostId);
        manager_->initialize();
        manager_->registerPluginPresence();  // a failure is repeated by every tick
        {
            std::lock_guard<std::mutex> lock(nameMutex_);
            manager_->setDisplayName(name);
        }
        {
            std::lock_guard<std::mutex> lock(setupMutex_);
            knownSlot_ = manager_->getSlotIndex();
        }
        shmStatus.store(kAlone);
        Logger::log(Logger::Info, "[" + edition + "] SharedMemory init OK, id=" + pluginId_, kCategory);
        return true;
    } catch (const std::exception& e) {
        Logger::log(Logger::Error, "[" + edition + "] SharedMemory init failed: " + e.what(), kCategory);
        shmStatus.store(kFailed);
        manager_.reset();
        return false;
    }
}

void BusClient::Leave() {
    if (!manager_) return;
    try {
        manager_->unregisterPluginPresence();
    } catch (...) {
    }
    manager_.reset();
}

void BusClient::Tick() {
    SharedMemoryManager* m = manager_.get();
    if (!m || shmStatus.load() == kFailed) return;
    try {
        // The fault guard goes back in front first when the host changed SIGBUS since the last tick.
        // A segment another process cut short is grown and mapped again next; a bus laid out afresh
        // then has lost our slot and ring, which the steps below take and place again.
        m->keepGuarded();
        m->healSegment();
        m->registerPluginPresence();
        {
            // A slot taken again (after we were declared dead) gets our name and our ring.
            std::lock_guard<std::mutex> lock(setupMutex_);
            const int slot = m->getSlotIndex();
            bool ringOk = true;
            {
                // The name lock orders this process's writes of the slot's name.
                std::lock_guard<std::mutex> nameLock(nameMutex_);
                if (slot >= 0 && slot != knownSlot_) {
                    m->setDisplayName(instanceName_);
                    knownSlot_ = slot;
                }
                // Whatever another process wrote over the own slot or ring is put right: the
                // fields are written again, a ring that no longer validates is placed again.
                if (slot >= 0) ringOk = m->healOwnSlot(instanceName_);
            }
            if (!ringOk && ringState.load() == kRingPlaced) ringPending_.store(true);
            if (slot >= 0 && ringChannels_.load() > 0 && (ringPending_.load() || slot != ringSlot_)) placeRingLocked();
        }
        m->cleanDeadPlugins(kDeadSlotSec);
        std::vector<std::string> list = m->scanForOtherPlugins();
        {
            std::lock_guard<std::mutex> lock(availableMutex_);
            availablePlugins_ = list;
        }
        const int status = list.empty() ? kAlone : kWithOthers;
        shmStatus.store(status);
        m->cleanupInactiveReaders(kIdleReaderSec);

        // Sources whose id vanished (a reopened project) are found again by their display name.
        std::vector<std::pair<int, std::string>> asked;
        std::vector<std::string> replaced;
        if (status == kWithOthers) {
            std::lock_guard<std::mutex> lock(sourceMutex_);
            for (int i = 0; i < numSources_; ++i) {
                if (sources_[i].empty()) continue;
                // The instance chosen by id is back (it had to take another slot when its own was
                // overwritten): it is the source again, whatever its name found meanwhile.
                if (sources_[i] != chosen_[i] && !chosen_[i].empty() &&
                    std::find(list.begin(), list.end(), chosen_[i]) != list.end()) {
                    replaced.push_back(sources_[i]);
                    sources_[i] = chosen_[i];
                    asked.emplace_back(i, chosen_[i]);
                    sourceGeneration_.fetch_add(1, std::memory_order_release);
                    continue;
                }
                const bool listed = std::find(list.begin(), list.end(), sources_[i]) != list.end();
                if (listed) {
                    // A request the busy bus refused earlier is sent again.
                    if (askPending_[i]) asked.emplace_back(i, sources_[i]);
                    continue;
                }
                if (sourceNames_[i].empty()) continue;
                for (const std::string& id : list) {
                    if (m->getDisplayName(id) != sourceNames_[i]) continue;
                    replaced.push_back(sources_[i]);
                    sources_[i] = id;
                    asked.emplace_back(i, id);
                    sourceGeneration_.fetch_add(1, std::memory_order_release);
                    break;
                }
            }
        }
        for (const auto& [index, id] : asked) askSource(index, id);
        releaseUnused(replaced);

        std::string asker;
        if (m->checkForTargetRequest(asker)) sendOn.store(true);
        latencyCompOn.store(m->readLatCompEnabled());
    } catch (...) {
        // The next tick tries again.
    }
}

// ---------------------------------------------------------------------------------------------
// Set-up

void BusClient::Prepare(int channels, int maxBlockSize) {
    const int ch = std::clamp(channels, 1, 2);
    const int frames = std::max(1, maxBlockSize);
    // Storage for two channels first, so that the audio thread's later resizing never grows a vector.
    for (int i = 0; i < numSources_; ++i) {
        buffers_[i].setSize(2, frames, false, true, true);
        buffers_[i].setSize(ch, frames, false, true, true);
    }
    skipScratch_.setSize(2, kSkipChunkFrames, false, true, true);
    skipScratch_.setSize(ch, kSkipChunkFrames, false, true, true);
    ringChannels_.store(ch);
    ringMaxBlock_.store(frames);
    ringPending_.store(true);
}

void BusClient::SetUpRing() {
    SharedMemoryManager* m = manager_.get();
    if (!m) return;
    std::lock_guard<std::mutex> lock(setupMutex_);
    try {
        // A host call never waits for the bus lock (the host may hold its own locks meanwhile, as
        // Ardour holds its process lock while it sets plug-ins up): busy, the next tick places the ring.
        if (m->registerPluginPresence(false)) placeRingLocked();
    } catch (...) {
        shmStatus.store(kFailed);
    }
}

void BusClient::placeRingLocked() {
    SharedMemoryManager* m = manager_.get();
    const int ch = ringChannels_.load();
    const int frames = ringMaxBlock_.load();
    if (!m || ch <= 0 || m->getSlotIndex() < 0) return;
    const int slot = m->getSlotIndex();
    const unsigned long long fits = m->ringCapacityThatFits(ch);
    const unsigned long long wanted = static_cast<unsigned long long>(kRingBlocks) * frames;
    if (m->createRingBufferForPlugin(pluginId_, wanted, ch, static_cast<unsigned long long>(frames))) {
        ringPending_.store(false);
        ringSlot_ = slot;
        ringFrames.store(static_cast<long long>(std::min(wanted, fits)));
        ringState.store(kRingPlaced);
    } else if (fits <= static_cast<unsigned long long>(frames)) {
        // Not even one block fits this bus's regions: logged by the manager; not tried again by
        // every tick, only after the next preparation.
        ringPending_.store(false);
        ringSlot_ = slot;
        ringFrames.store(0);
        ringState.store(kRingTooSmall);
    }
}

// ---------------------------------------------------------------------------------------------
// Audio thread

void BusClient::refreshAudioIds() {
    if (sourceGeneration_.load(std::memory_order_acquire) == audioGeneration_) return;
    std::unique_lock<std::mutex> lock(sourceMutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;  // busy: keep the last good copy for this block
    for (int i = 0; i < numSources_; ++i) {
        IdText& t = audioIds_[i];
        if (t.size != std::min(sources_[i].size(), kMaxChars) ||
            std::memcmp(t.text, sources_[i].data(), t.size) != 0)
            heard_[i] = false;  // another source: nothing heard from it yet
        t.size = std::min(sources_[i].size(), kMaxChars);
        std::memcpy(t.text, sources_[i].data(), t.size);
        t.text[t.size] = '\0';
        audioIdStrings_[i].assign(t.text, t.size);
    }
    audioGeneration_ = sourceGeneration_.load(std::memory_order_relaxed);
}

void BusClient::skipForLatency(const std::string& id, int nFrames, int channels, long long hostPos) {
    SharedMemoryManager* m = manager_.get();
    if (hostPos < 0) return;
    // The writer's position and our available frames must describe the same moment: read the
    // position again after the frames and give up on a write in between.
    long long w = -1;
    unsigned long long a = 0;
    bool consistent = false;
    for (int attempt = 0; attempt < 2 && !consistent; ++attempt) {
        w = m->getWriterSamplePos(id);
        if (w < 0) return;
        a = m->getAvailableSamples(id);
        consistent = m->getWriterSamplePos(id) == w;
    }
    if (!consistent || a < static_cast<unsigned long long>(nFrames)) return;
    const long long blockSize = m->getWriterBlockSize(id);
    // Our cursor stands at host position w + blockSize - a; move it to hostPos, keeping a block.
    const __int128 wanted = static_cast<__int128>(hostPos) + static_cast<__int128>(a) - blockSize - w;
    const __int128 most = static_cast<__int128>(a) - nFrames;
    long long left = static_cast<long long>(std::clamp<__int128>(wanted, 0, most));
    while (left > 0) {
        const int n = static_cast<int>(std::min<long long>(left, kSkipChunkFrames));
        skipScratch_.setSize(channels, n, false, false, true);
        if (!m->readFromRingBuffer(id, skipScratch_)) break;
        left -= n;
    }
}

void BusClient::ReadBlocks(int nFrames, int channels, int activeSources, double hostSamplePos,
                           const TvAudioBuffer* keys[kMaxSources]) {
    for (int i = 0; i < kMaxSources; ++i) keys[i] = nullptr;
    SharedMemoryManager* m = manager_.get();
    if (nFrames <= 0 || !m || shmStatus.load(std::memory_order_relaxed) != kWithOthers) return;
    const busguard::Access access;  // one for the whole block: each costs one to three system calls
    refreshAudioIds();
    const int ch = std::clamp(channels, 1, 2);
    const int active = std::min(activeSources, numSources_);
    const long long pos = toSamplePos(hostSamplePos);
    const bool latencyComp = latencyCompOn.load(std::memory_order_relaxed);
    for (int i = 0; i < active; ++i) {
        if (audioIds_[i].size == 0) continue;
        TvAudioBuffer& buf = buffers_[i];
        if (buf.allocatedChannels < ch || buf.allocatedSamples < nFrames) continue;  // not prepared for it
        int first = -1;
        for (int j = 0; j < i && first < 0; ++j)
            if (audioIds_[j] == audioIds_[i]) first = j;
        if (first >= 0) {  // this source was read for an earlier band: same block
            keys[i] = keys[first];
            continue;
        }
        if (latencyComp) skipForLatency(audioIdStrings_[i], nFrames, ch, pos);
        buf.setSize(ch, nFrames, false, false, true);
        buf.clear();
        // Once the source's ring has been read, a block it cannot fill in full (the writer runs
        // after us in this host cycle, or the lock is busy this moment) keys from the frames there
        // are and silence, never from our own input: only a source without a readable ring (gone,
        // another edition, not placed) hands the band back to its own key.
        const int got = m->readLatestFromRingBuffer(audioIdStrings_[i], buf);
        if (got == SharedMemoryManager::kReadNoRing) {
            heard_[i] = false;
        } else if (got >= 0) {
            heard_[i] = true;
            keys[i] = &buf;
        } else if (heard_[i]) {
            keys[i] = &buf;
        }
    }
}

void BusClient::WriteBlock(const TvAudioBuffer& block, double hostSamplePos) {
    SharedMemoryManager* m = manager_.get();
    if (block.numSamples <= 0 || !m || !sendOn.load(std::memory_order_relaxed) ||
        shmStatus.load(std::memory_order_relaxed) != kWithOthers)
        return;
    const busguard::Access access;
    if (m->writeToRingBuffer(block, toSamplePos(hostSamplePos))) {
        writeFailCount_.store(0, std::memory_order_relaxed);
        return;
    }
    const int fails = writeFailCount_.load(std::memory_order_relaxed) + 1;
    if (fails > kMaxWriteFails) {
        m->resetRingBuffers();
        writeFailCount_.store(0, std::memory_order_relaxed);
    } else {
        writeFailCount_.store(fails, std::memory_order_relaxed);
    }
}

// ---------------------------------------------------------------------------------------------
// Editor and state

void BusClient::releaseUnused(const std::vector<std::string>& previous) {
    SharedMemoryManager* m = manager_.get();
    if (!m || previous.empty()) return;
    std::vector<std::string> unused;
    {
        std::lock_guard<std::mutex> lock(sourceMutex_);
        for (const std::string& id : previous) {
            if (id.empty() || std::find(unused.begin(), unused.end(), id) != unused.end()) continue;
            if (std::find(sources_, sources_ + numSources_, id) == sources_ + numSources_) unused.push_back(id);
        }
    }
    for (const std::string& id : unused) m->releaseSource(id);
}

void BusClient::SetSource(int index, const std::string& id) {
    if (index < 0 || index >= numSources_) return;
    SharedMemoryManager* m = manager_.get();
    const std::string want = bounded(id);
    std::string name;
    if (m && !want.empty()) name = m->getPluginInfo(want) ? m->getDisplayName(want) : want;
    std::string previous;
    {
        std::lock_guard<std::mutex> lock(sourceMutex_);
        previous = sources_[index];
        sources_[index] = want;
        chosen_[index] = want;
        askPending_[index] = false;
        sourceNames_[index] = name;
        sourceGeneration_.fetch_add(1, std::memory_order_release);
    }
    if (m && !want.empty()) askSource(index, want);  // the source switches its sending on at its next tick
    if (previous != want) releaseUnused({previous});
}

void BusClient::askSource(int index, const std::string& id) {
    SharedMemoryManager* m = manager_.get();
    if (!m) return;
    m->signalReadyToReceive(pluginId_, true);
    const bool written = m->signalSetTarget(id, pluginId_);
    std::lock_guard<std::mutex> lock(sourceMutex_);
    if (sources_[index] == id) askPending_[index] = !written;
}

std::string BusClient::GetSource(int index) const {
    if (index < 0 || index >= numSources_) return {};
    std::lock_guard<std::mutex> lock(sourceMutex_);
    return sources_[index];
}

std::string BusClient::GetSourceName(int index) const {
    if (index < 0 || index >= numSources_) return {};
    std::lock_guard<std::mutex> lock(sourceMutex_);
    return sourceNames_[index];
}

void BusClient::GetSources(std::string* ids, std::string* names) const {
    std::lock_guard<std::mutex> lock(sourceMutex_);
    for (int i = 0; i < numSources_; ++i) {
        ids[i] = sources_[i];
        names[i] = sourceNames_[i];
    }
}

void BusClient::RestoreSources(const std::string* ids, const bool* hasId, const std::string* names,
                               const bool* hasName) {
    std::vector<std::string> previous;
    {
        std::lock_guard<std::mutex> lock(sourceMutex_);
        for (int i = 0; i < numSources_; ++i) {
            if (ids && hasId && hasId[i]) {
                previous.push_back(sources_[i]);
                sources_[i] = bounded(ids[i]);
                chosen_[i] = sources_[i];
                askPending_[i] = false;
            }
            if (names && hasName && hasName[i]) sourceNames_[i] = bounded(names[i]);
        }
        sourceGeneration_.fetch_add(1, std::memory_order_release);
    }
    releaseUnused(previous);
}

void BusClient::SetInstanceName(const std::string& name) {
    const std::string kept = bounded(name);
    // The name lock also orders this process's writes of the slot's name.
    std::lock_guard<std::mutex> lock(nameMutex_);
    instanceName_ = kept;
    if (SharedMemoryManager* m = manager_.get()) m->setDisplayName(kept);
}

std::string BusClient::GetInstanceName() const {
    std::lock_guard<std::mutex> lock(nameMutex_);
    return instanceName_;
}

void BusClient::SetLatencyCompEnabled(bool on) {
    latencyCompOn.store(on);
    if (SharedMemoryManager* m = manager_.get()) {
        m->setLatCompEnabled(on);
        m->broadcastLatCompEnabled(on);
    }
}

void BusClient::RestoreLatencyCompEnabled(bool on) {
    latencyCompOn.store(on);
    if (SharedMemoryManager* m = manager_.get()) m->setLatCompEnabled(on);
}

std::string BusClient::GetPluginDisplayName(const std::string& id) const {
    if (SharedMemoryManager* m = manager_.get()) {
        // A name that is empty or only spaces names nobody: the instance goes by its id.
        std::string name = m->getDisplayName(id);
        if (name.find_first_not_of(' ') != std::string::npos) return name;
    }
    return id;
}

std::vector<std::string> BusClient::GetConnectedPlugins() const {
    std::lock_guard<std::mutex> lock(availableMutex_);
    return availablePlugins_;
}

std::string BusClient::GetPluginId() const { return manager_ ? pluginId_ : std::string(); }
