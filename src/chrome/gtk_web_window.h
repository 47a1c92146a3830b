// The native window on GTK 3 with a WebKitGTK web view. GTK's main loop runs
// on the main thread (Run); the program's UI thread is the io_context. They
// share no state: the Backend calls (made on the UI thread) reach GTK with
// g_idle_add, and what the window tells reaches the UI thread with
// asio::post. Create, SetListener and Run are for the main thread; Quit may
// be called from any thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chrome/native_window.h"

namespace quillon::chrome {

class GtkWebWindow : public NativeWindow::Backend {
 public:
  // nullptr when GTK cannot start (no display).
  static std::unique_ptr<GtkWebWindow> Create(boost::asio::io_context& io);
  ~GtkWebWindow() override;

  void SetListener(NativeWindow::Listener* listener, platform::LifeToken::Watch alive) override {
    listener_ = listener;
    listener_alive_ = std::move(alive);
  }
  void Open(const std::string& url, const WindowGeometry& geometry) override;
  void Minimize() override;
  void BeginMoveDrag() override;
  std::vector<std::pair<std::string, std::string>> Versions() override;

  // Runs GTK's main loop until Quit.
  void Run();
  void Quit();

  struct Widgets;

 private:
  explicit GtkWebWindow(boost::asio::io_context& io);
  // Runs `task` on GTK's thread.
  static void PostToGtk(std::function<void()> task);
  // Runs `task` on the UI thread.
  void PostToUi(std::function<void(NativeWindow::Listener&)> task);

  boost::asio::io_context& io_;
  NativeWindow::Listener* listener_ = nullptr;
  std::optional<platform::LifeToken::Watch> listener_alive_;
  // GTK's thread only.
  std::unique_ptr<Widgets> widgets_;
};

}  // namespace quillon::chrome
