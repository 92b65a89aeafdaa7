#pragma once
// Helpers of the suites that put both sharing editions' bundles into a host process next to SIGBUS
// handlers of the host's own: host handlers, faults on files of the host's own, instances played as
// a host plays them, the guard's own check called as its housekeeping calls it, and children run
// in processes of their own on private buses.
#include "tests/sharing/host/HostBusSupport.h"
#include "tests/support/ChildProcess.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace hostbus {

// Waits until `done()` holds, asking again after `pause` (at once, giving the processor away, when
// zero); false when it still does not after `limit` seconds. The limit is a hang guard only: the
// events may take any time to come.
template <typename Done>
bool waitUntil(Done&& done, double limit = 30.0, std::chrono::microseconds pause = std::chrono::microseconds(0)) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (pause.count() > 0)
            std::this_thread::sleep_for(pause);
        else
            std::this_thread::yield();
    }
    return true;
}

// Puts in a handler of the host's for `sig` (SA_SIGINFO plus `flags`, `mask` blocked while it runs),
// keeping the action it replaces in `replaced` when given.
inline void installHostHandler(void (*handler)(int, siginfo_t*, void*), int flags, struct sigaction* replaced = nullptr,
                               int sig = SIGBUS, const sigset_t* mask = nullptr) {
    struct sigaction host = {};
    host.sa_sigaction = handler;
    host.sa_flags = SA_SIGINFO | flags;
    if (mask)
        host.sa_mask = *mask;
    else
        sigemptyset(&host.sa_mask);
    sigaction(sig, &host, replaced);
}

inline void mapZeroPageAt(const siginfo_t* info) {
    const uintptr_t page = reinterpret_cast<uintptr_t>(info->si_addr) & ~uintptr_t(4095);
    mmap(reinterpret_cast<void*>(page), 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

// A page of a file of the host's own, mapped shared and then cut short: touching it faults.
struct CutPage {
    volatile char* p = nullptr;
    explicit CutPage(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return;
        void* m = ftruncate(fd, 4096) == 0 ? mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
        if (m != MAP_FAILED && ftruncate(fd, 0) == 0) p = static_cast<volatile char*>(m);
        ::close(fd);
        ::unlink(path.c_str());
    }
    ~CutPage() {
        if (p) munmap(const_cast<char*>(p), 4096);
    }
    CutPage(const CutPage&) = delete;
    CutPage& operator=(const CutPage&) = delete;
};

// A genuine SIGBUS outside every bus mapping: a cut page of the host's own is touched. False when
// the mapping could not be made; returns after the handler returned.
inline bool touchCutFile(const std::string& path) {
    CutPage page(path);
    if (!page.p) return false;
    page.p[0] = 1;
    return true;
}

// Instances of the sharing editions' bundles in this process, each sending and taking another
// instance as its source, played in real time as a host plays.
struct Host {
    struct Run {
        std::unique_ptr<tvhost::Plugin> plugin;
        std::vector<float> in[2], out[2];
    };
    std::unique_ptr<tvhost::Module> modules[2];  // by edition
    std::vector<Run> runs;

    // Loads the bundle of `edition` when not loaded yet and starts an instance sending and taking
    // `sourceId` as its source; false on failure.
    // With `global` the module's symbols go into the global scope, as some hosts load plug-ins.
    bool add(int edition, const std::string& sourceId, bool global = false) {
        std::string error;
        const Edition& e = kEditions[edition];
        if (global && !modules[edition]) dlopen(binaryPath(edition).c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!modules[edition]) modules[edition] = tvhost::Module::load(bundlePath(e), error);
        if (!modules[edition] || !modules[edition]->audioEffectClass()) return false;
        Run r;
        r.plugin = makeInstance(*modules[edition], 512, error);
        if (!r.plugin || !loadState(*r.plugin, e, {}, e.name, sourceId, "", false, true)) return false;
        for (int c = 0; c < 2; ++c) r.in[c].assign(512, 0.1f), r.out[c].assign(512, 0.0f);
        runs.push_back(std::move(r));
        return true;
    }
    // Processes one block of every instance.
    void block() {
        for (Run& r : runs) {
            if (!r.plugin) continue;
            const std::vector<std::vector<float*>> ins{{r.in[0].data(), r.in[1].data()}},
                outs{{r.out[0].data(), r.out[1].data()}};
            r.plugin->process(512, ins, outs);
        }
    }
    void play(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            block();
            std::this_thread::sleep_for(std::chrono::microseconds(10667));
        }
    }
    static std::string binaryPath(int edition) {
        const Edition& e = kEditions[edition];
        return bundlePath(e) + "/Contents/x86_64-linux/" + e.name + ".so";
    }
    // Plays blocks until `done()` holds; false when it still does not after `limit` seconds (a hang
    // guard only).
    template <typename Done>
    bool playUntil(Done&& done, double limit = 30.0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            block();
            std::this_thread::sleep_for(std::chrono::microseconds(10667));
        }
        return true;
    }
    // Runs the fault guard's own check (what each housekeeping tick does first) through the table
    // each loaded edition exports; false when one says the guard cannot be put in front.
    bool ensureGuard() const {
        bool ok = true;
        for (int e = 0; e < 2; ++e) {
            if (!modules[e]) continue;
            void* handle = dlopen(binaryPath(e).c_str(), RTLD_NOW | RTLD_NOLOAD);
            const GuardTable* t = guardTableOf(handle);
            ok = t && t->ensure() != 0 && ok;
            if (handle) dlclose(handle);
        }
        return ok;
    }
    // True when the fault guard replaced part of a bus mapping by zero pages since that mapping was
    // last made (a fault in it was repaired and its heal is due), asked through the table of one
    // loaded edition: every module of the process uses one copy of the guard.
    bool busMappingLost() const {
        const int e = modules[0] ? 0 : 1;
        if (!modules[e]) return false;
        void* handle = dlopen(binaryPath(e).c_str(), RTLD_NOW | RTLD_NOLOAD);
        const GuardTable* t = guardTableOf(handle);
        bool lost = false;
        for (int ticket = 0; t && ticket < kGuardTickets && !lost; ++ticket) lost = t->lost(ticket) != 0;
        if (handle) dlclose(handle);
        return lost;
    }
    static constexpr int kGuardTickets = 1024;  // the guard's mappings of one process
};

