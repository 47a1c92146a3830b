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

void MessageCenter::RegisterState(platform::StateTree& tree) {
  platform::StateSection section = tree.AddSection("messages", [this] { return ToJson(); });
  SetOnChange([section] { section.MarkDirty(); });
}

}  // namespace quillon::app
