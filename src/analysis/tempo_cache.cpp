#include "analysis/tempo_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/log.h"

namespace quillon::analysis {
namespace {

std::optional<TempoCache::Entry> ParseLine(const std::string& line);

}  // namespace

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{path, int64_t{st.st_size},
                   int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

TempoCache::TempoCache(std::filesystem::path data_dir, platform::Env& env)
    : file_(std::move(data_dir) / kFileName), env_(env) {}

void TempoCache::Load() {
  loaded_ = true;
  std::string contents;
  std::string error;
  switch (env_.ReadFile(file_, &contents, &error)) {
    case platform::Env::ReadResult::kMissing:
      return;
    case platform::Env::ReadResult::kFailed:
      platform::LogWarning("tempo cache: " + error);
      writable_ = false;
      return;
    case platform::Env::ReadResult::kRead:
      break;
  }
  std::istringstream in(contents);
  std::string line;
  while (std::getline(in, line)) {
    std::optional<Entry> entry = ParseLine(line);
    if (!entry) continue;
    std::erase_if(entries_, [&](const Entry& e) { return e.stamp.path == entry->stamp.path; });
    entries_.push_back(std::move(*entry));
  }
}

std::optional<TempoEstimate> TempoCache::Find(const FileStamp& stamp) {
  if (!loaded_) Load();
  for (const Entry& entry : entries_) {
    if (entry.stamp == stamp) return entry.estimate;
  }
  return std::nullopt;
}

void TempoCache::Store(const FileStamp& stamp, const TempoEstimate& estimate) {
  if (!loaded_) Load();
  // A path with a line break cannot be written as a line.
  if (stamp.path.find_first_of("\r\n") != std::string::npos) return;
  std::erase_if(entries_, [&](const Entry& e) { return e.stamp.path == stamp.path; });
  entries_.push_back({stamp, estimate});
  if (entries_.size() > kMaxEntries) {
    entries_.erase(entries_.begin(), entries_.end() - kMaxEntries);
  }
  if (!writable_) return;
  std::string text;
  char numbers[128];
  for (const Entry& e : entries_) {
    std::snprintf(numbers, sizeof numbers, "%.4f\t%.1f\t%.3f\t%lld\t%lld\t", e.estimate.bpm,
                  e.estimate.first_beat_ms, e.estimate.confidence,
                  static_cast<long long>(e.stamp.size_bytes),
                  static_cast<long long>(e.stamp.mtime_ns));
    text += numbers;
    text += e.stamp.path;
    text += '\n';
  }
  std::string error;
  if (!env_.WriteFileAtomically(file_, text, &error)) {
    platform::LogWarning("tempo cache: " + error);
  }
}

namespace {

std::optional<TempoCache::Entry> ParseLine(const std::string& line) {
  // Five numbers, each ended by a tab, then the path.
  std::array<std::string, 5> fields;
  size_t at = 0;
  for (std::string& field : fields) {
    const size_t tab = line.find('\t', at);
    if (tab == std::string::npos || tab == at) return std::nullopt;
    field = line.substr(at, tab - at);
    at = tab + 1;
  }
  if (at >= line.size()) return std::nullopt;
  char* end = nullptr;
  bool ok = true;
  auto real = [&](const std::string& field) {
    const double value = std::strtod(field.c_str(), &end);
    ok = ok && *end == '\0' && std::isfinite(value);
    return value;
  };
  auto whole = [&](const std::string& field) {
    const long long value = std::strtoll(field.c_str(), &end, 10);
    ok = ok && *end == '\0';
    return static_cast<int64_t>(value);
  };
  TempoCache::Entry entry;
  entry.estimate = {real(fields[0]), real(fields[1]), real(fields[2])};
  entry.stamp = {line.substr(at), whole(fields[3]), whole(fields[4])};
  if (!ok) return std::nullopt;
  return entry;
}

}  // namespace
}  // namespace quillon::analysis
