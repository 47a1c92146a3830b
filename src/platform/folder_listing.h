// Any thread (reads the file system only). What the page's file browser shows:
// one folder's entries, and the places to start from.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillon::platform {

struct FolderEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
};

struct Place {
  std::string name;
  std::string path;
};

// Lists `dir`: folders first, then regular files whose name matches one of the
// `patterns` ("*.mp3;*.wav"; empty or "*.*" or "*" takes every file), each
// group in alphabetical order; names beginning with "." are hidden and left
// out. Returns false with `error` when `dir` is not a readable folder.
bool ListFolder(const std::filesystem::path& dir, const std::string& patterns,
                std::vector<FolderEntry>* entries, std::string* error);

// True when `name` matches one of the ";"-separated wildcard patterns ("*"
// and "?"), without regard to letter case.
bool MatchesPatterns(const std::string& name, const std::string& patterns);

// The user's home, the Music folder, the root, and every mounted file system
// under /media, /run/media and /mnt.
std::vector<Place> Places();

}  // namespace quillon::platform
