// UI thread only. The native window: the page shown in a window of its own.
// The program is its server; the window is only a view. When the window is
// the browser's app window, the browser process we start is the window, and
// its end is the window closing: the owner's `on_closed` runs then.
#pragma once

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/child_process.h"

namespace quillon::chrome {

class NativeWindow {
 public:
  // `on_closed` runs on `io`'s thread when the app window's browser ends.
  NativeWindow(boost::asio::io_context& io, std::function<void()> on_closed)
      : io_(io), on_closed_(std::move(on_closed)) {}

  // Opens `url` in an app window of the browser when there is one (760 x 450,
  // with its own profile in `profile_dir`; QUILLON_BROWSER names another
  // browser of the same kind), else with the desktop's choice, which is not
  // watched. Without a display it only logs where the page is.
  // `second_instance`: another run of the program holds `profile_dir`, so
  // this one takes a profile of its own beside it.
  void Open(const std::string& url, const std::filesystem::path& profile_dir, bool second_instance);
  // Shutdown's part: a second instance's own profile goes with it.
  void Unload();

 private:
  boost::asio::io_context& io_;
  std::function<void()> on_closed_;
  // The browser showing the page in its app window.
  std::unique_ptr<platform::ChildProcess> process_;
  std::filesystem::path own_profile_;
};

}  // namespace quillon::chrome
