// The key lock's render path of Voice (see voice.h).
#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/track.h"
#include "engine/voice.h"

namespace quillon::engine {
namespace {

constexpr float kFadeStep = 1.0f / Voice::kFadeFrames;

// Input frames the stretcher may take beyond one block's share.
constexpr int kStretchSlack = 2 * TimeStretcher::kMaxProcessFrames;

// The most input one step early may take: a block's share at the fastest
// tempo, and the slack.
int EarlyStepInput(int frames) {
  return static_cast<int>(frames * TimeStretcher::kMaxTempo) + kStretchSlack;
}

}  // namespace

void Voice::SetStretcher(std::unique_ptr<TimeStretcher> stretcher, StretchSchedule* schedule) {
  stretcher_ = std::move(stretcher);
  stretch_schedule_ = schedule;
  if (stretcher_ && !stretch_in_.stage_l) {
    const int stage = static_cast<int>(TimeStretcher::kMaxProcessFrames * 8.0) +
                      2 * ResamplerKernel::kMaxHalfTaps + 8;
    stretch_in_.stage_l = std::make_unique<float[]>(stage);
    stretch_in_.stage_r = std::make_unique<float[]>(stage);
    stretch_scratch_l_ = std::make_unique<float[]>(TimeStretcher::kMaxProcessFrames);
    stretch_scratch_r_ = std::make_unique<float[]>(TimeStretcher::kMaxProcessFrames);
  }
  // A new stretcher starts from nothing: the playhead carries on, the sound
  // restarts there.
  stretch_primed_ = false;
  if (!stretcher_) {
    stretch_want_ = stretched_ = stretch_sounding_ = false;
    stretch_in_.active = false;
    stretch_in_.track = nullptr;
  }
}

void Voice::PrepareStretch() {
  if (!stretcher_) return;
  const bool audible = env_ > 0.0f && main_.active;
  const bool stretch_fading = stretch_sounding_ && stretch_fade_step_ < 0.0f;
  if (stretched_) {
    const bool jump = jump_ || main_.track != track_;
    if ((stretch_want_ && !jump) || tail_.active) return;
    if (!audible) {
      // Nothing to fade: a jump moves the playhead, and the stretcher starts
      // again there when the voice next sounds.
      if (jump) {
        StartHead(main_, track_, jump_frame_);
        jump_ = false;
      }
      stretch_primed_ = false;
      stretch_fade_ = 1.0f;
      stretch_fade_step_ = 0.0f;
      if (!stretch_want_) {
        stretched_ = stretch_sounding_ = false;
        stretch_in_.active = false;
        stretch_in_.track = nullptr;
      }
      return;
    }
    // Off, or off into a jump (on again after the fade).
    stretched_ = false;
    stretch_fade_step_ = -kFadeStep;
    if (jump) {
      StartHead(main_, track_, jump_frame_);
      jump_ = false;
    }
    main_.fade = 0.0f;
    main_.fade_step = kFadeStep;
    return;
  }
  if (!stretch_want_ || stretch_fading || tail_.active) return;
  // A jump while sounding is the plain one; the key lock follows it.
  if ((jump_ || main_.track != track_) && audible) return;
  stretched_ = true;
  stretch_sounding_ = true;
  stretch_primed_ = false;
  if (audible && main_.fade == 1.0f) {
    // The direct sound runs out as the tail; main_ goes on as the playhead.
    std::swap(main_, tail_);
    tail_.fade_step = -kFadeStep;
    StartHead(main_, tail_.track, tail_.frame);
    main_.frac = tail_.frac;
    stretch_fade_ = 0.0f;
    stretch_fade_step_ = kFadeStep;
  } else if (audible) {
    stretched_ = stretch_sounding_ = false;  // main_ still fading in: next block
  } else {
    stretch_fade_ = 1.0f;
    stretch_fade_step_ = 0.0f;
  }
}

void Voice::WaitForStretchInput(int frames, double step, int half_taps) const {
  if (!stretch_sounding_ || !main_.track || (env_ == 0.0f && env_target_ == 0.0f)) return;
  const Head& from = stretch_primed_ ? stretch_in_ : main_;
  const int lead_in = stretch_primed_ ? 0 : stretcher_->StartPad() + stretcher_->StartDelay();
  // This block's share, and the input of a step taken early after it.
  const double reach =
      ((lead_in + frames) * TimeStretcher::kMaxTempo + kStretchSlack + EarlyStepInput(frames)) *
      step;
  const int64_t first = from.frame - static_cast<int64_t>(std::ceil(lead_in * step)) - half_taps;
  const int64_t last = from.frame + static_cast<int64_t>(std::ceil(reach)) + half_taps;
  if (loop_) {
    from.track->WaitFullyDecoded();
  } else {
    from.track->WaitAvailable(std::max<int64_t>(first, 0), last + 1);
  }
}

// Starts the stretcher at the playhead: the audio before it as lead-in, and
// the output that precedes it dropped.
bool Voice::PrimeStretch(double step) {
  stretcher_->Reset(stretch_tempo_);
  const int pad = stretcher_->StartPad();
  const double start = static_cast<double>(main_.frame) + main_.frac - pad * step;
  StartHead(stretch_in_, main_.track, static_cast<int64_t>(std::floor(start)));
  stretch_in_.frac = start - std::floor(start);
  float* in_l = stretch_scratch_l_.get();
  float* in_r = stretch_scratch_r_.get();
  bool ahead = true;  // the stretcher's own lead-in covers a short input
  for (int fed = 0; fed < pad;) {
    const int n = std::min(pad - fed, TimeStretcher::kMaxProcessFrames);
    if (!RenderHead(stretch_in_, n, step, in_l, in_r, &ahead)) return false;
    stretcher_->Process(in_l, in_r, n);
    Advance(stretch_in_, n, step);
    fed += n;
  }
  for (int drop = stretcher_->StartDelay(); drop > 0;) {
    if (stretcher_->Available() > 0) {
      drop -= stretcher_->Retrieve(nullptr, nullptr, std::min(drop, stretcher_->Available()));
      continue;
    }
    const int n = stretcher_->InputWanted();
    if (!RenderHead(stretch_in_, n, step, in_l, in_r, &ahead)) return false;
    stretcher_->Process(in_l, in_r, n);
    Advance(stretch_in_, n, step);
  }
  stretch_primed_ = true;
  return true;
}

bool Voice::StretchStep(double step, int most) {
  float* in_l = stretch_scratch_l_.get();
  float* in_r = stretch_scratch_r_.get();
  bool ahead = true;  // the stretcher's own lead-in covers a short input
  const int before = stretcher_->Available();
  for (int fed = 0; fed < most && stretcher_->Available() == before;) {
    const int n = std::min(stretcher_->InputWanted(), most - fed);
    if (!RenderHead(stretch_in_, n, step, in_l, in_r, &ahead)) return false;
    stretcher_->Process(in_l, in_r, n);
    Advance(stretch_in_, n, step);
    fed += n;
  }
  return true;
}

// The stretcher's next `frames`, fed from stretch_in_ as it asks; then, when
// what is left would not cover another block, the next step early if the
// schedule has one free (see StretchSchedule).
bool Voice::StretchOut(int frames, double step, float* out_l, float* out_r) {
  const bool priming = !stretch_primed_;
  if (priming && !PrimeStretch(step)) return false;
  stretcher_->SetTempo(stretch_tempo_);
  const int before = stretcher_->Available();
  while (stretcher_->Available() < frames) {
    if (!StretchStep(step, TimeStretcher::kMaxProcessFrames)) return false;
  }
  const bool stepped = priming || stretcher_->Available() != before;
  stretcher_->Retrieve(out_l, out_r, frames);
  if (!stretch_schedule_) return true;
  if (!stepped && stretch_schedule_->step_free && stretcher_->Available() < frames) {
    StretchStep(step, EarlyStepInput(frames));  // undecoded input: the next block steps
    stretch_schedule_->step_free = false;
  }
  if (stepped) stretch_schedule_->step_free = false;
  return true;
}

void Voice::RenderStretch(int frames, double step, const Ramp& ramp, float* bus_l, float* bus_r) {
  if (!stretch_sounding_) return;
  // A silent voice holds its place, as the direct head does.
  if (ramp.env0 == 0.0f && env_target_ == 0.0f) return;
  float* out_l = scratch_l_.get();
  float* out_r = scratch_r_.get();
  if (!StretchOut(frames, step, out_l, out_r)) return;  // not decoded yet: hold
  float env = ramp.env0;
  float fade = stretch_fade_;
  for (int n = 0; n < frames; ++n) {
    const float g = env * fade;
    bus_l[n] += out_l[n] * g * (ramp.gain_l0 + ramp.gain_l_step * n);
    bus_r[n] += out_r[n] * g * (ramp.gain_r0 + ramp.gain_r_step * n);
    env = std::clamp(env + ramp.env_step, 0.0f, 1.0f);
    fade = std::clamp(fade + stretch_fade_step_, 0.0f, 1.0f);
  }
  stretch_fade_ = fade;
  if (stretched_) Advance(main_, frames, step * stretcher_->tempo());
  if (stretch_fade_step_ < 0.0f && fade == 0.0f) {
    stretch_sounding_ = false;
    stretch_in_.active = false;
    stretch_in_.track = nullptr;
  }
}

}  // namespace quillon::engine
