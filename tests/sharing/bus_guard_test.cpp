// The bus fault guard's table while mappings come and go. One thread registers a mapping, cuts its
// file short, makes it whole again, releases it and maps other memory at the same addresses; another
// thread meanwhile faults in that mapping and in one registered below it for good, cut again and
// again. A fault may only put zero pages inside the registered entry that holds its address, and
// never over a range already released. A read that faulted just before the file was made whole and
// reaches the handler after the release is the host's (the reads here race the release on purpose):
// the host's handler, installed before the guard, lets it run again. Run under AddressSanitizer and
// ThreadSanitizer as well.
#include "sharing/BusFaultGuard.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {

uint8_t load(const uint8_t* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
void store(uint8_t* p, uint8_t v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }

uint8_t* gChurned = nullptr;
std::size_t gChurnedSize = 0;
std::atomic<long> gLateFaults{0};

// The host's handler: a fault in the churned range repeats on return (the file is whole again);
// any other ends the test.
void hostHandler(int, siginfo_t* info, void*) {
    const auto* addr = static_cast<uint8_t*>(info->si_addr);
    if (addr < gChurned || addr >= gChurned + gChurnedSize) abort();
    gLateFaults.fetch_add(1);
}

// Maps over [at, at + size) with the system call itself: the kernel swaps the pages under the other
// thread's reads, which ThreadSanitizer would take for a write racing them.
bool mapOver(uint8_t* at, std::size_t size, int flags, int fd) {
    return syscall(SYS_mmap, at, size, PROT_READ | PROT_WRITE, flags | MAP_FIXED, fd, 0L) == reinterpret_cast<long>(at);
}
bool mapFile(uint8_t* at, std::size_t size, int fd) { return mapOver(at, size, MAP_SHARED, fd); }

TEST(BusFaultGuard, FaultsRacingRegistrationsAndReleasesStayInsideTheirOwnMappings) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    constexpr int kPages = 4;
    const std::size_t size = kPages * page;
    // One reservation: the mapping registered for good below, the one that comes and goes above it.
    auto* area = static_cast<uint8_t*>(
        mmap(nullptr, 2 * size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    uint8_t* const fixed = area;
    uint8_t* const churned = area + size;
    uint8_t* const spare = area + 2 * size;
    const int fixedFd = memfd_create("busguard-fixed", MFD_CLOEXEC);
    const int churnedFd = memfd_create("busguard-churned", MFD_CLOEXEC);
    ASSERT_GE(fixedFd, 0);
    ASSERT_GE(churnedFd, 0);
    ASSERT_EQ(ftruncate(fixedFd, off_t(size)), 0);
    ASSERT_EQ(ftruncate(churnedFd, off_t(size)), 0);
    ASSERT_TRUE(mapFile(fixed, size, fixedFd));
    gChurned = churned;
    gChurnedSize = size;
    struct sigaction host = {}, before = {};
    host.sa_sigaction = hostHandler;
    host.sa_flags = SA_SIGINFO;
    sigemptyset(&host.sa_mask);
    ASSERT_EQ(sigaction(SIGBUS, &host, &before), 0);
    // The entry that comes and goes sits before the fixed one in the table, so a fault in the fixed
    // mapping looks at it first.
    const int placeholder = busguard::protect(spare, page, churnedFd);
    const int fixedTicket = busguard::protect(fixed, size, fixedFd);
    ASSERT_GE(placeholder, 0);
    ASSERT_GT(fixedTicket, placeholder);
    busguard::release(placeholder);

    std::atomic<bool> stop{false};
    std::atomic<long> fixedFaults{0}, fixedWrong{0};
    std::thread faulter([&] {
        for (long i = 0; !stop.load(); ++i) {
            const std::size_t at = static_cast<std::size_t>(i % kPages) * page;
            store(fixed + at, 1);
            if (ftruncate(fixedFd, 0) != 0) break;
            if (load(fixed + at) != 0 || !busguard::lost(fixedTicket)) fixedWrong.fetch_add(1);
            if (ftruncate(fixedFd, off_t(size)) != 0 || !mapFile(fixed, size, fixedFd)) break;
            busguard::clearLost(fixedTicket);
            fixedFaults.fetch_add(1);
            for (int p = 0; p < kPages; ++p) (void)load(churned + p * page);
        }
    });

    long rounds = 0, churnedFaults = 0, overwritten = 0, noTicket = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < end) {
        ++rounds;
        ASSERT_TRUE(mapFile(churned, size, churnedFd));
        const int ticket = busguard::protect(churned, size, churnedFd);
        if (ticket < 0) {
            ++noTicket;
            break;
        }
        ASSERT_EQ(ftruncate(churnedFd, 0), 0);  // the other thread's reads fault now
        if (rounds % 2) {
            // Until the other thread has read it whole at least once (a bounded wait): it faulted.
            const long passes = fixedFaults.load() + 2;
            const auto waitEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            while (fixedFaults.load() < passes && std::chrono::steady_clock::now() < waitEnd) sched_yield();
        } else {
            // Briefly: its first fault in this round races the release.
            for (int k = 0; k < 4; ++k) sched_yield();
        }
        ASSERT_EQ(ftruncate(churnedFd, off_t(size)), 0);
        if (busguard::lost(ticket)) ++churnedFaults;
        busguard::release(ticket);
        // Released: the addresses are given to other memory, which no late fault may replace.
        ASSERT_TRUE(mapOver(churned, size, MAP_PRIVATE | MAP_ANONYMOUS, -1));
        for (int p = 0; p < kPages; ++p) store(churned + p * page, 0xAB);
        for (int k = 0; k < 4; ++k) sched_yield();
        for (int p = 0; p < kPages; ++p)
            if (load(churned + p * page) != 0xAB) ++overwritten;
    }
    stop = true;
    faulter.join();
    busguard::release(fixedTicket);
    sigaction(SIGBUS, &before, nullptr);
    munmap(area, 2 * size + page);
    close(fixedFd);
    close(churnedFd);

    EXPECT_EQ(noTicket, 0);
    EXPECT_EQ(overwritten, 0) << "pages of released ranges replaced by zero pages, in " << rounds << " rounds";
    EXPECT_EQ(fixedWrong.load(), 0);
    EXPECT_GT(fixedFaults.load(), 100);
    EXPECT_GT(churnedFaults, rounds / 3) << "the released mapping hardly faulted: little was tried";
    std::printf("%ld rounds, %ld faults in the fixed mapping, %ld rounds with faults in the other, %ld late\n",
                rounds, fixedFaults.load(), churnedFaults, gLateFaults.load());
}

} // namespace
