#pragma once
// Single-producer single-consumer ring of mono samples with running write and read counts.
// The counts are unsigned 32-bit and wrap; only their difference and their low bits (the
// position in the ring) are ever used.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

struct SpscRingBuffer {
    static constexpr uint32_t kSize = 8192;       // samples in the ring
    static constexpr uint32_t kMask = kSize - 1;  // sample number k lives at k & kMask

    alignas(64) float data[kSize] = {};
    // Samples pushed so far; written only by the producer (release), read with acquire.
    alignas(64) std::atomic<uint32_t> writeCount{0};
    // Samples consumed so far; written only by the consumer (release).
    alignas(64) std::atomic<uint32_t> readCount{0};

    // Appends count samples; of a push longer than the ring only the newest kSize samples are
    // stored (the count still advances by count). Producer (audio) thread; no lock, no allocation.
    void push(const float* samples, int count) {
        if (count <= 0) return;
        const uint32_t total = static_cast<uint32_t>(count);
        const uint32_t w = writeCount.load(std::memory_order_relaxed);
        const uint32_t skipped = total > kSize ? total - kSize : 0u;
        const uint32_t n = total - skipped;
        const uint32_t pos = (w + skipped) & kMask;
        const uint32_t first = std::min(n, kSize - pos);
        std::memcpy(data + pos, samples + skipped, first * sizeof(float));
        std::memcpy(data, samples + skipped + first, (n - first) * sizeof(float));
        writeCount.store(w + total, std::memory_order_release);
    }
};

static_assert(std::atomic<uint32_t>::is_always_lock_free, "ring counts must be lock-free");
