// UI thread only. The window's own operations (surface::ShellActions): which
// panel is in front, help and About, minimise and exit. What the page must do
// (minimise its window, open the help, show About) goes to every page as an
// event.
#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>
#include <nlohmann/json.hpp>

#include "surface/shell_actions.h"

namespace quillon::app {

class Shell : public surface::ShellActions {
 public:
  using Broadcast = std::function<void(const nlohmann::json& event)>;

  // `exit` runs the shutdown sequence; Exit posts it, so that the command's
  // own handler answers first.
  Shell(boost::asio::io_context& io, std::function<void()> exit)
      : io_(io), exit_(std::move(exit)) {}

  void Minimize() override;
  void Exit() override;
  void OpenHelp() override;
  void ShowAbout() override;
  void ShowPanel(int panel) override;

  // The panel in front, 1..7 (the playlists, 5, at start).
  int panel_front() const { return panel_front_; }

  void SetBroadcast(Broadcast broadcast) { broadcast_ = std::move(broadcast); }
  // Called when the panel in front changed.
  void SetOnPanelsChanged(std::function<void()> fn) { on_panels_changed_ = std::move(fn); }

 private:
  void SendEvent(const nlohmann::json& event) {
    if (broadcast_) broadcast_(event);
  }

  boost::asio::io_context& io_;
  std::function<void()> exit_;
  Broadcast broadcast_;
  std::function<void()> on_panels_changed_;
  int panel_front_ = 5;
};

}  // namespace quillon::app
