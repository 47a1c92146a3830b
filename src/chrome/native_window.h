// UI thread only. The native window: the page shown in a window of its own.
// The program is its server; the window is only a view.
//
// With a Backend (the toolkit's window, see gtk_web_window.h) the window is
// ours: it opens at the size and place it had when the program last ended,
// minimises, moves with the mouse on the drag area, and its closing runs the
// owner's `on_closed`. Without one the page opens in the browser's app window
// (or the desktop's browser): the browser process we start is the window,
// and its end is the window closing.
#pragma once

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/life_token.h"

namespace quillon::chrome {

// A window's place and size on the screen in pixels; x and y are -1 when the
// window manager places it.
struct WindowGeometry {
  int x = -1;
  int y = -1;
  int width = 760;
  int height = 450;
  bool operator==(const WindowGeometry&) const = default;
};

class NativeWindow {
 public:
  // What the window tells: called on the UI thread (a backend living on
  // another thread posts them there).
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void WindowClosed() = 0;
    virtual void WindowMoved(const WindowGeometry& geometry) = 0;
  };

  // The toolkit's window. Its calls may come from the UI thread; it carries
  // them out on its own.
  class Backend {
   public:
    virtual ~Backend() = default;
    // Set once, before Open. A backend on another thread calls `listener`
    // on the UI thread only while `alive` says the window lives.
    virtual void SetListener(Listener* listener, platform::LifeToken::Watch alive) = 0;
    virtual void Open(const std::string& url, const WindowGeometry& geometry) = 0;
    virtual void Minimize() = 0;
    // The window manager moves the window with the mouse until the button
    // that is down is released.
    virtual void BeginMoveDrag() = 0;
    // The toolkit's libraries and their versions, for the system information.
    virtual std::vector<std::pair<std::string, std::string>> Versions() = 0;
  };

  // Where the window's place is remembered (the settings store).
  struct Memory {
    std::function<std::string(const std::string& key)> get;
    std::function<void(const std::string& key, const std::string& value)> save;
  };

  // `on_closed` runs on `io`'s thread when the window is closed.
  NativeWindow(boost::asio::io_context& io, Memory memory, std::function<void()> on_closed);
  ~NativeWindow();

  // Before Open: the window becomes the backend's (it must outlive this).
  void SetBackend(Backend* backend);
  bool has_backend() const { return backend_ != nullptr; }

  // Opens `url`: in the backend's window when there is one; else in an app
  // window of the browser when there is one (760 x 450, with its own profile
  // in `profile_dir`; QUILLON_BROWSER names another browser of the same
  // kind), else with the desktop's choice, which is not watched. Without a
  // display it only logs where the page is. `second_instance`: another run
  // of the program holds `profile_dir`, so this one takes a profile of its
  // own beside it.
  void Open(const std::string& url, const std::filesystem::path& profile_dir, bool second_instance);
  // "IDC_FS_MINIMIZE": false when there is no window of ours to minimise
  // (the page then does what it can).
  bool Minimize();
  // "IDC_FS_drag".
  void StartDrag();
  // Shutdown's part: the window's place is remembered, and a second
  // instance's own browser profile goes with it.
  void Unload();

  std::vector<std::pair<std::string, std::string>> Versions() const;
  const WindowGeometry& geometry() const { return geometry_; }

 private:
  class Events;
  void OpenInBrowser(const std::string& url, const std::filesystem::path& profile_dir,
                     bool second_instance);
  WindowGeometry RememberedGeometry() const;

  boost::asio::io_context& io_;
  Memory memory_;
  std::function<void()> on_closed_;
  Backend* backend_ = nullptr;
  std::unique_ptr<Events> events_;
  // Ends before events_ goes, so a backend's late post finds it gone.
  platform::LifeToken life_;
  WindowGeometry geometry_;
  bool moved_ = false;
  // The browser showing the page in its app window.
  std::unique_ptr<platform::ChildProcess> process_;
  std::filesystem::path own_profile_;
};

}  // namespace quillon::chrome
