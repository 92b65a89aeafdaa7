#pragma once
// Seconds clock of the sharing bus: heartbeats and reader access times of every process on the
// machine are compared with it, so it must be one clock that all processes share and that never
// steps with the wall clock.
#include <cstdint>

// A seconds clock; the bus keeps its low 32 bits and compares them by unsigned difference.
using BusClockFn = uint32_t (*)();

// Seconds since boot (CLOCK_BOOTTIME, counts suspend too), low 32 bits. Any thread; no allocation.
uint32_t busNowSeconds();
