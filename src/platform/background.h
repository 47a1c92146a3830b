// The worker thread and the count of background operations.
//
// Background (UI thread only, except where noted) runs long jobs (folder
// walks, large list files, drive searches) on one worker thread. A job gets a
// `post` function that hands a batch back to the UI thread, where it runs in
// order; the job's `done` completion runs on the UI thread after every batch
// it posted. `busy()` counts jobs started and not yet done (the state tree's
// app.busy); under the manual clock the automation API waits for it to reach
// zero before it answers. An exception that escapes a job, a batch or a
// completion is logged and goes no further (a job that throws still counts as
// done).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

namespace quillon::platform {

class Background {
 public:
  using UiTask = std::function<void()>;
  // Posts a task to the UI thread; any thread.
  using Post = std::function<void(UiTask)>;
  // Runs on the worker thread. `cancelled` turns true when the program is
  // shutting down; a job checks it between batches.
  using Job = std::function<void(const Post& post, const std::atomic<bool>& cancelled)>;

  explicit Background(boost::asio::io_context& ui);
  ~Background();

  // Starts a job; `done` runs on the UI thread once the job and all its posted
  // batches have run.
  void Start(Job job, UiTask done = nullptr);

  int busy() const { return busy_; }
  // Runs `fn` on the UI thread as soon as busy() is 0 (at once if it is).
  void WhenIdle(UiTask fn);
  // Called whenever busy() changes.
  void SetOnBusyChanged(std::function<void()> fn) { on_busy_changed_ = std::move(fn); }

  // Stops the worker: running jobs see `cancelled`, queued ones are dropped.
  void Stop();

 private:
  void Run();
  void Finished();

  boost::asio::io_context& ui_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::atomic<bool> cancelled_{false};
  bool stopping_ = false;
  std::thread thread_;
  int busy_ = 0;  // UI thread only
  std::vector<UiTask> idle_waiters_;
  std::function<void()> on_busy_changed_;
};

}  // namespace quillon::platform
