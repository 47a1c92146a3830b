// Any thread. Numbers stored as text (settings, INI values) and shown as
// text (playing times).
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::platform {

// The value of a text that is a whole decimal number and nothing else (an
// optional "-" sign, digits); nullopt for anything else, an empty text or a
// number outside 64 bits included.
inline std::optional<int64_t> ParseWholeNumber(std::string_view text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "07" for 7, "12" for 12, "130" for 130: a leading "0" below 10.
inline std::string TwoDigits(int64_t n) { return (n > 9 ? "" : "0") + std::to_string(n); }

// minutes:seconds of `seconds`, each through TwoDigits ("01:05", "125:09").
inline std::string MinutesSeconds(int64_t seconds) {
  return TwoDigits(seconds / 60) + ":" + TwoDigits(seconds % 60);
}

}  // namespace quillon::platform
