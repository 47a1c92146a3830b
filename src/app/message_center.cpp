#include "app/message_center.h"

#include "platform/log.h"

namespace quillon::app {

void MessageCenter::MsgBox(const std::string& text) {
  platform::LogWarning("message box: " + text);
  texts_.push_back(text);
  if (texts_.size() > kKept) texts_.pop_front();
  if (broadcast_) broadcast_({{"t", "msgbox"}, {"text", text}, {"title", "Quillon"}});
  if (on_change_) on_change_();
}

}  // namespace quillon::app
