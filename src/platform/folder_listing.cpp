#include "platform/folder_listing.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/drives.h"
#include "platform/paths.h"

namespace quillon::platform {
namespace fs = std::filesystem;
namespace {

bool WildMatch(const char* p, const char* s) {
  // Iterative glob match with backtracking on the last '*'.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*s) {
    if (*p == '?' || std::tolower(static_cast<unsigned char>(*p)) ==
                         std::tolower(static_cast<unsigned char>(*s))) {
      ++p;
      ++s;
    } else if (*p == '*') {
      star = p++;
      resume = s;
    } else if (star) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0';
}

}  // namespace

bool MatchesPatterns(const std::string& name, const std::string& patterns) {
  if (patterns.empty()) return true;
  std::stringstream ss(patterns);
  std::string pattern;
  while (std::getline(ss, pattern, ';')) {
    while (!pattern.empty() && pattern.front() == ' ') pattern.erase(pattern.begin());
    while (!pattern.empty() && pattern.back() == ' ') pattern.pop_back();
    if (pattern == "*" || pattern == "*.*") return true;
    if (!pattern.empty() && WildMatch(pattern.c_str(), name.c_str())) return true;
  }
  return false;
}

bool ListFolder(const fs::path& dir, const std::string& patterns, std::vector<FolderEntry>* entries,
                std::string* error) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    if (error) *error = "No such folder: " + dir.string();
    return false;
  }
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    if (error) *error = "Cannot read folder " + dir.string() + ": " + ec.message();
    return false;
  }
  std::vector<FolderEntry> folders, files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) {
      folders.push_back({name, it->path().string(), true});
    } else if (it->is_regular_file(type_ec) && MatchesPatterns(name, patterns)) {
      files.push_back({name, it->path().string(), false});
    }
  }
  auto by_name = [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; };
  std::sort(folders.begin(), folders.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
  entries->clear();
  entries->insert(entries->end(), folders.begin(), folders.end());
  entries->insert(entries->end(), files.begin(), files.end());
  return true;
}

std::vector<Place> Places() {
  std::vector<Place> places{{"Home", UserHome().string()}};
  fs::path music = UserMusicDir();
  if (music != UserHome()) places.push_back({"Music", music.string()});
  places.push_back({"/", "/"});
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device, point;
    fields >> device >> point;
    point = UnescapeMountField(point);
    for (const char* prefix : {"/media/", "/run/media/", "/mnt/"}) {
      if (point.rfind(prefix, 0) == 0) {
        places.push_back({fs::path(point).filename().string(), point});
        break;
      }
    }
  }
  return places;
}

}  // namespace quillon::platform
