#include "platform/log.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/utf8.h"

namespace quillon::platform {
namespace {

std::atomic<LogLevel> g_level{LogLevel::kInfo};
std::mutex g_mutex;

// The length of the valid UTF-8 sequence at the start of `s` that encodes a
// printable character (not a C1 control), or 0.
size_t PrintableUtf8Length(std::string_view s) {
  uint32_t cp = 0;
  const size_t n = DecodeUtf8(s, &cp);
  return cp < 0xA0 ? 0 : n;
}

}  // namespace

std::string EscapeForLog(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += text[i++];
      continue;
    }
    if (size_t n = c >= 0x80 ? PrintableUtf8Length(text.substr(i)) : 0) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
    ++i;
  }
  return out;
}

void SetLogLevel(LogLevel level) { g_level = level; }

bool ParseLogLevel(std::string_view text, LogLevel* level) {
  static constexpr std::pair<std::string_view, LogLevel> kNames[] = {
      {"debug", LogLevel::kDebug},
      {"info", LogLevel::kInfo},
      {"warning", LogLevel::kWarning},
      {"error", LogLevel::kError},
      {"off", LogLevel::kOff}};
  for (const auto& [name, value] : kNames) {
    if (text == name) {
      *level = value;
      return true;
    }
  }
  return false;
}

void Log(LogLevel level, std::string_view message) {
  if (level < g_level.load() || level == LogLevel::kOff) return;
  static constexpr const char* kTags[] = {"debug", "info", "warning", "error"};
  // Messages carry names from outside (paths, request targets, page
  // messages): no control character reaches the terminal or the log file.
  const std::string text = EscapeForLog(message);
  std::lock_guard<std::mutex> lock(g_mutex);
  std::fprintf(stderr, "quillon [%s] %s\n", kTags[static_cast<int>(level)], text.c_str());
}

}  // namespace quillon::platform
