#include "engine/decoder_pool.h"

#include <algorithm>

namespace quillon::engine {

DecoderPool::DecoderPool(int threads) {
  for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { Run(); });
}

DecoderPool::~DecoderPool() { Stop(); }

void DecoderPool::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  idle_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void DecoderPool::Schedule(std::weak_ptr<Track> track, Track::Role role, bool urgent) {
  const Track* key = track.lock().get();
  if (!key) return;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    auto it = std::find_if(queue_.begin(), queue_.end(),
                           [&](const Job& job) { return job.key == key && job.role == role; });
    if (it != queue_.end()) {
      if (!urgent) return;
      queue_.erase(it);
    }
    Job job{std::move(track), key, role};
    if (urgent) {
      queue_.push_front(std::move(job));
    } else {
      queue_.push_back(std::move(job));
    }
  }
  wake_.notify_one();
}

void DecoderPool::WaitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return stopping_ || (queue_.empty() && running_ == 0); });
}

void DecoderPool::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    Track::WorkResult result = Track::WorkResult::kDone;
    if (std::shared_ptr<Track> track = job.track.lock()) {
      result = track->Work(job.role);
      // The last reference may go here: a track is freed on this thread,
      // never on the audio thread.
    }
    lock.lock();
    if (result != Track::WorkResult::kDone && !stopping_) {
      if (result == Track::WorkResult::kUrgent) {
        queue_.push_front(std::move(job));
      } else {
        queue_.push_back(std::move(job));
      }
    }
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace quillon::engine
