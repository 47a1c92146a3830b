#include "chrome/native_window.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/log.h"

extern char** environ;

namespace quillon::chrome {
namespace {

// Starts a program without a shell and without waiting for it.
bool Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  // Reap it in the background so it never lingers as a zombie.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

}  // namespace

void OpenWindow(const std::string& url, const std::filesystem::path& profile_dir) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    platform::LogInfo("no display: open " + url + " in a browser");
    return;
  }
  // An app window of the browser when there is one, else the desktop's choice.
  const std::string profile = profile_dir.string();
  for (const char* browser : {"chromium", "chromium-browser", "google-chrome"}) {
    if (Spawn({browser, "--app=" + url, "--user-data-dir=" + profile, "--window-size=760,450",
               "--no-first-run"})) {
      return;
    }
  }
  if (!Spawn({"xdg-open", url})) platform::LogWarning("could not open a window for " + url);
}

}  // namespace quillon::chrome
