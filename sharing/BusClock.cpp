/*
 * Reads CLOCK_BOOTTIME, or CLOCK_MONOTONIC when that fails, and keeps the low 32 bits.
 */
#include "sharing/BusClock.h"

#include <ctime>

uint32_t busNowSeconds() {
    timespec ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec));
}
