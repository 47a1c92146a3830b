// Any thread. Numbers stored as text (settings, INI values).
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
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

}  // namespace quillon::platform
