// UI thread only. What the command line chose for this run.
#pragma once

#include <string>

namespace quillon::app {

struct AppConfig {
  std::string home;               // --home: data and settings folder ("" = XDG folders)
  std::string audio = "default";  // --audio default|null|manual
  bool manual_clock = false;      // --clock manual
  bool open_window = true;        // false with --no-window or --no-browser
};

}  // namespace quillon::app