// Holds the start-up lock of the bus whose segment file is `segment` (another process starting up on
// it, as far as the instances can tell) while it lives: a heal waits for it, every other step of the
// housekeeping goes on.
class StartUpHeld {
public:
    explicit StartUpHeld(const std::string& segment) : fd_(::open((segment + "_init").c_str(), O_RDWR | O_CREAT, 0600)) {
        held_ = fd_ >= 0 && flock(fd_, LOCK_EX) == 0;
    }
    ~StartUpHeld() { release(); }
    bool held() const { return held_; }
    void release() {
        if (fd_ >= 0) ::close(fd_);  // closing drops the lock
        fd_ = -1;
        held_ = false;
    }
    StartUpHeld(const StartUpHeld&) = delete;
    StartUpHeld& operator=(const StartUpHeld&) = delete;

private:
    int fd_;
    bool held_ = false;
};

// Bus id of the n-th instance of `edition` in this process.
inline std::string instanceId(int edition, int n) {
    return std::string(kEditions[edition].name) + "_" + std::to_string(getpid()) + "_" + std::to_string(n);
}

// Both editions, each instance taking the other as its source. ZavJoxQel first: its handler goes in
// first, JoxQel's then passes it the faults of its bus.
inline bool startBothEditions(Host& host) { return host.add(1, instanceId(0, 0)) && host.add(0, instanceId(1, 0)); }

// The segment file of the private bus `bus`.
inline std::string segmentFile(const std::string& bus) { return "/dev/shm/" + bus + "_" + std::to_string(geteuid()); }

// Runs `child` in a child process on a private bus; returns its wait status.
inline int runChild(const std::string& busName, const std::function<int()>& child) {
    const PrivateBus bus(busName);
    const pid_t pid = fork();
    if (pid == 0) _exit(child());
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return status;
}

constexpr int kHung = -2;

inline std::string describe(int status) { return status == kHung ? "hung" : testsupport::endOf(status); }

// Children started at once, each in a process of its own on a private bus of its own.
struct Child {
    std::string bus;
    std::function<int()> run;
};

// Starts every child, then waits for all; a child still running `limit` seconds after the start is
// killed and reported as kHung. Returns the wait statuses in the children's order.
inline std::vector<int> runChildren(const std::vector<Child>& children, double limit) {
    std::vector<std::unique_ptr<PrivateBus>> buses;
    std::vector<pid_t> pids;
    for (const Child& c : children) {
        buses.push_back(std::make_unique<PrivateBus>(c.bus));
        const pid_t pid = fork();
        if (pid == 0) _exit(c.run());
        pids.push_back(pid);
    }
    std::vector<int> status(children.size(), -1);
    std::vector<bool> done(children.size(), false);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    for (std::size_t left = children.size(); left > 0;) {
        const bool late = std::chrono::steady_clock::now() > end;
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (done[i]) continue;
            int st = -1;
            if (pids[i] < 0) {
                done[i] = true;
            } else if (waitpid(pids[i], &st, WNOHANG) == pids[i]) {
                status[i] = st, done[i] = true;
            } else if (late) {
                kill(pids[i], SIGKILL);
                waitpid(pids[i], &st, 0);
                status[i] = kHung, done[i] = true;
            }
            if (done[i]) --left;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

} // namespace hostbus
