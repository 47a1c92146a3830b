// Any thread. Timing helpers for the benchmarks: each figure is the median of
// several runs, and a target missed makes the benchmark exit non-zero.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace quillon::bench {

// Median wall time of `runs` calls of `fn`, in seconds.
inline double MedianSeconds(int runs, const std::function<void()>& fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    fn();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Prints a figure against its target; returns whether it was met.
inline bool Report(const char* what, double value, const char* unit, bool met, const char* target) {
  std::printf("%-58s %12.3f %-6s %s (target %s)\n", what, value, unit, met ? "ok" : "MISSED",
              target);
  return met;
}

}  // namespace quillon::bench
