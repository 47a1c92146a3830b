#include "record/recorder.h"

#include <atomic>
#include <filesystem>

#include "engine/audio_engine.h"
#include "platform/background.h"
#include "record/encoder.h"

namespace quillon::record {

// What the writer reports about one recording; the UI thread reads it.
struct Recorder::Progress {
  std::atomic<int64_t> bytes{0};
  std::atomic<int64_t> blocks{0};
  std::atomic<bool> failed{false};
  std::string error;  // set before `failed`, read after it
  std::string path;
  bool reported = false;  // UI thread: the error went to on_error_

  // The writer closes the file (or gives up on it) and says so here.
  std::mutex mutex;
  std::condition_variable closed_cv;
  bool closed = false;

  void Close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    closed_cv.notify_all();
  }
  void WaitClosed() {
    std::unique_lock lock(mutex);
    closed_cv.wait(lock, [this] { return closed; });
  }
};

Recorder::Recorder(engine::AudioEngine& engine, platform::Background* background,
                   platform::Env& env)
    : engine_(engine),
      tap_(engine.tap()),
      background_(background),
      env_(env),
      open_encoder_(OpenEncoder) {
  tap_.SetOnBlock([this] { OnBlock(); });
  writer_ = std::thread([this] { RunWriter(); });
}

Recorder::~Recorder() {
  background_ = nullptr;  // the writer is joined below: no job need wait for it
  Stop();
  tap_.SetOnBlock(nullptr);
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

bool Recorder::Start(const std::string& path, std::string* error) {
  if (recording_) return true;
  error->clear();
  if (path.empty()) return false;
  if (finishing_) {
    *error = "the previous recording is still being finished";
    return false;
  }
  // A FIFO would hold the UI thread until something reads it, a device
  // would take the audio anywhere. The encoders' own opening checks again,
  // without waiting, in case the name changes meanwhile.
  const platform::Env::FileType type = env_.TypeOf(path);
  if (type == platform::Env::FileType::kDirectory || type == platform::Env::FileType::kOther) {
    *error = platform::NotRegularFileText("Cannot create", path);
    return false;
  }
  // Creating the file and setting up an encoder take well under a
  // millisecond or two; the UI thread can afford them, and the caller learns
  // at once whether the recording runs.
  const int rate = tap_.rate();
  std::unique_ptr<Encoder> encoder = open_encoder_(path, rate, error);
  if (!encoder) return false;
  auto progress = std::make_shared<Progress>();
  progress->path = path;
  progress_ = progress;
  path_ = path;
  rate_ = rate;
  frames_taken_ = 0;
  frames_dropped_here_ = 0;
  Enqueue(Job{.kind = Job::Kind::kOpen, .progress = progress, .encoder = std::move(encoder)});
  tap_.Arm();
  recording_ = true;
  return true;
}

void Recorder::Stop() {
  if (!recording_) return;
  recording_ = false;
  tap_.Disarm();
  TakeFromTap(true);
  Enqueue(Job{.kind = Job::Kind::kFinish, .progress = progress_});
  finishing_ = true;
  if (!background_) return;
  // The interactive lane: a finish takes the writer's last blocks and the
  // trailer, milliseconds, and must not wait behind a search or an analysis.
  background_->Start(
      platform::Lane::kInteractive, life_,
      [progress = progress_](const platform::Background::Post&, const std::atomic<bool>&) {
        progress->WaitClosed();
      },
      [this, progress = progress_] { Finished(progress); });
}

void Recorder::WaitUntilWritten() {
  {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [this] { return queue_.empty() && !writer_busy_; });
  }
  if (progress_) Finished(progress_);
}

void Recorder::Finished(const std::shared_ptr<Progress>& progress) {
  // A finish already ended by WaitUntilWritten, or one of an older take.
  if (!finishing_ || progress != progress_) return;
  finishing_ = false;
  Report(*progress);
  if (on_progress_) on_progress_();
}

void Recorder::Report(Progress& progress) {
  if (progress.reported || !progress.failed.load(std::memory_order_acquire)) return;
  progress.reported = true;
  if (on_error_) on_error_(progress.error);
}

