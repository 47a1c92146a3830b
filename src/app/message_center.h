// UI thread only. Message boxes: each is logged, kept among the last 50 (the
// state's `messages`), and sent to every page, which shows it as a modal box
// titled "Quillon" with one OK button and acknowledges it on OK. A box no
// page has acknowledged yet is also shown by each page that connects, in
// order, so that what was said before any page was there (start-up errors)
// or while none was is not lost.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/state_tree.h"
#include "platform/ui_services.h"

namespace quillon::app {

class MessageCenter : public platform::MessageSink {
 public:
  // Texts kept for the state, and boxes kept waiting for an OK (the newest).
  static constexpr size_t kKept = 50;
  using Broadcast = std::function<void(const nlohmann::json& event)>;

  // Sends {"t":"msgbox","id":n,"text":text,"title":"Quillon"}; ids count up
  // from 1.
  void MsgBox(const std::string& text) override;

  // The boxes no page has acknowledged, oldest first, as the events that
  // show them.
  std::vector<nlohmann::json> Unacknowledged() const;
  // A page's OK on box `id`: no page that connects later shows it. False
  // when no such box waits.
  bool Acknowledge(int64_t id);

  void SetBroadcast(Broadcast broadcast) { broadcast_ = std::move(broadcast); }
  void SetOnChange(std::function<void()> fn) { on_change_ = std::move(fn); }
  // Adds the `messages` section and marks it from the change hook.
  void RegisterState(platform::StateTree& tree);
  nlohmann::json ToJson() const { return texts_; }

 private:
  struct Box {
    int64_t id;
    std::string text;
  };
  static nlohmann::json Event(const Box& box);

  std::deque<std::string> texts_;
  std::deque<Box> unacknowledged_;
  int64_t last_id_ = 0;
  Broadcast broadcast_;
  std::function<void()> on_change_;
};

}  // namespace quillon::app
