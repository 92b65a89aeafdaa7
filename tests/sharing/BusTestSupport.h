#pragma once
// Helpers of the bus suites: private segment names, a settable clock, ramps and child processes.
#include "engine/TvAudioBuffer.h"
#include "sharing/SharedMemoryManager.h"

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace bustest {

constexpr long long kSegmentSize = 1048576;

// Settable seconds clock shared by every manager and ring of one process.
inline std::atomic<uint32_t>& fakeSeconds() {
    static std::atomic<uint32_t> s{100000};
    return s;
}
inline uint32_t fakeNow() { return fakeSeconds().load(); }
inline void advance(uint32_t sec) { fakeSeconds().fetch_add(sec); }

// A base name no other test run or real bus uses.
inline std::string uniqueBaseName() {
    static std::atomic<int> counter{0};
    return "TvBusTest_" + std::to_string(getpid()) + "_" + std::to_string(counter.fetch_add(1));
}

// Removes the segment and lock files of `baseName` (the product never does).
inline void removeBus(const std::string& baseName) {
    const std::string seg = SharedMemoryManager::userSegmentName(baseName);
    boost::interprocess::shared_memory_object::remove(seg.c_str());
    ::unlink(("/dev/shm/" + seg + "_mutex").c_str());
    ::unlink(("/dev/shm/" + seg + "_init").c_str());
}

// Direct read-write mapping of a bus segment, for looking at and tampering with its bytes.
struct RawSegment {
    boost::interprocess::shared_memory_object shm;
    boost::interprocess::mapped_region region;
    explicit RawSegment(const std::string& baseName)
        : shm(boost::interprocess::open_only, SharedMemoryManager::userSegmentName(baseName).c_str(),
              boost::interprocess::read_write),
          region(shm, boost::interprocess::read_write) {}
    uint8_t* bytes() const { return static_cast<uint8_t*>(region.get_address()); }
    uint64_t size() const { return region.get_size(); }
    PluginInfo* slot(int i) const { return reinterpret_cast<PluginInfo*>(bytes() + 16 + 384 * i); }
    uint8_t* ringRegion(int s) const { return bytes() + SharedMemoryManager::ringRegionOffset(kSegmentSize, s); }
    // A view of the ring in slot s's region, attached when it validates for `layout`.
    ShmMultiReaderRingBuffer ring(int s, RingLayout layout = RingLayout::Multiband) const {
        ShmMultiReaderRingBuffer r(layout, fakeNow);
        r.attach(ringRegion(s), busfmt::ringRegionStride(kSegmentSize));
        return r;
    }
};

// A started and registered manager.
inline std::unique_ptr<SharedMemoryManager> joinBus(const std::string& baseName, const std::string& id,
                                                    RingLayout layout = RingLayout::Multiband,
                                                    BusClockFn clock = fakeNow) {
    auto m = std::make_unique<SharedMemoryManager>(kSegmentSize, baseName.c_str(), layout);
    m->setClock(clock);
    m->setPluginId(id);
    m->setHostId("iplug2_host");
    m->initialize();
    m->registerPluginPresence();
    return m;
}

// Block of `frames` frames whose channel c holds (c ? -1 : 1) * (start + k).
inline void fillRamp(TvAudioBuffer& b, int channels, int frames, long start) {
    b.setSize(channels, frames, false, false, true);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < frames; ++k) b.channelPtrs[c][k] = static_cast<float>((c ? -1 : 1) * (start + k));
}

// True when `b` is one untorn ramp block starting at `start`.
inline bool isRamp(const TvAudioBuffer& b, long start) {
    for (int c = 0; c < b.numChannels; ++c)
        for (int k = 0; k < b.numSamples; ++k)
            if (b.channelPtrs[c][k] != static_cast<float>((c ? -1 : 1) * (start + k))) return false;
    return true;
}

// Pipe that children wait on until the parent closes (or writes to) it.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (::pipe(fd) != 0) fd[0] = fd[1] = -1;
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (fd[0] >= 0) ::close(fd[0]);
        fd[0] = -1;
    }
    void closeWrite() {
        if (fd[1] >= 0) ::close(fd[1]);
        fd[1] = -1;
    }
    void send(char c = 'x') const { (void)!::write(fd[1], &c, 1); }
    // Reads one byte; false on end of file or after timeoutMs.
    bool receive(int timeoutMs) const {
        pollfd p{fd[0], POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char c;
        return ::read(fd[0], &c, 1) == 1;
    }
    // Blocks until the write end is closed everywhere or a byte arrives.
    void waitForClose() const {
        char c;
        while (::read(fd[0], &c, 1) < 0 && errno == EINTR) {}
    }
};

// Runs `body` in a child process; its result is the child's exit code.
inline pid_t spawn(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
            code = 98;
        }
        _exit(code);
    }
    return pid;
}

// Exit code of `pid`, or -1 when it did not end within timeoutMs (it is then killed).
inline int waitChild(pid_t pid, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (true) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return -2;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Another process that takes the bus lock at a path and holds it until let go.
class LockHolder {
public:
    // Forks the holder; true once it holds the lock, false when it failed or took over timeoutMs.
    bool start(const std::string& lockPath, int timeoutMs = 20000) {
        pid_ = spawn([&] {
            release_.closeWrite();
            const int fd = ::open(lockPath.c_str(), O_RDWR);
            if (fd < 0 || flock(fd, LOCK_EX) != 0) return 1;
            holding_.send();
            release_.waitForClose();
            return 0;
        });
        release_.closeRead();
        return holding_.receive(timeoutMs);
    }
    // Lets go of the lock; the holder's exit code (0 when it held and let go), as waitChild.
    int finish(int timeoutMs = 20000) {
        release_.closeWrite();
        return waitChild(pid_, timeoutMs);
    }

private:
    Pipe holding_, release_;
    pid_t pid_ = -1;
};

inline double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

} // namespace bustest
