#include "playlist/list_file.h"

#include <climits>
#include <memory>

#include "platform/log.h"

namespace quillon::playlist {
namespace fs = std::filesystem;
namespace {

// The value of a PLS entry line ("File1=/music/a.mp3"), if `line` is one.
std::optional<std::string_view> PlsFileValue(std::string_view line) {
  constexpr std::string_view kKey = "file";
  if (line.size() <= kKey.size()) return std::nullopt;
  for (size_t i = 0; i < kKey.size(); ++i) {
    if ((line[i] | 0x20) != kKey[i]) return std::nullopt;
  }
  size_t i = kKey.size();
  size_t digits_start = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == digits_start || i >= line.size() || line[i] != '=') return std::nullopt;
  return line.substr(i + 1);
}

std::optional<std::string> ExistingPath(std::string_view text, const fs::path& list_dir,
                                        platform::Env& env) {
  if (text.empty() || text.size() > PATH_MAX) return std::nullopt;
  std::string path =
      LexicalPath(text[0] == '/' ? std::string(text) : (list_dir / text).string());
  if (!esTAelarchivo(path, env)) return std::nullopt;
  return path;
}

}  // namespace

bool esTAelarchivo(std::string_view DName, platform::Env& env) {
  std::string name = LastPathPart(DName);
  return !name.empty() && name[0] != '.' && env.IsRegularFile(std::string(DName));
}

std::string LexicalPath(std::string_view path) {
  const bool full = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (full) continue;  // "/.." is "/"
    }
    parts.push_back(part);
  }
  std::string out;
  if (full) out.push_back('/');
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  if (out.empty()) return ".";
  // What ends in "/", "/." or "/.." names a folder: it keeps saying so.
  std::string_view last = path.substr(path.rfind('/') + 1);
  if (path.find('/') != std::string_view::npos && (last.empty() || last == "." || last == "..") &&
      out != "/") {
    out += '/';
  }
  return out;
}

std::string LastPathPart(std::string_view text) {
  size_t slash = text.rfind('/');
  return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

std::vector<std::string> SplitListLines(std::string_view contents) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < contents.size()) {
    size_t end = contents.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = contents.size();
    std::string_view line = contents.substr(start, end - start);
    size_t last = line.find_last_not_of(' ');
    lines.emplace_back(last == std::string_view::npos ? std::string_view()
                                                      : line.substr(0, last + 1));
    start = end + 1;
    if (end < contents.size() && contents[end] == '\r' && start < contents.size() &&
        contents[start] == '\n') {
      ++start;
    }
  }
  return lines;
}

std::optional<std::string> ListLineToPath(std::string_view line, const fs::path& list_dir,
                                          platform::Env& env) {
  if (line.empty() || line[0] == '#') return std::nullopt;
  if (auto path = ExistingPath(line, list_dir, env)) return path;
  if (auto value = PlsFileValue(line)) return ExistingPath(*value, list_dir, env);
  return std::nullopt;
}

bool ForEachListLine(const std::string& list_path, platform::Env& env,
                     const std::function<bool(std::string_view line)>& line, size_t* long_lines,
                     std::string* error) {
  std::string open_error;
  std::unique_ptr<platform::OpenedFile> file =
      env.OpenFile(list_path, platform::Env::OpenMode::kRead, &open_error);
  if (!file) {
    if (error) *error = open_error;
    return false;
  }
  constexpr size_t kChunk = 64 * 1024;
  std::string chunk(kChunk, '\0');
  std::string current;
  current.reserve(kMaxListLineBytes);
  bool too_long = false;
  bool after_cr = false;
  size_t skipped = 0;
  // Ends the line being read; false when the reader is told to stop.
  const auto end_line = [&] {
    bool go_on = true;
    if (too_long) {
      ++skipped;
    } else {
      size_t last = current.find_last_not_of(' ');
      go_on = line(last == std::string::npos ? std::string_view()
                                             : std::string_view(current).substr(0, last + 1));
    }
    current.clear();
    too_long = false;
    return go_on;
  };
  int64_t offset = 0;
  bool stopped = false;
  while (!stopped) {
    std::string read_error;
    int64_t got = file->ReadAt(offset, kChunk, chunk.data(), &read_error);
    if (got < 0) {
      if (error) *error = read_error;
      if (long_lines) *long_lines = skipped;
      return false;
    }
    if (got == 0) break;
    offset += got;
    for (int64_t i = 0; i < got && !stopped; ++i) {
      const char c = chunk[static_cast<size_t>(i)];
      if (after_cr) {
        after_cr = false;
        if (c == '\n') continue;  // the LF of CR LF
      }
      if (c == '\r' || c == '\n') {
        after_cr = c == '\r';
        stopped = !end_line();
      } else if (!too_long) {
        if (current.size() >= kMaxListLineBytes) {
          too_long = true;
          current.clear();
        } else {
          current.push_back(c);
        }
      }
    }
  }
  if (!stopped && (!current.empty() || too_long)) end_line();
  if (long_lines) *long_lines = skipped;
  return true;
}

std::optional<std::string> FullPathOfLine(std::string_view line) {
  if (line.empty() || line.size() > PATH_MAX) return std::nullopt;
  if (line[0] == '/') return LexicalPath(line);
  if (auto value = PlsFileValue(line); value && !value->empty() && (*value)[0] == '/') {
    return LexicalPath(*value);
  }
  return std::nullopt;
}

bool ReadListFileEntries(const std::string& list_path, std::vector<std::string>* paths,
                         std::string* error, platform::Env& env) {
  std::error_code ec;
  const fs::path list_dir = fs::absolute(fs::path(list_path), ec).parent_path();
  paths->clear();
  size_t long_lines = 0;
  const bool read = ForEachListLine(
      list_path, env,
      [&](std::string_view line) {
        if (auto path = ListLineToPath(line, list_dir, env)) paths->push_back(std::move(*path));
        return true;
      },
      &long_lines, error);
  if (long_lines > 0) {
    platform::LogWarning(list_path + ": " + std::to_string(long_lines) +
                         " lines longer than " + std::to_string(kMaxListLineBytes) +
                         " bytes skipped");
  }
  return read;
}

std::vector<std::string> ListFileEntries(std::string_view contents, const std::string& list_path,
                                         platform::Env& env) {
  std::error_code ec;
  fs::path list_dir = fs::absolute(fs::path(list_path), ec).parent_path();
  std::vector<std::string> paths;
  for (const std::string& line : SplitListLines(contents)) {
    if (auto path = ListLineToPath(line, list_dir, env)) paths.push_back(std::move(*path));
  }
  return paths;
}

std::string FormatListFile(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& path : paths) {
    if (path.find_first_of("\r\n") != std::string::npos) continue;
    out += path;
    out += "\r\n";
  }
  return out;
}

}  // namespace quillon::playlist
