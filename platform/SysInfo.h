// Clocks, thread ids and local time.
#pragma once

#include <cstdint>

namespace korvain::platform {

// Steady clock in milliseconds and in 100-ns ticks (arbitrary origin).
uint64_t MonotonicMs();
int64_t MonotonicTicks100ns();

// Kernel thread id of the calling thread.
uint32_t CurrentThreadId();

// Process id of the calling process.
uint32_t CurrentProcessId();

struct LocalTime {
  int year, month, day;  // month 1-12
  int hour, minute, second, millisecond;
};
LocalTime Now();
// The local time `msSinceEpoch` milliseconds after 1970-01-01 00:00 UTC.
LocalTime LocalTimeAt(int64_t msSinceEpoch);

// Sleeps the calling thread.
void SleepMs(uint32_t ms);

}  // namespace korvain::platform
