#include "engine/stretch_pipe.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "engine/output_device.h"

namespace quillon::engine {
namespace {

// How long the worker sleeps when nobody wakes it: a safety net only.
constexpr long kIdleWaitNs = 5'000'000;

// The start delay depends on the tempo: the longest over the range, since
// counting too little of it would leave the voice waiting for output it
// never fed.
int LongestStartDelay(TimeStretcher& stretcher) {
  int delay = 0;
  for (double tempo : {TimeStretcher::kMinTempo, 1.0, TimeStretcher::kMaxTempo}) {
    stretcher.Reset(tempo);
    delay = std::max(delay, stretcher.StartDelay());
  }
  stretcher.Reset(1.0);
  return delay;
}

}  // namespace

StretchPipe::StretchPipe(std::unique_ptr<TimeStretcher> stretcher)
    : stretcher_(std::move(stretcher)),
      start_pad_(stretcher_->StartPad()),
      start_delay_(LongestStartDelay(*stretcher_)),
      in_(kInputChunks),
      out_(kOutputChunks) {}

StretchPipe::~StretchPipe() = default;

bool StretchPipe::Restart(double tempo) {
  const int lead_in_chunks = (start_pad_ + kChunkFrames - 1) / kChunkFrames;
  if (static_cast<int>(in_.Capacity() - in_.Size()) < lead_in_chunks + 1) return false;
  SetTempo(tempo);
  InChunk marker;
  marker.generation = ++generation_;
  marker.restart = true;
  marker.tempo = static_cast<float>(tempo_.load(std::memory_order_relaxed));
  marker.frames = 0;
  latest_generation_.store(generation_, std::memory_order_release);
  in_.TryPush(marker);
  fed_ = read_ = 0;
  return true;
}

void StretchPipe::SetTempo(double tempo) {
  tempo_.store(std::clamp(tempo, TimeStretcher::kMinTempo, TimeStretcher::kMaxTempo),
               std::memory_order_relaxed);
}

int StretchPipe::QueuedInput() const {
  const uint64_t taken = taken_.load(std::memory_order_acquire);
  const uint64_t frames = taken & ((uint64_t{1} << kTakenBits) - 1);
  const bool of_this = (taken >> kTakenBits) == (generation_ & 0xFFFFFF);
  return static_cast<int>(fed_ - (of_this ? static_cast<int64_t>(frames) : 0));
}

double StretchPipe::Coming(double tempo) {
  const int ready = Ready();
  const int queued = QueuedInput();
  // All taken and nothing out: whatever the estimate, more is needed.
  if (ready == 0 && queued == 0) return 0.0;
  if (read_ == 0 && ready == 0) {
    // Beyond the lead-in, the stretcher holds about as much input again
    // before its first step.
    return static_cast<double>(fed_ - 2 * start_pad_) / tempo - start_delay_;
  }
  return ready + queued / tempo;
}

int StretchPipe::InputRoom() const {
  return static_cast<int>(in_.Capacity() - in_.Size()) * kChunkFrames;
}

void StretchPipe::Feed(const float* left, const float* right, int frames) {
  InChunk chunk;
  chunk.generation = generation_;
  chunk.frames = std::min(frames, kChunkFrames);
  std::copy_n(left, chunk.frames, chunk.left);
  std::copy_n(right, chunk.frames, chunk.right);
  if (in_.TryPush(chunk)) fed_ += chunk.frames;
}

bool StretchPipe::NextChunk() {
  for (;;) {
    if (front_read_ < front_.frames) {
      if (front_.generation == generation_) return true;
      front_read_ = front_.frames;  // an earlier generation's: dropped
    }
    if (!out_.TryPop(front_)) return false;
    front_read_ = 0;
    queued_output_.fetch_sub(front_.frames, std::memory_order_relaxed);
  }
}

int StretchPipe::Ready() {
  if (!NextChunk()) return 0;
  // The worker makes output of one generation after another, so behind a
  // chunk of this one there is nothing older. It counts a chunk after
  // pushing it, so the count may lag (even below 0 for a moment), never
  // run ahead.
  return front_.frames - front_read_ + std::max(0, queued_output_.load(std::memory_order_acquire));
}

int StretchPipe::Read(float* left, float* right, int frames, double* input) {
  int done = 0;
  while (done < frames && NextChunk()) {
    const int n = std::min(frames - done, front_.frames - front_read_);
    if (left) {
      std::copy_n(front_.left + front_read_, n, left + done);
      std::copy_n(front_.right + front_read_, n, right + done);
    }
    *input += n * static_cast<double>(front_.tempo);
    front_read_ += n;
    done += n;
  }
  read_ += done;
  return done;
}

bool StretchPipe::Pump() {
  bool worked = false;
  for (;;) {
    const uint32_t latest = latest_generation_.load(std::memory_order_acquire);
    // Output first: the start delay dropped, then into the ring while it
    // has room. A generation the voice has left behind is dropped whole.
    while (stretcher_->Available() > 0) {
      if (drop_ > 0 || working_generation_ != latest) {
        const int n = working_generation_ != latest ? stretcher_->Available()
                                                    : std::min(drop_, stretcher_->Available());
        stretcher_->Retrieve(nullptr, nullptr, n);
        if (working_generation_ == latest) drop_ -= n;
        worked = true;
        continue;
      }
      if (out_.Size() >= out_.Capacity()) return worked;  // the voice reads first
      made_.generation = working_generation_;
      made_.tempo = static_cast<float>(stretcher_->tempo());
      made_.frames = stretcher_->Retrieve(made_.left, made_.right,
                                          std::min(stretcher_->Available(), kChunkFrames));
      out_.TryPush(made_);
      queued_output_.fetch_add(made_.frames, std::memory_order_release);
      worked = true;
    }
    if (input_read_ >= input_.frames) {
      if (!in_.TryPop(input_)) return worked;
      input_read_ = 0;
      worked = true;
      if (input_.generation != latest) {
        input_read_ = input_.frames;  // dropped
        continue;
      }
      if (input_.restart) {
        stretcher_->Reset(input_.tempo);
        working_generation_ = input_.generation;
        taken_frames_ = 0;
        drop_ = stretcher_->StartDelay();
      }
      taken_frames_ += input_.frames;
      taken_.store((uint64_t{working_generation_ & 0xFFFFFF} << kTakenBits) |
                       static_cast<uint64_t>(taken_frames_),
                   std::memory_order_release);
      continue;
    }
    const double tempo = tempo_.load(std::memory_order_relaxed);
    if (tempo != stretcher_->tempo()) stretcher_->SetTempo(tempo);
    const int n = std::min(stretcher_->InputWanted(), input_.frames - input_read_);
    stretcher_->Process(input_.left + input_read_, input_.right + input_read_, n);
    input_read_ += n;
    worked = true;
  }
}

StretchWorker::StretchWorker() { sem_init(&wake_, 0, 0); }

StretchWorker::~StretchWorker() {
  Stop();
  sem_destroy(&wake_);
}

void StretchWorker::Start(const std::array<StretchPipe*, kMaxPipes>& pipes, ThreadHook hook) {
  Stop();
  pipes_ = pipes;
  hook_ = hook;
  for (StretchPipe* pipe : pipes_) {
    if (pipe) pipe->threaded_ = true;
  }
  quit_.store(false);
  thread_ = std::thread([this] { Run(); });
}

void StretchWorker::Stop() {
  if (!thread_.joinable()) return;
  quit_.store(true);
  sem_post(&wake_);
  thread_.join();
  for (StretchPipe* pipe : pipes_) {
    if (pipe) pipe->threaded_ = false;
  }
  pipes_ = {};
}

void StretchWorker::Wake() {
  int value = 0;
  if (sem_getvalue(&wake_, &value) == 0 && value > 0) return;
  sem_post(&wake_);
}

void StretchWorker::Run() {
  RequestRealtimePriority(-1);
  if (hook_) hook_(true);
  while (!quit_.load(std::memory_order_acquire)) {
    bool worked = true;
    while (worked && !quit_.load(std::memory_order_relaxed)) {
      worked = false;
      for (StretchPipe* pipe : pipes_) {
        if (pipe && pipe->Pump()) worked = true;
      }
    }
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += kIdleWaitNs;
    if (until.tv_nsec >= 1'000'000'000) {
      until.tv_nsec -= 1'000'000'000;
      ++until.tv_sec;
    }
    while (sem_timedwait(&wake_, &until) != 0 && errno == EINTR) {
    }
  }
  if (hook_) hook_(false);
}

}  // namespace quillon::engine
