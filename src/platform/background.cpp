#include "platform/background.h"

#include <boost/asio/post.hpp>

#include "platform/event_guard.h"

namespace quillon::platform {

Background::Background(boost::asio::io_context& ui) : ui_(ui), thread_([this] { Run(); }) {}

Background::~Background() { Stop(); }

void Background::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    queue_.clear();
  }
  cancelled_ = true;
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Background::Start(Job job, UiTask done) {
  auto post = [this](UiTask task) {
    boost::asio::post(
        ui_, [task = std::move(task)] { RunGuarded(task, [] { return "background batch"; }); });
  };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;  // shutting down: the job never runs, so it never counts
    queue_.push_back([this, job = std::move(job), done = std::move(done), post] {
      // A job that throws ends there; its completion still runs, so busy()
      // comes back to 0 and nobody waits for it for ever.
      RunGuarded([&] { job(post, cancelled_); }, [] { return "background job"; });
      // Posted after every batch of the job, so it runs after them.
      boost::asio::post(ui_, [this, done] {
        if (done) RunGuarded(done, [] { return "background completion"; });
        Finished();
      });
    });
  }
  ++busy_;
  if (on_busy_changed_) on_busy_changed_();
  cv_.notify_one();
}

void Background::Finished() {
  --busy_;
  if (on_busy_changed_) on_busy_changed_();
  if (busy_ == 0) {
    std::vector<UiTask> waiters;
    waiters.swap(idle_waiters_);
    for (auto& w : waiters) RunGuarded(w, [] { return "idle waiter"; });
  }
}

void Background::WhenIdle(UiTask fn) {
  if (busy_ == 0) {
    fn();
  } else {
    idle_waiters_.push_back(std::move(fn));
  }
}

void Background::Run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace quillon::platform
