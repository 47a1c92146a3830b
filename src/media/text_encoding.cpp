#include "media/text_encoding.h"

#include <cstdint>

#include "platform/utf8.h"

namespace quillon::media {
namespace {

using platform::DecodeUtf8;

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
