// Any thread (pure functions). Conversions between the program's text, which
// is UTF-8, and the single-byte ISO-8859-1 text of ID3v1 tag fields.
#pragma once

#include <string>
#include <string_view>

namespace quillon::media {

// Every byte is one ISO-8859-1 character; the result is valid UTF-8.
std::string Latin1ToUtf8(std::string_view latin1);

// Characters beyond U+00FF, and bytes that are not valid UTF-8, become '?'.
std::string Utf8ToLatin1(std::string_view utf8);

// `text` unchanged when it is valid UTF-8; otherwise every byte that does not
// belong to a valid sequence is replaced by U+FFFD. For showing file names,
// which on this platform are bytes, in places that need UTF-8 (the page).
std::string ValidUtf8(std::string_view text);

}  // namespace quillon::media
