// Both sharing editions' bundles in one host process next to SIGBUS handlers of the host's own, as
// hosts and their crash reporters install them: another process cuts the bus segment short while the
// instances run. Each bundle guards its own bus mappings with a handler of its own; every other fault
// reaches the host's handler as the kernel would have delivered it, also after the bundles are
// unloaded. Every case runs in a child process.
#include "sharing/BusLayout.h"
#include "tests/sharing/host/HostBusSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace hostbus;

std::atomic<int> gHostFaults{0};

// The host's handler: counts the fault and puts a zero page where it hit.
void hostHandler(int, siginfo_t* info, void*) {
    gHostFaults.fetch_add(1);
    const uintptr_t page = reinterpret_cast<uintptr_t>(info->si_addr) & ~uintptr_t(4095);
    mmap(reinterpret_cast<void*>(page), 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

void installHostHandler(void (*handler)(int, siginfo_t*, void*), int flags) {
    struct sigaction host = {};
    host.sa_sigaction = handler;
    host.sa_flags = SA_SIGINFO | flags;
    sigemptyset(&host.sa_mask);
    sigaction(SIGBUS, &host, nullptr);
}

// A genuine SIGBUS outside every bus mapping: a page of a file of the host's own, mapped and then cut
// short, is touched. False when the mapping could not be made; returns after the handler returned.
bool touchCutFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, 4096) != 0) return false;
    auto* p = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    const bool cut = p != MAP_FAILED && ftruncate(fd, 0) == 0;
    ::close(fd);
    ::unlink(path.c_str());
    if (!cut) return false;
    p[0] = 1;
    munmap(const_cast<char*>(p), 4096);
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
    bool add(int edition, const std::string& sourceId) {
        std::string error;
        const Edition& e = kEditions[edition];
        if (!modules[edition]) modules[edition] = tvhost::Module::load(bundlePath(e), error);
        if (!modules[edition] || !modules[edition]->audioEffectClass()) return false;
        Run r;
        r.plugin = makeInstance(*modules[edition], 512, error);
        if (!r.plugin || !loadState(*r.plugin, e, {}, e.name, sourceId, "", false, true)) return false;
        for (int c = 0; c < 2; ++c) r.in[c].assign(512, 0.1f), r.out[c].assign(512, 0.0f);
        runs.push_back(std::move(r));
        return true;
    }
    void play(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            for (Run& r : runs) {
                if (!r.plugin) continue;
                const std::vector<std::vector<float*>> ins{{r.in[0].data(), r.in[1].data()}},
                    outs{{r.out[0].data(), r.out[1].data()}};
                r.plugin->process(512, ins, outs);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(10667));
        }
    }
};

// Bus id of the n-th instance of `edition` in this process.
std::string instanceId(int edition, int n) {
    return std::string(kEditions[edition].name) + "_" + std::to_string(getpid()) + "_" + std::to_string(n);
}

// Both editions, each instance taking the other as its source. ZavJoxQel first: its handler goes in
// first, JoxQel's then passes it the faults of its bus.
bool startBothEditions(Host& host) { return host.add(1, instanceId(0, 0)) && host.add(0, instanceId(1, 0)); }

// Runs `child` in a child process on a private bus; returns its wait status.
int runChild(const std::string& busName, const std::function<int()>& child) {
    const PrivateBus bus(busName);
    const pid_t pid = fork();
    if (pid == 0) _exit(child());
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return status;
}

std::string describe(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

TEST(BusFault, BothEditionsInOneHostSurviveACutSegmentAndPassOtherFaultsOn) {
    const std::string tag = std::to_string(getpid());
    const std::string segment = "/dev/shm/TvBusFault_" + tag + "_" + std::to_string(geteuid());
    const std::string own = "/dev/shm/TvBusFaultOwn_" + tag;
    const int status = runChild("TvBusFault_" + tag, [&] {
        installHostHandler(hostHandler, 0);
        // Faults on a file of the host's own, cut short: its handler must see every one.
        auto ownFault = [&] {
            const int before = gHostFaults.load();
            return touchCutFile(own) && gHostFaults.load() == before + 1;
        };
        Host host;
        if (!startBothEditions(host)) return 10;
        host.play(2.5);
        if (!ownFault()) return 20;
        for (long long to : {4096LL, 0LL}) {
            if (::truncate(segment.c_str(), to) != 0) return 21;
            host.play(2.5);
            struct stat st = {};
            if (::stat(segment.c_str(), &st) != 0 || uint64_t(st.st_size) < busfmt::kSegmentSize) return 22;
        }
        if (!ownFault()) return 23;
        // The edition whose handler went in first leaves first: the other's handler still passes
        // faults on to it, so its code must stay.
        host.runs[0].plugin.reset();
        host.modules[1].reset();
        host.play(0.2);
        if (!ownFault()) return 24;
        host.runs[1].plugin.reset();
        host.modules[0].reset();
        if (!ownFault()) return 25;
        return gHostFaults.load() == 4 ? 0 : 26;
    });
    EXPECT_EQ(status, 0) << describe(status);
    ::unlink(own.c_str());
}

// Calls of the host's handlers, counted across the fork.
std::atomic<int>* sharedCounter() {
    static auto* counter = new (mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                                     MAP_SHARED | MAP_ANONYMOUS, -1, 0)) std::atomic<int>(0);
    return counter;
}

