#include "media/text_encoding.h"

#include <gtest/gtest.h>

namespace quillon::media {
namespace {

TEST(TextEncoding, Conversions) {
  struct Case {
    std::string utf8, latin1;
  };
  const Case round_trips[] = {
      {"", ""}, {"abc", "abc"}, {"Caf\xC3\xA9", "Caf\xE9"}, {"\xC3\xBF\xC2\x80", "\xFF\x80"}};
  for (const Case& c : round_trips) {
    EXPECT_EQ(Latin1ToUtf8(c.latin1), c.utf8);
    EXPECT_EQ(Utf8ToLatin1(c.utf8), c.latin1);
  }
  const Case to_latin1[] = {
      {"\xE2\x82\xAC", "?"},        // beyond U+00FF
      {"\xF0\x9F\x8E\xB5x", "?x"},  // four-byte character
      {"a\xFFz", "a?z"},            // stray byte
      {"\xC0\xAF", "??"},           // overlong form
      {"\xED\xA0\x80", "???"},      // surrogate
      {"\xE2\x82", "??"},           // cut sequence
  };
  for (const Case& c : to_latin1) EXPECT_EQ(Utf8ToLatin1(c.utf8), c.latin1) << c.utf8;
}

TEST(TextEncoding, ValidUtf8ReplacesOnlyBadBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"Caf\xE9.mp3", "Caf\xEF\xBF\xBD.mp3"},
      {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ValidUtf8(in), out) << in;
}

}  // namespace
}  // namespace quillon::media
