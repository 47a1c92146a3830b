// Any thread. The clocks every benchmark reads: wall time since a point, and
// the calling thread's CPU time, which is the fair figure on a shared machine.
#pragma once

#include <time.h>

#include <chrono>

namespace quillon::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

inline double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

}  // namespace quillon::bench
