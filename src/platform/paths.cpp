#include "platform/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

namespace quillon::platform {
namespace fs = std::filesystem;
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

fs::path XdgDir(const char* var, const char* fallback) {
  std::string v = Env(var);
  if (!v.empty() && fs::path(v).is_absolute()) return v;
  return UserHome() / fallback;
}

fs::path ExecutableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

bool HasPage(const fs::path& root) {
  std::error_code ec;
  return fs::exists(root / "ui" / "index.html", ec);
}

}  // namespace

fs::path UserHome() {
  std::string home = Env("HOME");
  return home.empty() ? fs::path("/") : fs::path(home);
}

fs::path UserMusicDir() {
  fs::path config = XdgDir("XDG_CONFIG_HOME", ".config");
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  fs::path music;
  while (std::getline(in, line)) {
    const std::string key = "XDG_MUSIC_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.rfind("$HOME", 0) == 0) value = UserHome().string() + value.substr(5);
    music = value;
  }
  if (music.empty()) music = UserHome() / "Music";
  std::error_code ec;
  return fs::is_directory(music, ec) ? music : UserHome();
}

Paths Paths::Resolve(const std::string& home, std::string* error) {
  Paths p;
  if (!home.empty()) {
    p.data_dir = fs::absolute(home);
    p.config_dir = p.data_dir;
  } else {
    p.data_dir = XdgDir("XDG_DATA_HOME", ".local/share") / "quillon";
    p.config_dir = XdgDir("XDG_CONFIG_HOME", ".config") / "quillon";
  }
  std::error_code ec;
  fs::create_directories(p.data_dir, ec);
  if (!ec) fs::create_directories(p.config_dir, ec);
  if (ec && error) *error = "Cannot create " + p.data_dir.string() + ": " + ec.message();

  std::vector<fs::path> roots;
  if (std::string env = Env("QUILLON_ASSETS"); !env.empty()) roots.push_back(env);
  fs::path exe_dir = ExecutableDir();
  if (!exe_dir.empty()) roots.push_back(exe_dir.parent_path() / "share" / "quillon");
  roots.push_back(QUILLON_SOURCE_DIR);
  fs::path root = roots.back();
  for (const auto& r : roots) {
    if (HasPage(r)) {
      root = r;
      break;
    }
  }
  p.ui_dir = root / "ui";
  p.assets_dir = root / "assets";
  // Run from its build tree, the program takes the assets the build staged
  // there: those of the source tree plus the generated pad sounds and beep.
  if (root == fs::path(QUILLON_SOURCE_DIR) && fs::is_directory(QUILLON_STAGED_ASSETS_DIR, ec)) {
    p.assets_dir = QUILLON_STAGED_ASSETS_DIR;
  }
  return p;
}

}  // namespace quillon::platform
