// UI thread only. Lets a completion that outlives its owner find out that the
// owner is gone: a timer's wait, a post to the io_context, a dialog's answer or
// a worker's batch captures a Watch and checks it before it touches the owner.
//
// The owner holds the LifeToken as a member; its destruction (or End) ends
// every Watch taken from it. watch() may be called on any thread while the
// owner lives (a decoder thread posting a poll), and a Watch may travel to any
// thread, but it is read only on the UI thread, where the owner is destroyed.
#pragma once

#include <memory>

namespace quillon::platform {

class LifeToken {
 public:
  class Watch {
   public:
    // True while the owner lives.
    bool alive() const { return *alive_; }

   private:
    friend class LifeToken;
    explicit Watch(std::shared_ptr<const bool> alive) : alive_(std::move(alive)) {}
    std::shared_ptr<const bool> alive_;
  };

  LifeToken() = default;
  ~LifeToken() { End(); }
  LifeToken(const LifeToken&) = delete;
  LifeToken& operator=(const LifeToken&) = delete;

  Watch watch() const { return Watch(alive_); }
  // Ends the owner's life before its members go, for a destructor that must
  // turn its completions away before it tears anything down.
  void End() { *alive_ = false; }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillon::platform
