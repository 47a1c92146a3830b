// UI thread only. The native window: the page shown in a window of its own.
// The program is its server; the window is only a view, so it is started and
// left to itself (the program never waits for it).
#pragma once

#include <filesystem>
#include <string>

namespace quillon::chrome {

// Opens `url` in an app window of the browser when there is one (760 x 450,
// with its own profile in `profile_dir`), else with the desktop's choice.
// Without a display it only logs where the page is.
void OpenWindow(const std::string& url, const std::filesystem::path& profile_dir);

}  // namespace quillon::chrome
