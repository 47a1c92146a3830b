// UI thread only. The recording counter: the number in the automatic
// recording's name (Rec_<counter>.mp3), kept in the settings under "Record",
// "FileName" and advanced once per run, at shutdown.
#pragma once

#include <cstdint>
#include <string>

#include "app/settings_store.h"
#include "platform/numbers.h"

namespace quillon::record {

class RecordCounter {
 public:
  explicit RecordCounter(app::SettingsStore& settings) : settings_(settings) {}

  // Writes the stored counter back plus one. An empty or non-numeric counter
  // counts as 0, so it becomes "1".
  void Advance() {
    const std::string value = settings_.GetSetting(kApp, kSection, kKey);
    const int64_t n = platform::ParseWholeNumber(value).value_or(0);
    settings_.SaveSetting(kApp, kSection, kKey, std::to_string(n + 1));
  }

 private:
  static constexpr char kApp[] = "Quillon";
  static constexpr char kSection[] = "Record";
  static constexpr char kKey[] = "FileName";

  app::SettingsStore& settings_;
};

}  // namespace quillon::record
