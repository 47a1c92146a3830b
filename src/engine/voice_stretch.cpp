// The key lock's render path of Voice (see voice.h).
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "engine/track.h"
#include "engine/voice.h"

namespace quillon::engine {
namespace {

constexpr float kFadeStep = 1.0f / Voice::kFadeFrames;
constexpr int kChunk = StretchPipe::kChunkFrames;

// Input frames the stretcher may hold beyond what its output stands for.
constexpr int kStretchSlack = 2 * TimeStretcher::kMaxProcessFrames;

// Output frames over which the tempo nudge closes the gap between the sound
// and the playhead.
constexpr double kSteerFrames = 22050.0;
// The least change of the steer: 0.01 %, some 2 frames of drift.
constexpr double kSteerStep = 1e-4;

// Of the output to drop, what switching on asks to have made ahead at a
// time: a long way behind, it is worked off in turns that fit the rings.
constexpr int64_t kDropFeedCap = StretchPipe::kLookaheadFrames;

}  // namespace

void Voice::SetStretcher(std::unique_ptr<StretchPipe> pipe, StretchWorker* worker) {
  stretch_pipe_ = std::move(pipe);
  stretch_ = stretch_pipe_ ? &stretch_pipe_->feed() : nullptr;
  stretch_worker_ = worker;
  if (stretch_ && !stretch_in_.stage_l) {
    const int stage = static_cast<int>(kChunk * 8.0) + 2 * ResamplerKernel::kMaxHalfTaps + 8;
    stretch_in_.stage_l = std::make_unique<float[]>(stage);
    stretch_in_.stage_r = std::make_unique<float[]>(stage);
  }
  // A new stretcher starts from nothing: the playhead carries on, the sound
  // restarts there.
  stretch_feed_ = StretchFeedStage::kCold;
  if (stretch_state_ == StretchState::kStarting) Stretch(StretchEvent::kCancelStart);
  if (!stretch_) {
    stretch_want_ = false;
    Stretch(StretchEvent::kRemoved);
  }
}

void Voice::Stretch(StretchEvent event) {
  // The stretcher's read head, once the stretcher is silent.
  auto release_input = [this] {
    stretch_in_.active = false;
    stretch_in_.track = nullptr;
  };
  switch (event) {
    case StretchEvent::kRestartSilent:
      stretch_state_ = StretchState::kOn;
      stretch_feed_ = StretchFeedStage::kCold;
      stretch_fade_ = 1.0f;
      break;
    case StretchEvent::kOffSilent:
      stretch_state_ = StretchState::kOff;
      stretch_feed_ = StretchFeedStage::kCold;
      stretch_fade_ = 1.0f;
      release_input();
      break;
    case StretchEvent::kBeginStart:
    case StretchEvent::kCancelStart:
      stretch_state_ =
          event == StretchEvent::kBeginStart ? StretchState::kStarting : StretchState::kOff;
      stretch_feed_ = StretchFeedStage::kCold;
      break;
    case StretchEvent::kTakeOver:
      stretch_state_ = StretchState::kOn;
      stretch_feed_ = StretchFeedStage::kFlowing;
      stretch_fade_ = 0.0f;
      break;
    case StretchEvent::kFadeOut:
      stretch_state_ = StretchState::kFadingOut;
      break;
    case StretchEvent::kFadedOut:
      stretch_state_ = StretchState::kOff;
      release_input();
      break;
    case StretchEvent::kRemoved:
      stretch_state_ = StretchState::kOff;
      stretch_feed_ = StretchFeedStage::kCold;
      release_input();
      break;
  }
}

float Voice::StretchFadeStep() const {
  return stretch_state_ == StretchState::kFadingOut ? -kFadeStep : kFadeStep;
}

double Voice::StretchTempo() const {
  return std::clamp(stretch_tempo_, TimeStretcher::kMinTempo, TimeStretcher::kMaxTempo);
}

void Voice::PrepareStretch() {
  if (!stretch_) return;
  const bool audible = env_ > 0.0f && main_.active;
  const bool jump = jump_ || main_.track != track_;
  if (stretch_state_ == StretchState::kOn) {
    if ((stretch_want_ && !jump) || tail_.active) return;
    if (!audible) {
      // Nothing to fade: a jump moves the playhead, and the stretcher starts
      // again there when the voice next sounds.
      if (jump) {
        StartHead(main_, track_, jump_frame_);
        jump_ = false;
      }
      Stretch(stretch_want_ ? StretchEvent::kRestartSilent : StretchEvent::kOffSilent);
      return;
    }
    // Off, or off into a jump (on again after the fade).
    Stretch(StretchEvent::kFadeOut);
    if (jump) {
      StartHead(main_, track_, jump_frame_);
      jump_ = false;
    }
    main_.fade = 0.0f;
    main_.fade_step = kFadeStep;
    return;
  }
  // A jump while sounding is the plain one; the key lock follows it.
  if (!stretch_want_ || stretch_state_ == StretchState::kFadingOut || tail_.active ||
      (jump && audible)) {
    // Starts again later.
    if (stretch_state_ == StretchState::kStarting) Stretch(StretchEvent::kCancelStart);
    return;
  }
  if (audible) {
    // The direct sound plays on until the stretched is there (StartStretch),
    // once main_ has faded in.
    if (main_.fade == 1.0f && stretch_state_ == StretchState::kOff) {
      Stretch(StretchEvent::kBeginStart);
    }
    return;
  }
  Stretch(StretchEvent::kRestartSilent);
}

void Voice::WaitForStretchInput(int frames, double step, int half_taps) const {
  if (stretch_state_ == StretchState::kOff || !main_.track ||
      (env_ == 0.0f && env_target_ == 0.0f)) {
    return;
  }
  const bool primed = stretch_feed_ != StretchFeedStage::kCold;
  const Head& from = primed ? stretch_in_ : main_;
  const int lead_in = primed ? 0 : stretch_->StartPad() + stretch_->StartDelay();
  // This block's share, what the stretcher may hold, and a chunk more.
  const double reach =
      ((lead_in + frames) * TimeStretcher::kMaxTempo + kStretchSlack + kChunk) * step;
  const int64_t first = from.frame - static_cast<int64_t>(std::ceil(lead_in * step)) - half_taps;
  const int64_t last = from.frame + static_cast<int64_t>(std::ceil(reach)) + half_taps;
  if (loop_) {
    from.track->WaitFullyDecoded();
  } else {
    from.track->WaitAvailable(std::max<int64_t>(first, 0), last + 1);
  }
}

bool Voice::PrimeStretch(double step) {
  stretch_->PumpInPlace();  // without a worker: drops what earlier starts left queued
  if (!stretch_->Restart(StretchTempo())) return false;
  const int pad = stretch_->StartPad();
  const double start = static_cast<double>(main_.frame) + main_.frac - pad * step;
  StartHead(stretch_in_, main_.track, static_cast<int64_t>(std::floor(start)));
  stretch_in_.frac = start - std::floor(start);
  for (int fed = 0; fed < pad; fed += kChunk) {
    if (!FeedChunk(std::min(pad - fed, kChunk), step)) return false;
  }
  stretch_feed_ = StretchFeedStage::kPrimed;
  stretch_drift_ = 0.0;
  stretch_steer_ = 0.0;
  return true;
}

bool Voice::FeedChunk(int frames, double step) {
  float* in_l = nullptr;
  float* in_r = nullptr;
  bool ahead = true;
  if (!stretch_->FeedBuffers(&in_l, &in_r) ||
      !RenderHead(stretch_in_, frames, step, in_l, in_r, &ahead)) {
    return false;
  }
  stretch_->CommitFeed(frames);
  Advance(stretch_in_, frames, step);
  return true;
}

bool Voice::FeedStretch(int need, double step) {
  const double tempo = StretchTempo();
  // The steer moves in steps: each new tempo makes the stretcher re-aim its
  // hops, so it is not given a new one every block for a frame's drift.
  const double steer = std::clamp(stretch_drift_ / kSteerFrames, -kMaxSteer, kMaxSteer);
  if (std::abs(steer - stretch_steer_) >= kSteerStep) stretch_steer_ = steer;
  stretch_->SetTempo(tempo * (1.0 + stretch_steer_));
  if (!stretch_->threaded()) {
    while (stretch_->Ready() < need) {
      if (!stretch_->PumpInPlace() && !FeedChunk(kChunk, step)) return false;
    }
    return true;
  }
  const double target = need + StretchPipe::kLookaheadFrames;
  bool decoded = true;
  while (stretch_->Coming(tempo) < target && stretch_->InputRoom() >= kChunk) {
    if (!FeedChunk(kChunk, step)) {
      decoded = false;
      break;
    }
  }
  stretch_worker_->Wake();
  return decoded;
}

void Voice::StartStretch(int frames, double step) {
  const double at = static_cast<double>(main_.frame) + main_.frac;
  if (stretch_feed_ == StretchFeedStage::kCold) {
    if (!PrimeStretch(step)) return;
    stretch_from_ = at;
    stretch_dropped_ = 0.0;
  }
  // The direct sound has played on meanwhile: its stretched twin is dropped
  // as it comes, so that a worker late by more than its rings hold still
  // catches up (it only has to be faster than real time).
  const double played = at - stretch_from_;
  if (played < 0.0) {  // round a loop's end: begin again
    stretch_feed_ = StretchFeedStage::kCold;
    return;
  }
  const double tempo = StretchTempo();
  int64_t drop = 0;  // output frames
  auto drop_ready = [&] {
    drop = std::max<int64_t>(0, std::llround((played / step - stretch_dropped_) / tempo));
    if (drop == 0) return;
    double input = 0.0;
    const int ready = stretch_->Ready();
    drop -=
        stretch_->Read(nullptr, nullptr, static_cast<int>(std::min<int64_t>(drop, ready)), &input);
    stretch_dropped_ += input;
  };
  auto feed = [&] {
    return FeedStretch(static_cast<int>(std::min<int64_t>(drop, kDropFeedCap)) + frames, step);
  };
  // What is there first, so that the input fed stands for what is still to
  // come; then what the feed made (at once, without a worker), and input
  // for what is left, so that the worker never runs dry before the end.
  drop_ready();
  bool decoded = feed();
  drop_ready();
  if (drop > 0) decoded = feed() && decoded;
  // Further behind than the worker is meant to be ahead, with its input
  // there: the key lock the deck asked for is late.
  if (decoded && drop > StretchPipe::kLookaheadFrames) stretch_->CountLate();
  if (!decoded || drop > 0 || stretch_->Ready() < frames) return;
  // The direct sound runs out as the tail; main_ goes on as the playhead,
  // the part of a frame the drop could not place left to the steering.
  stretch_drift_ = played / step - stretch_dropped_;
  Stretch(StretchEvent::kTakeOver);
  std::swap(main_, tail_);
  tail_.fade_step = -kFadeStep;
  StartHead(main_, tail_.track, tail_.frame);
  main_.frac = tail_.frac;
}

int Voice::StretchOut(int frames, double step, float* out_l, float* out_r) {
  if (stretch_feed_ == StretchFeedStage::kCold && !PrimeStretch(step)) return 0;
  const bool decoded = FeedStretch(frames, step);
  // Not started yet: the voice holds its place until it has a block.
  if (stretch_feed_ != StretchFeedStage::kFlowing && stretch_->Ready() < frames) return 0;
  double input = 0.0;
  const int got = stretch_->Read(out_l, out_r, frames, &input);
  stretch_feed_ = StretchFeedStage::kFlowing;
  stretch_drift_ += got * StretchTempo() - input;
  if (got < frames && decoded) stretch_->CountLate();
  return got;
}

void Voice::RenderStretch(int frames, double step, Level env, const GainRamp& gains, float* bus_l,
                          float* bus_r) {
  if (stretch_state_ != StretchState::kOn && stretch_state_ != StretchState::kFadingOut) return;
  // A silent voice holds its place, as the direct head does.
  if (env.value == 0.0f && env_target_ == 0.0f) return;
  float* out_l = scratch_l_.get();
  float* out_r = scratch_r_.get();
  const int got = StretchOut(frames, step, out_l, out_r);
  if (got == 0) {
    // Holding (not decoded yet, or not started): fade in when it comes.
    if (stretch_state_ == StretchState::kOn) stretch_fade_ = 0.0f;
    return;
  }
  std::fill(out_l + got, out_l + frames, 0.0f);  // the worker fell behind
  std::fill(out_r + got, out_r + frames, 0.0f);
  std::array<Level, 2> levels = {{env, {stretch_fade_, StretchFadeStep()}}};
  AddToBus(out_l, out_r, frames, levels, gains, bus_l, bus_r);
  const float fade = levels[1].value;
  stretch_fade_ = fade;
  if (stretch_state_ == StretchState::kOn) Advance(main_, got, step * StretchTempo());
  if (stretch_state_ == StretchState::kFadingOut && fade == 0.0f) Stretch(StretchEvent::kFadedOut);
}

}  // namespace quillon::engine
