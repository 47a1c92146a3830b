#include "chrome/native_window.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/log.h"

namespace quillon::chrome {

void NativeWindow::Open(const std::string& url, const std::filesystem::path& profile_dir,
                        bool second_instance) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    platform::LogInfo("no display: open " + url + " in a browser");
    return;
  }
  // An app window of the browser when there is one, else the desktop's
  // choice. The browser gets a profile of its own, so that the process we
  // start is the window's, and its end is the window closing. A browser
  // started on a profile in use hands its window to the running one and
  // ends at once: a second instance takes a second profile.
  std::filesystem::path profile = profile_dir;
  if (second_instance) {
    profile += "-" + std::to_string(::getpid());
    own_profile_ = profile;
  }
  std::vector<std::string> browsers = {"chromium", "chromium-browser", "google-chrome"};
  // Another browser of the same kind (a test's stand-in, a browser elsewhere).
  if (const char* chosen = std::getenv("QUILLON_BROWSER"); chosen && *chosen) browsers = {chosen};
  for (const std::string& browser : browsers) {
    process_ = platform::ChildProcess::Start(
        io_,
        {browser, "--app=" + url, "--user-data-dir=" + profile.string(), "--window-size=760,450",
         "--no-first-run"},
        [this](int status) {
          platform::LogInfo("the window was closed (status " + std::to_string(status) +
                            "): shutting down");
          if (on_closed_) on_closed_();
        });
    if (process_) return;
  }
  // xdg-open hands the page to the desktop's browser and ends: nothing to watch.
  process_ = platform::ChildProcess::Start(io_, {"xdg-open", url}, nullptr);
  if (!process_) platform::LogWarning("could not open a window for " + url);
}

void NativeWindow::Unload() {
  if (own_profile_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(own_profile_, ignored);
}

}  // namespace quillon::chrome
