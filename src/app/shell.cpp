#include "app/shell.h"

#include <boost/asio/post.hpp>

namespace quillon::app {

void Shell::Minimize() { SendEvent({{"t", "minimize"}}); }

void Shell::Exit() {
  // Answer the command's own handler first; the sequence runs right after.
  boost::asio::post(io_, [this] { exit_(); });
}

void Shell::OpenHelp() { SendEvent({{"t", "open"}, {"url", "/help.html"}}); }

void Shell::ShowAbout() { SendEvent({{"t", "about"}}); }

void Shell::ShowPanel(int panel) {
  if (panel < 1 || panel > 7) return;
  panel_front_ = panel;
  if (on_panels_changed_) on_panels_changed_();
}

}  // namespace quillon::app
