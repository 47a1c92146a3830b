// Any thread (Schedule); the work itself runs on the pool's own threads.
//
// The decoder threads. A job is one (track, role) pair; running it decodes one
// chunk (a fraction of a millisecond) and puts it back in line while the role
// has more to do, so tracks share the threads and an urgent job (a seek past
// the decoded part) waits for at most one chunk per thread. Jobs hold weak
// references: a track nobody plays any more stops decoding.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/track.h"

namespace quillon::engine {

class DecoderPool {
 public:
  explicit DecoderPool(int threads = 2);
  ~DecoderPool();
  DecoderPool(const DecoderPool&) = delete;
  DecoderPool& operator=(const DecoderPool&) = delete;

  // Queues a job once; an urgent request moves a queued job to the front.
  void Schedule(std::weak_ptr<Track> track, Track::Role role, bool urgent);

  // Called on a decoder thread whenever a track learns its final length or
  // finishes decoding. Set before any track opens.
  void SetOnTrackEvent(std::function<void()> fn) { on_track_event_ = std::move(fn); }
  void TrackEvent() const {
    if (on_track_event_) on_track_event_();
  }

  // Blocks until no job is queued or running (tests and benchmarks).
  void WaitIdle();

  // Drops queued jobs and joins the threads; later Schedule calls do nothing.
  void Stop();

 private:
  struct Job {
    std::weak_ptr<Track> track;
    const Track* key;
    Track::Role role;
  };
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> queue_;
  int running_ = 0;
  bool stopping_ = false;
  std::function<void()> on_track_event_;
  std::vector<std::thread> threads_;
};

}  // namespace quillon::engine
