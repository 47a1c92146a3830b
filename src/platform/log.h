// Any thread except the audio thread. Plain leveled logging to stderr.
#pragma once

#include <string>
#include <string_view>

namespace quillon::platform {

enum class LogLevel { kDebug = 0, kInfo = 1, kWarning = 2, kError = 3, kOff = 4 };

void SetLogLevel(LogLevel level);
// Parses "debug", "info", "warning", "error", "off"; false for anything else.
bool ParseLogLevel(std::string_view text, LogLevel* level);
// Writes one line; `message` is passed through EscapeForLog first.
void Log(LogLevel level, std::string_view message);

// `text` with every control character (C0, DEL, C1) and every byte that is
// not part of valid UTF-8 written as \xNN; printable text is kept as it is.
std::string EscapeForLog(std::string_view text);

inline void LogInfo(std::string_view m) { Log(LogLevel::kInfo, m); }
inline void LogWarning(std::string_view m) { Log(LogLevel::kWarning, m); }
inline void LogError(std::string_view m) { Log(LogLevel::kError, m); }
inline void LogDebug(std::string_view m) { Log(LogLevel::kDebug, m); }

}  // namespace quillon::platform
