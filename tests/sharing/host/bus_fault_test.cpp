// Both sharing editions' bundles in one host process with a SIGBUS handler of its own, as some hosts
// have: another process cuts the bus segment short while the instances run. Each bundle guards its
// own bus mappings with a handler of its own; every other fault reaches the host's handler, also
// after the bundles are unloaded.
#include "sharing/BusLayout.h"
#include "tests/sharing/host/HostBusSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

TEST(BusFault, BothEditionsInOneHostSurviveACutSegmentAndPassOtherFaultsOn) {
    const std::string tag = std::to_string(getpid());
    const PrivateBus bus("TvBusFault_" + tag);
    const std::string segment = "/dev/shm/TvBusFault_" + tag + "_" + std::to_string(geteuid());
    const std::string own = "/dev/shm/TvBusFaultOwn_" + tag;
    const pid_t child = fork();
    if (child == 0) {
        struct sigaction host = {};
        host.sa_sigaction = hostHandler;
        host.sa_flags = SA_SIGINFO;
        sigemptyset(&host.sa_mask);
        sigaction(SIGBUS, &host, nullptr);

        // Faults on a file of the host's own, cut short: its handler must see every one.
        auto ownFault = [&] {
            const int fd = ::open(own.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || ftruncate(fd, 4096) != 0) return false;
            auto* p = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
            const bool cut = p != MAP_FAILED && ftruncate(fd, 0) == 0;
            ::close(fd);
            ::unlink(own.c_str());
            if (!cut) return false;
            const int before = gHostFaults.load();
            p[0] = 1;
            munmap(const_cast<char*>(p), 4096);
            return gHostFaults.load() == before + 1;
        };
        struct Run {
            std::unique_ptr<tvhost::Module> module;
            std::unique_ptr<tvhost::Plugin> plugin;
            std::vector<float> in[2], out[2];
        } runs[2];
        std::string error;
        // ZavJoxQel first: its handler goes in first, JoxQel's then passes it the faults of its bus.
        const int order[2] = {1, 0};
        for (int i = 0; i < 2; ++i) {
            Run& r = runs[i];
            const Edition& e = kEditions[order[i]];
            r.module = tvhost::Module::load(bundlePath(e), error);
            if (!r.module || !r.module->audioEffectClass()) _exit(10 + i);
            r.plugin = makeInstance(*r.module, 512, error);
            // Each sends and takes the other as its source (ids: edition, process id, instance number).
            const std::string other = std::string(kEditions[order[1 - i]].name) + "_" + std::to_string(getpid()) + "_0";
            if (!r.plugin || !loadState(*r.plugin, e, {}, e.name, other, "", false, true)) _exit(12 + i);
            for (int c = 0; c < 2; ++c) r.in[c].assign(512, 0.1f), r.out[c].assign(512, 0.0f);
        }
        // Real time, as a host plays: the instances list each other and send within their timers' ticks.
        auto play = [&](double seconds) {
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
        };
        play(2.5);
        if (!ownFault()) _exit(20);
        for (long long to : {4096LL, 0LL}) {
            if (::truncate(segment.c_str(), to) != 0) _exit(21);
            play(2.5);
            struct stat st = {};
            if (::stat(segment.c_str(), &st) != 0 || uint64_t(st.st_size) < busfmt::kSegmentSize) _exit(22);
        }
        if (!ownFault()) _exit(23);
        // The edition whose handler went in first leaves first: the other's handler still passes
        // faults on to it, so its code must stay.
        runs[0].plugin.reset();
        runs[0].module.reset();
        play(0.2);
        if (!ownFault()) _exit(24);
        runs[1].plugin.reset();
        runs[1].module.reset();
        if (!ownFault()) _exit(25);
        _exit(gHostFaults.load() == 4 ? 0 : 26);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    ::unlink(own.c_str());
}

} // namespace
