// UI thread only. The recording counter: the number in the automatic
// recording's name (Rec_<counter>.mp3), kept in the settings under "Record",
// "FileName". It holds the number the next automatic recording may take: a
// run that records automatically stores it past its file before the file is
// created (so a crash never leads the next run onto the same name), and a
// run that did not advances it by one at shutdown.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "platform/numbers.h"
#include "platform/settings.h"

namespace quillon::record {

class RecordCounter {
 public:
  explicit RecordCounter(platform::Settings& settings) : settings_(settings) {}

  // The stored counter. An empty or non-numeric counter counts as 0, and so
  // does one that cannot grow by one.
  int64_t Value() {
    const int64_t n =
        platform::ParseWholeNumber(settings_.GetSetting(kApp, kSection, kKey)).value_or(0);
    return n == std::numeric_limits<int64_t>::max() ? 0 : n;
  }

  // This run's automatic recording takes number `n`: the counter is stored
  // as n + 1 at once, and the shutdown's Advance leaves it there.
  void Claim(int64_t n) {
    claimed_ = true;
    settings_.SaveSetting(kApp, kSection, kKey, std::to_string(n + 1));
  }

  // Shutdown: writes the stored counter back plus one ("" and "seven"
  // become "1"), unless this run has claimed a number.
  void Advance() {
    if (claimed_) return;
    settings_.SaveSetting(kApp, kSection, kKey, std::to_string(Value() + 1));
  }

 private:
  static constexpr char kApp[] = "Quillon";
  static constexpr char kSection[] = "Record";
  static constexpr char kKey[] = "FileName";

  platform::Settings& settings_;
  bool claimed_ = false;
};

}  // namespace quillon::record
