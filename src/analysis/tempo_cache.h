// UI thread only.
//
// Tempo results kept across runs in the data folder (Tempo.dat), so a track
// is analysed once. An entry is found by the file's path, size and
// modification time: a file rewritten since is analysed afresh.
//
// Tempo.dat is UTF-8 text, one entry a line, fields separated by tabs:
//   <bpm> <first beat ms> <confidence> <size bytes> <mtime ns> <path>
// with the path last, so that it may hold tabs. Lines that do not parse are
// skipped. The newest kMaxEntries entries are kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis/tempo_detector.h"
#include "platform/env.h"

namespace quillon::analysis {

struct FileStamp {
  std::string path;
  int64_t size_bytes = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of a file on disk now; empty when it cannot be looked at.
std::optional<FileStamp> StampOf(const std::string& path);

class TempoCache {
 public:
  static constexpr size_t kMaxEntries = 20000;
  static constexpr const char* kFileName = "Tempo.dat";

  TempoCache(std::filesystem::path data_dir, platform::Env& env);

  // Reads the file on first use. A file that cannot be read is logged and
  // left alone: nothing is written over it for the rest of the run.
  std::optional<TempoEstimate> Find(const FileStamp& stamp);
  // Adds or replaces the entry and rewrites the file (atomically); a write
  // that fails is logged and the entry kept in memory.
  void Store(const FileStamp& stamp, const TempoEstimate& estimate);

  struct Entry {
    FileStamp stamp;
    TempoEstimate estimate;
  };

 private:
  void Load();

  std::filesystem::path file_;
  platform::Env& env_;
  bool loaded_ = false;
  bool writable_ = true;
  std::vector<Entry> entries_;  // oldest first
};

}  // namespace quillon::analysis
