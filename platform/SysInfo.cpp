/*
 * Wraps the steady clock, kernel thread and process ids, local time and sleeping. Now reads the
 * wall clock in whole milliseconds and hands them to LocalTimeAt, which splits them into local
 * fields with localtime_r.
 */
#include "platform/SysInfo.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace korvain::platform {

uint64_t MonotonicMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int64_t MonotonicTicks100ns() {
  using namespace std::chrono;
  // Nanoseconds divided by 100 and truncated: 1,234,567 ns gives 12,345 ticks.
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

LocalTime Now() {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  // Microseconds are truncated to milliseconds, so 999 µs adds nothing.
  return LocalTimeAt(static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000);
}

LocalTime LocalTimeAt(int64_t msSinceEpoch) {
  // 1,500 ms gives secs 1 here and millisecond 500 below.
  const time_t secs = static_cast<time_t>(msSinceEpoch / 1000);
  struct tm tmv;
  ::localtime_r(&secs, &tmv);
  return LocalTime{tmv.tm_year + 1900,
                   tmv.tm_mon + 1,
                   tmv.tm_mday,
                   tmv.tm_hour,
                   tmv.tm_min,
                   tmv.tm_sec,
                   static_cast<int>(msSinceEpoch % 1000)};
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace korvain::platform
