#include "platform/log.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace quillon::platform {
namespace {

std::atomic<LogLevel> g_level{LogLevel::kInfo};
std::mutex g_mutex;

// The length of the valid UTF-8 sequence at the start of `s` that encodes a
// printable character (not a C1 control), or 0.
size_t PrintableUtf8Length(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  size_t n = 0;
  uint32_t cp = 0;
  if (b(0) >= 0xC2 && b(0) <= 0xDF) {
    n = 2;
    cp = b(0) & 0x1F;
  } else if (b(0) >= 0xE0 && b(0) <= 0xEF) {
    n = 3;
    cp = b(0) & 0x0F;
  } else if (b(0) >= 0xF0 && b(0) <= 0xF4) {
    n = 4;
    cp = b(0) & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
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
