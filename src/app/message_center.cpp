#include "app/message_center.h"

#include <algorithm>

#include "platform/log.h"

namespace quillon::app {

nlohmann::json MessageCenter::Event(const Box& box) {
  return {{"t", "msgbox"}, {"id", box.id}, {"text", box.text}, {"title", "Quillon"}};
}

void MessageCenter::MsgBox(const std::string& text) {
  platform::LogWarning("message box: " + text);
  texts_.push_back(text);
  if (texts_.size() > kKept) texts_.pop_front();
  unacknowledged_.push_back({++last_id_, text});
  if (unacknowledged_.size() > kKept) unacknowledged_.pop_front();
  if (broadcast_) broadcast_(Event(unacknowledged_.back()));
  if (on_change_) on_change_();
}

void MessageCenter::RegisterState(platform::StateTree& tree) {
  platform::StateSection section = tree.AddSection("messages", [this] { return ToJson(); });
  SetOnChange([section] { section.MarkDirty(); });
}

std::vector<nlohmann::json> MessageCenter::Unacknowledged() const {
  std::vector<nlohmann::json> events;
  for (const Box& box : unacknowledged_) events.push_back(Event(box));
  return events;
}

bool MessageCenter::Acknowledge(int64_t id) {
  auto it = std::find_if(unacknowledged_.begin(), unacknowledged_.end(),
                         [id](const Box& box) { return box.id == id; });
  if (it == unacknowledged_.end()) return false;
  unacknowledged_.erase(it);
  return true;
}

}  // namespace quillon::app
