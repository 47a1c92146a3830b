// UI thread only. Message boxes: each is logged, kept among the last 50 (the
// state's `messages`), and sent to every page, which shows it as a modal box
// titled "Quillon" with one OK button.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/state_tree.h"

#include "platform/ui_services.h"

namespace quillon::app {

class MessageCenter : public platform::MessageSink {
 public:
  static constexpr size_t kKept = 50;
  using Broadcast = std::function<void(const nlohmann::json& event)>;

  void MsgBox(const std::string& text) override;

  void SetBroadcast(Broadcast broadcast) { broadcast_ = std::move(broadcast); }
  void SetOnChange(std::function<void()> fn) { on_change_ = std::move(fn); }
  // Adds the `messages` section and marks it from the change hook.
  void RegisterState(platform::StateTree& tree);
  nlohmann::json ToJson() const { return texts_; }

 private:
  std::deque<std::string> texts_;
  Broadcast broadcast_;
  std::function<void()> on_change_;
};

}  // namespace quillon::app