double Recorder::seconds() const {
  return rate_ > 0 ? static_cast<double>(frames_taken_) / rate_ : 0.0;
}

int64_t Recorder::bytes() const { return progress_ ? progress_->bytes.load() : 0; }

int64_t Recorder::blocks_written() const { return progress_ ? progress_->blocks.load() : 0; }

int64_t Recorder::dropped_frames() const {
  return (progress_ ? tap_.dropped_frames() : 0) + frames_dropped_here_;
}

nlohmann::json Recorder::StateJson() const {
  return {{"recording", recording_},
          {"finishing", finishing_},
          {"source", kSourceName},
          {"file", path_},
          {"seconds", static_cast<int64_t>(seconds())},
          {"bytes", bytes()},
          {"dropped", dropped_frames()}};
}

void Recorder::OnBlock() {
  if (!recording_) return;
  TakeFromTap(false);
  CheckWriter();
  if (on_progress_) on_progress_();
}

// Moves every whole block waiting in the tap (and, with `remainder`, the
// part block after it) into the writer's queue.
void Recorder::TakeFromTap(bool remainder) {
  for (;;) {
    std::vector<int16_t> block;
    {
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        block = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    size_t frames = 0;
    if (tap_.TakeBlock(&block)) {
      frames = block.size() / 2;
    } else if (remainder) {
      frames = tap_.TakeRemainder(&block);
      remainder = false;
      if (frames == 0) return;
    } else {
      return;
    }
    frames_taken_ += static_cast<int64_t>(frames);
    Enqueue(Job{.kind = Job::Kind::kBlock, .progress = progress_, .samples = std::move(block)});
  }
}

void Recorder::Enqueue(Job job) {
  {
    std::unique_lock lock(mutex_);
    if (job.kind == Job::Kind::kBlock) {
      if (queued_blocks_ >= kMaxQueuedBlocks &&
          engine_.device_kind() == engine::DeviceKind::kManual) {
        written_.wait(lock, [this] { return queued_blocks_ < kMaxQueuedBlocks; });
      }
      if (queued_blocks_ >= kMaxQueuedBlocks) {
        frames_dropped_here_ += static_cast<int64_t>(job.samples.size() / 2);
        spare_.push_back(std::move(job.samples));
        return;
      }
      ++queued_blocks_;
    }
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void Recorder::CheckWriter() {
  if (!progress_ || !progress_->failed.load(std::memory_order_acquire)) return;
  Stop();
  Report(*progress_);
}

void Recorder::RunWriter() {
  std::unique_ptr<Encoder> encoder;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
    if (queue_.empty()) return;  // quit, and nothing left to write
    Job job = std::move(queue_.front());
    queue_.pop_front();
    if (job.kind == Job::Kind::kBlock) --queued_blocks_;
    writer_busy_ = true;
    lock.unlock();

    Progress& progress = *job.progress;
    std::string error;
    bool ok = true;
    switch (job.kind) {
      case Job::Kind::kOpen:
        encoder = std::move(job.encoder);
        break;
      case Job::Kind::kBlock:
        if (encoder && !progress.failed) {
          ok = encoder->Write(job.samples.data(), static_cast<int64_t>(job.samples.size() / 2),
                              &error);
          if (ok) progress.blocks.fetch_add(1);
        }
        break;
      case Job::Kind::kFinish:
        // A file whose writing failed is still closed properly: it plays up
        // to its last good block.
        if (encoder) ok = encoder->Finish(&error) || progress.failed;
        encoder.reset();
        break;
    }
    if (!ok && !progress.failed) {
      progress.error = error;
      progress.failed.store(true, std::memory_order_release);
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(progress.path, ec);
    if (!ec) progress.bytes.store(static_cast<int64_t>(size));

    if (job.kind == Job::Kind::kFinish) progress.Close();

    lock.lock();
    writer_busy_ = false;
    if (job.kind == Job::Kind::kBlock) spare_.push_back(std::move(job.samples));
    written_.notify_all();
  }
}

}  // namespace quillon::record