// A one-shot crash reporter (reset to the default action as it runs) notes the crash and returns:
// the access runs again and ends the process by SIGBUS.
void oneShotReporter(int, siginfo_t*, void*) {
    if (sharedCounter()->fetch_add(1) + 1 >= 5) _exit(30);  // would never end
}

TEST(BusFault, AOneShotCrashReporterRunsOnceAndTheFaultEndsTheProcess) {
    const std::string tag = std::to_string(getpid());
    const std::string own = "/dev/shm/TvBusFaultOneShot_" + tag;
    sharedCounter()->store(0);
    const int status = runChild("TvBusFaultOneShot_" + tag, [&] {
        installHostHandler(oneShotReporter, SA_RESETHAND);
        Host host;
        if (!startBothEditions(host)) return 10;
        host.play(0.5);
        if (!touchCutFile(own)) return 20;
        return 31;  // survived a fault nobody recovered from
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) << describe(status);
    EXPECT_EQ(sharedCounter()->load(), 1);
    ::unlink(own.c_str());
}

// A host's guard around its calls: its handler (not deferring the signal) jumps back out of the
// fault, with or without restoring the signal mask, as setjmp/longjmp or sigsetjmp/siglongjmp do.
sigjmp_buf gGuard;
void jumpingGuard(int, siginfo_t*, void*) {
    sharedCounter()->fetch_add(1);
    siglongjmp(gGuard, 1);
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer runs every handler with all signals blocked: a jump that keeps the mask leaves
// SIGBUS blocked whatever the handlers do.
constexpr int kSaveMask[] = {1};
#else
constexpr int kSaveMask[] = {0, 1};
#endif

TEST(BusFault, AHostGuardThatJumpsOutOfTheHandlerRecoversFromFaultAfterFault) {
    for (const int saveMask : kSaveMask) {
        SCOPED_TRACE(saveMask ? "sigsetjmp saving the mask" : "setjmp keeping the mask");
        const std::string tag = std::to_string(getpid()) + "_" + std::to_string(saveMask);
        const std::string own = "/dev/shm/TvBusFaultGuard_" + tag;
        sharedCounter()->store(0);
        const int status = runChild("TvBusFaultGuard_" + tag, [&] {
            installHostHandler(jumpingGuard, SA_NODEFER);
            Host host;
            if (!startBothEditions(host)) return 10;
            host.play(0.5);
            for (volatile int i = 0; i < 3; i = i + 1) {
                if (sigsetjmp(gGuard, saveMask) == 0) {
                    touchCutFile(own);
                    return 40;  // the guard never jumped
                }
                ::unlink(own.c_str());
            }
            host.play(0.2);
            return sharedCounter()->load() == 3 ? 0 : 41;
        });
        EXPECT_EQ(status, 0) << describe(status);
        EXPECT_EQ(sharedCounter()->load(), 3);
    }
}

// A host sets SIGBUS back to the default action after the bundle put its handler in: the next
// instance puts the handler back, and a cut segment leaves the host running.
TEST(BusFault, AnInstanceStartedAfterTheHostResetTheHandlerGuardsTheBusAgain) {
    const std::string tag = std::to_string(getpid());
    const std::string segment = "/dev/shm/TvBusFaultReset_" + tag + "_" + std::to_string(geteuid());
    const int status = runChild("TvBusFaultReset_" + tag, [&] {
        Host host;
        if (!host.add(1, instanceId(1, 1))) return 10;
        signal(SIGBUS, SIG_DFL);
        if (!host.add(1, instanceId(1, 0))) return 11;
        host.play(2.5);
        if (::truncate(segment.c_str(), 0) != 0) return 21;
        host.play(2.5);
        struct stat st = {};
        if (::stat(segment.c_str(), &st) != 0 || uint64_t(st.st_size) < busfmt::kSegmentSize) return 22;
        return 0;
    });
    EXPECT_EQ(status, 0) << describe(status);
}

} // namespace
