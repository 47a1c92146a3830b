#include "media/text_encoding.h"

#include <cstdint>

namespace quillon::media {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when the first
// byte does not begin one (overlong forms, surrogates and values past U+10FFFF
// are invalid). Sets `code_point`.
size_t DecodeUtf8(std::string_view s, uint32_t* code_point) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t b0 = byte(0);
  if (b0 < 0x80) {
    *code_point = b0;
    return 1;
  }
  size_t length;
  uint32_t value;
  uint32_t min_value;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, value = b0 & 0x1F, min_value = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, value = b0 & 0x0F, min_value = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, value = b0 & 0x07, min_value = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < min_value || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code_point = value;
  return length;
}

void AppendLatin1AsUtf8(uint8_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Walks `text`: `valid(sequence, code_point)` for each valid sequence,
// `invalid()` for each byte that begins none.
template <typename Valid, typename Invalid>
void ForEachUtf8(std::string_view text, Valid valid, Invalid invalid) {
  while (!text.empty()) {
    uint32_t code_point = 0;
    size_t length = DecodeUtf8(text, &code_point);
    if (length == 0) {
      invalid();
      text.remove_prefix(1);
    } else {
      valid(text.substr(0, length), code_point);
      text.remove_prefix(length);
    }
  }
}

}  // namespace

std::string Latin1ToUtf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size() * 2);
  for (char c : latin1) AppendLatin1AsUtf8(static_cast<uint8_t>(c), &out);
  return out;
}

std::string Utf8ToLatin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  ForEachUtf8(
      utf8,
      [&](std::string_view, uint32_t code_point) {
        out.push_back(code_point <= 0xFF ? static_cast<char>(code_point) : '?');
      },
      [&] { out.push_back('?'); });
  return out;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachUtf8(
      text, [&](std::string_view sequence, uint32_t) { out.append(sequence); },
      [&] { out += "\xEF\xBF\xBD"; });
  return out;
}

}  // namespace quillon::media
