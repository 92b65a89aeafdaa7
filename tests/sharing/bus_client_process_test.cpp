// Instances in separate processes, each with its own side of the bus: the receiver keys from the
// sender's blocks, found by id or by display name, with and without latency compensation.
#include "BusTestSupport.h"
#include "sharing/BusClient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace bustest;

namespace {

constexpr int kFrames = 512;
constexpr int kTimeoutMs = 20000;

BusClientConfig configFor(const std::string& base, const char* edition, RingLayout layout) {
    BusClientConfig c;
    c.edition = edition;
    c.layout = layout;
    c.numSources = layout == RingLayout::SingleBand ? 1 : 6;
    c.segmentSize = kSegmentSize;
    c.segmentName = base.c_str();
    return c;
}

bool tickUntil(BusClient& c, const std::function<bool()>& cond) {
    const auto start = std::chrono::steady_clock::now();
    while (!cond()) {
        if (secondsSince(start) * 1000 > kTimeoutMs) return false;
        c.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A sending instance in a child process: waits until it is asked to send, then writes block k
// (samples and host position k * kFrames) for every byte on `go`, answering on `wrote`.
// True when exactly one other instance is listed and it carries `name`.
bool listedAs(BusClient& rx, const std::string& name) {
    const auto ids = rx.GetConnectedPlugins();
    return ids.size() == 1 && rx.GetPluginDisplayName(ids.front()) == name;
}

struct Sender {
    Pipe ready, go, wrote;
    pid_t pid = -1;
    Sender(const std::string& base, const char* edition, RingLayout layout, const std::string& name) {
        pid = spawn([&, edition, layout] {
            go.closeWrite();  // so that the parent closing it ends the loop
            BusClient c(configFor(base, edition, layout));
            std::atomic<int> counter{0};
            if (!c.Start(counter)) return 10;
            c.SetInstanceName(name);
            c.Prepare(2, kFrames);
            c.SetUpRing();
            if (!tickUntil(c, [&] { return c.sendOn.load() && c.shmStatus.load() == BusClient::kWithOthers; }))
                return 11;
            ready.send();
            TvAudioBuffer block;
            for (long k = 0; go.receive(kTimeoutMs); ++k) {
                fillRamp(block, 2, kFrames, k * kFrames);
                c.WriteBlock(block, double(k * kFrames));
                wrote.send(c.WriteFailCount() == 0 ? 'o' : 'f');
            }
            return 0;
        });
    }
    ~Sender() {
        go.closeWrite();
        if (pid > 0) waitChild(pid, kTimeoutMs);
    }
    bool write() const {
        go.send();
        return wrote.receive(kTimeoutMs);
    }
};

// Waits until the sender reports that it sends, while the receiver's housekeeping keeps running
// (as its timer does): a request the busy bus refused is sent again by a tick.
bool askedToSend(BusClient& rx, Sender& sender) {
    const auto start = std::chrono::steady_clock::now();
    while (secondsSince(start) * 1000 < kTimeoutMs) {
        if (sender.ready.receive(50)) return true;
        rx.Tick();
    }
    return false;
}

class BusClientProcessTest : public ::testing::Test {
protected:
    std::string base = uniqueBaseName();
    std::atomic<int> counter{0};
    void TearDown() override { removeBus(base); }
};

class BusClientLatencyTest : public BusClientProcessTest, public ::testing::WithParamInterface<bool> {};

// The receiver starts two blocks behind the sender: latency compensation catches up at once and
// then every block is the sender's block of the same host position.
TEST_P(BusClientLatencyTest, ReceiverKeysFromTheSendersAudio) {
    const bool latencyComp = GetParam();
    Sender sender(base, "JoxQel", RingLayout::SingleBand, "Lead");
    BusClient rx(configFor(base, "JoxQel", RingLayout::SingleBand));
    ASSERT_TRUE(rx.Start(counter));
    rx.Prepare(2, kFrames);
    rx.SetUpRing();
    // The sender names itself right after joining: wait for the name, not only the slot.
    ASSERT_TRUE(tickUntil(rx, [&] { return listedAs(rx, "Lead"); }));
    // As after reopening a project: the saved id is gone, the saved name is the sender's.
    const std::string savedId = "JoxQel_1_0", savedName = "Lead";
    const bool has = true;
    rx.RestoreSources(&savedId, &has, &savedName, &has);
    rx.Tick();
    ASSERT_EQ(rx.GetSource(0), rx.GetConnectedPlugins().front());
    ASSERT_TRUE(askedToSend(rx, sender)) << "the re-bound source was asked to send";
    rx.latencyCompOn = latencyComp;

    const TvAudioBuffer* keys[BusClient::kMaxSources];
    rx.ReadBlocks(kFrames, 2, 1, 0, keys);  // our cursor, before the first block
    ASSERT_TRUE(sender.write());
    ASSERT_TRUE(sender.write());
    for (long k = 2; k < 12; ++k) {
        ASSERT_TRUE(sender.write());
        rx.ReadBlocks(kFrames, 2, 1, double(k * kFrames), keys);
        ASSERT_NE(keys[0], nullptr) << k;
        EXPECT_TRUE(isRamp(*keys[0], (latencyComp ? k : k - 2) * kFrames)) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Processes, BusClientLatencyTest, ::testing::Bool());

TEST_F(BusClientProcessTest, OtherEditionsInstanceIsListedAndAskedButNeverRead) {
    Sender sender(base, "ZavJoxQel", RingLayout::Multiband, "Bus");
    BusClient rx(configFor(base, "JoxQel", RingLayout::SingleBand));
    ASSERT_TRUE(rx.Start(counter));
    rx.Prepare(2, kFrames);
    rx.SetUpRing();
    ASSERT_TRUE(tickUntil(rx, [&] { return listedAs(rx, "Bus"); }));
    const std::string id = rx.GetConnectedPlugins().front();
    EXPECT_EQ(id.rfind("ZavJoxQel_", 0), 0u);
    EXPECT_EQ(rx.GetPluginDisplayName(id), "Bus");
    rx.SetSource(0, id);
    ASSERT_TRUE(askedToSend(rx, sender));
    const TvAudioBuffer* keys[BusClient::kMaxSources];
    rx.ReadBlocks(kFrames, 2, 1, -1, keys);
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(sender.write());
        rx.ReadBlocks(kFrames, 2, 1, -1, keys);
        EXPECT_EQ(keys[0], nullptr);
    }
}

} // namespace

namespace {

// True when `key` is one whole ramp block of the writer (channel 0 rising from its first sample).
bool wholeRampBlock(const TvAudioBuffer* key) {
    if (!key || key->numSamples != kFrames || key->numChannels != 2) return false;
    const float first = key->channelPtrs[0][0];
    return first >= 0.0f && first == std::floor(first) && isRamp(*key, long(first));
}

// Another process writes random words over the header, the slot table and the first ring regions
// while sender and receiver run, then stops. Every slot field and ring header the two wrote is put
// right by their housekeeping: two ticks each after the writes stop, whole blocks pass again.
TEST_F(BusClientProcessTest, AudioResumesWithinTwoTicksAfterAScribblerStops) {
    BusClient tx(configFor(base, "ZavJoxQel", RingLayout::Multiband));
    BusClient rx(configFor(base, "ZavJoxQel", RingLayout::Multiband));
    ASSERT_TRUE(tx.Start(counter));
    ASSERT_TRUE(rx.Start(counter));
    tx.SetInstanceName("Kick");
    for (BusClient* c : {&tx, &rx}) {
        c->Prepare(2, kFrames);
        c->SetUpRing();
    }
    tx.Tick();
    rx.Tick();
    rx.SetSource(0, tx.GetPluginId());
    tx.Tick();
    ASSERT_TRUE(tx.sendOn.load());

    TvAudioBuffer block;
    const TvAudioBuffer* keys[BusClient::kMaxSources];
    long k = 0;
    // Writes and reads up to `blocks` blocks; true as soon as a whole ramp block was received.
    auto flows = [&](int blocks) {
        for (int i = 0; i < blocks; ++i, ++k) {
            fillRamp(block, 2, kFrames, k * kFrames);
            tx.WriteBlock(block, double(k * kFrames));
            rx.ReadBlocks(kFrames, 2, 1, -1, keys);
            if (wholeRampBlock(keys[0])) return true;
        }
        return false;
    };
    ASSERT_TRUE(flows(8));

    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE(run);
        Pipe stop;
        const pid_t scribbler = spawn([&] {
            stop.closeWrite();
            RawSegment raw(base);
            std::mt19937_64 rng(uint64_t(getpid()) * 7919u + uint64_t(run));
            const uint64_t stride = busfmt::ringRegionStride(kSegmentSize);
            for (uint64_t n = 0;; ++n) {
                if (n % 64 == 0) {
                    pollfd p{stop.fd[0], POLLIN, 0};
                    if (::poll(&p, 1, 0) != 0) return 0;
                }
                uint64_t off = rng() % 2 ? rng() % busfmt::kRingAreaOffset
                                         : busfmt::kRingAreaOffset + (rng() % 2) * stride + rng() % 2800;
                off = std::min<uint64_t>(off & ~uint64_t(7), raw.size() - 8);
                const uint64_t v = rng();
                std::memcpy(raw.bytes() + off, &v, 8);
                if (n % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        stop.closeRead();
        // Audio and housekeeping go on while the words land.
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; secondsSince(t0) < 0.3; ++i) {
            flows(1);
            if (i % 20 == 0) {
                tx.Tick();
                rx.Tick();
            }
        }
        stop.send();
        ASSERT_EQ(waitChild(scribbler, kTimeoutMs), 0);
        for (int tick = 0; tick < 2; ++tick) {
            tx.Tick();
            rx.Tick();
        }
        EXPECT_TRUE(flows(8)) << "no whole block passed two ticks after the writes stopped";
    }
}

} // namespace

namespace {

// What an instance in a child process tells the parent, on a page both share.
struct InstanceRun {
    std::atomic<long> blocks{0};  // blocks its audio thread has processed
    std::atomic<long> heard{0};   // whole blocks of its source it received (receiver)
    std::atomic<bool> stop{false};
};

// One ZavJoxQel instance as a host runs it: the audio thread processes a block every millisecond
// and the housekeeping has a thread of its own (ticking every 20 ms to keep the test short). The
// sender sends ramp blocks; the receiver takes the instance named "Kick" as its source.
int runInstance(const std::string& base, bool sender, InstanceRun& run) {
    BusClient c(configFor(base, "ZavJoxQel", RingLayout::Multiband));
    std::atomic<int> counter{0};
    if (!c.Start(counter)) return 10;
    c.SetInstanceName(sender ? "Kick" : "Bass");
    c.Prepare(2, kFrames);
    c.SetUpRing();
    std::thread housekeeping([&] {
        while (!run.stop.load()) {
            c.Tick();
            if (!sender && c.GetSource(0).empty())
                for (const std::string& id : c.GetConnectedPlugins())
                    if (c.GetPluginDisplayName(id) == "Kick") c.SetSource(0, id);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    TvAudioBuffer block;
    const TvAudioBuffer* keys[BusClient::kMaxSources];
    for (long k = 0; !run.stop.load(); ++k) {
        if (sender) {
            fillRamp(block, 2, kFrames, k * kFrames);
            c.WriteBlock(block, double(k * kFrames));
        } else {
            c.ReadBlocks(kFrames, 2, 1, -1, keys);
            if (wholeRampBlock(keys[0])) run.heard.fetch_add(1);
        }
        run.blocks.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    housekeeping.join();
    return 0;
}

bool waitFor(const std::function<bool()>& cond, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    while (!cond()) {
        if (secondsSince(start) > seconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// How another process cuts the segment: to `size` bytes, keeping them or (as a file copied over it
// does) writing bytes of its own into them.
struct Cut {
    long long size;
    bool overwrite;
    friend std::ostream& operator<<(std::ostream& o, const Cut& c) {
        return o << c.size << (c.overwrite ? " overwritten" : "");
    }
};

class BusSegmentCutTest : public BusClientProcessTest, public ::testing::WithParamInterface<Cut> {};

// Another process cuts the segment short (to one page, to nothing, or by copying a one-page file
// over it) while a sender and a receiver run in two processes: both keep processing, the segment is
// grown again and the receiver hears the sender again. Three cuts in a row.
TEST_P(BusSegmentCutTest, RunningInstancesSurviveAndHeal) {
    const Cut cutTo = GetParam();
    void* page = mmap(nullptr, 2 * sizeof(InstanceRun), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    struct Unmap {
        void* p;
        ~Unmap() { munmap(p, 2 * sizeof(InstanceRun)); }
    } unmap{page};
    InstanceRun* runs = new (page) InstanceRun[2];
    InstanceRun &tx = runs[0], &rx = runs[1];
    const pid_t txPid = spawn([&] { return runInstance(base, true, tx); });
    const pid_t rxPid = spawn([&] { return runInstance(base, false, rx); });
    struct Reaper {
        pid_t pids[2];
        InstanceRun* runs;
        int codes[2] = {-3, -3};
        int finish() {  // stops both instances; 0 when both ended normally
            for (int i = 0; i < 2; ++i) runs[i].stop = true;
            for (int i = 0; i < 2; ++i)
                if (pids[i] > 0) codes[i] = waitChild(pids[i], kTimeoutMs), pids[i] = -1;
            return codes[0] != 0 ? codes[0] : codes[1];
        }
        ~Reaper() { finish(); }
    } reaper{{txPid, rxPid}, runs};
    const std::string path = "/dev/shm/" + SharedMemoryManager::userSegmentName(base);
    auto segmentSize = [&] {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1LL;
    };

    ASSERT_TRUE(waitFor([&] { return rx.heard.load() > 20; }, 20)) << "audio flows before the cut";
    for (int cut = 0; cut < 3; ++cut) {
        SCOPED_TRACE(cut);
        const pid_t cutter = spawn([&] {
            if (!cutTo.overwrite) return ::truncate(path.c_str(), cutTo.size) == 0 ? 0 : 1;
            const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
            std::vector<char> junk(static_cast<std::size_t>(cutTo.size), '\x5a');
            const bool written = fd >= 0 && ::write(fd, junk.data(), junk.size()) == ssize_t(junk.size());
            if (fd >= 0) ::close(fd);
            return written ? 0 : 1;
        });
        ASSERT_EQ(waitChild(cutter, kTimeoutMs), 0);
        const long txBlocks = tx.blocks.load(), rxBlocks = rx.blocks.load();
        EXPECT_TRUE(waitFor([&] { return tx.blocks.load() > txBlocks + 50 && rx.blocks.load() > rxBlocks + 50; }, 10))
            << "both instances keep processing";
        ASSERT_TRUE(waitFor([&] { return segmentSize() >= kSegmentSize; }, 10)) << "the segment is grown again";
        const long heard = rx.heard.load();
        EXPECT_TRUE(waitFor([&] { return rx.heard.load() > heard + 20; }, 10)) << "the receiver hears the sender again";
    }
    EXPECT_EQ(reaper.finish(), 0) << "sender " << reaper.codes[0] << ", receiver " << reaper.codes[1];
}

INSTANTIATE_TEST_SUITE_P(Cuts, BusSegmentCutTest, ::testing::Values(Cut{4096, false}, Cut{0, false}, Cut{4096, true}));

} // namespace
