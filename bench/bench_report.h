// The benchmark's main thread. How every benchmark prints a figure, and a
// target with whether it was met; all_met gathers the verdict for the exit
// status.
#pragma once

#include <cstdio>

namespace quillon::bench {

inline bool all_met = true;
// Digits after the point in the printed values.
inline int report_decimals = 3;

inline void Figure(const char* what, double value, const char* unit) {
  std::printf("  %-62s %10.*f %s\n", what, report_decimals, value, unit);
}

inline void Target(const char* what, double value, const char* unit, bool met, const char* target) {
  std::printf("  %-62s %10.*f %-4s %s (target %s)\n", what, report_decimals, value, unit,
              met ? "ok" : "MISSED", target);
  all_met = all_met && met;
}

}  // namespace quillon::bench
