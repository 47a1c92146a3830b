#include "engine/voice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/track.h"

namespace quillon::engine {
namespace {

constexpr double kMaxStep = 8.0;
// A block at the fastest step plus the filter's reach on both sides.
constexpr int kStageFrames =
    static_cast<int>(Voice::kMaxBlockFrames * kMaxStep) + 2 * ResamplerKernel::kMaxHalfTaps + 8;
constexpr float kFadeStep = 1.0f / Voice::kFadeFrames;

}  // namespace

Voice::Voice()
    : scratch_l_(std::make_unique<float[]>(kMaxBlockFrames)),
      scratch_r_(std::make_unique<float[]>(kMaxBlockFrames)),
      seam_l_(std::make_unique<float[]>(kFadeFrames)),
      seam_r_(std::make_unique<float[]>(kFadeFrames)) {
  for (Head* head : {&main_, &tail_}) {
    head->stage_l = std::make_unique<float[]>(kStageFrames);
    head->stage_r = std::make_unique<float[]>(kStageFrames);
  }
}

Voice::~Voice() = default;

void Voice::SetRegion(int64_t start, int64_t end) {
  region_start_ = start;
  region_end_ = std::max(start, end);
  // What was staged past the old end was read without going round.
  main_.stage_count = 0;
  stretch_in_.stage_count = 0;
  // The stretcher has been fed ahead of the playhead: it starts again at
  // the playhead, as for a jump, so that what it plays goes round too.
  if (stretch_state_ != StretchState::kOff && main_.active && !jump_) {
    jump_ = true;
    jump_frame_ = main_.frame;
  }
}

void Voice::SetTrack(Track* track) {
  track_ = track;
  region_start_ = region_end_ = 0;
  transport_ = Transport::kStopped;
  jump_ = true;
  jump_frame_ = 0;
}

void Voice::Play(bool exact_start) {
  if (!track_) return;
  transport_ = Transport::kPlaying;
  jump_ = true;
  jump_frame_ = 0;
  exact_start_ = exact_start;
}

void Voice::Pause() {
  if (transport_ == Transport::kPlaying) transport_ = Transport::kPaused;
}

void Voice::Resume() {
  if (transport_ == Transport::kPaused) transport_ = Transport::kPlaying;
}

void Voice::Stop() { transport_ = Transport::kStopped; }

void Voice::SetPosition(int64_t frame) {
  jump_ = true;
  jump_frame_ = std::clamp<int64_t>(frame, 0, Track::kMaxFrames);
}

void Voice::StartHead(Head& head, Track* track, int64_t frame) {
  head.track = track;
  head.frame = frame;
  head.frac = 0.0;
  head.active = track != nullptr;
  head.fade = 1.0f;
  head.fade_step = 0.0f;
  head.supply = 1.0f;
  head.stage_count = 0;
}

void Voice::StopHead(Head& head) {
  head.active = false;
  head.track = nullptr;
}

int64_t Voice::LengthIfFinal(const Track* track) const {
  if (!track || !track->LengthFinal()) return -1;
  return track->LengthFrames();
}

void Voice::Prepare() {
  PrepareStretch();
  if ((jump_ || main_.track != track_) && !tail_.active) {
    // A head starved of input is silent already: it needs no crossfade.
    const bool starved = main_.active && main_.supply == 0.0f;
    const bool audible = env_ > 0.0f && main_.active && !starved;
    const bool will_sound =
        transport_ == Transport::kPlaying && track_ != nullptr && frequency_hz_ > 0;
    if (audible && will_sound) {
      std::swap(main_, tail_);
      tail_.fade_step = -kFadeStep;
      StartHead(main_, track_, jump_frame_);
      main_.fade = 0.0f;
      main_.fade_step = kFadeStep;
      jump_ = false;
    } else if (!audible) {
      StartHead(main_, track_, jump_frame_);
      if (starved && env_ > 0.0f) main_.supply = 0.0f;  // enters with a fade
      jump_ = false;
    }
    // Audible but about to fall silent: the jump waits for the fade-out.
  }
  const bool sounding = main_.active && ((transport_ == Transport::kPlaying && frequency_hz_ > 0) ||
                                         scratch_engaged_);
  env_target_ = sounding ? 1.0f : 0.0f;
  if (sounding && exact_start_ && env_ == 0.0f && main_.frame == 0 && main_.frac == 0.0) {
    env_ = 1.0f;
  }
  exact_start_ = false;
}

void Voice::InputRange(const Head& head, int frames, double step, int half_taps, int64_t* first,
                       int64_t* last) {
  // Backwards (a scratch) the positions fall from frac.
  const double t_last = head.frac + (frames - 1) * step;
  const double low = std::min(head.frac, t_last);
  const double high = std::max(head.frac, t_last);
  *first = head.frame + static_cast<int64_t>(std::floor(low)) - half_taps + 1;
  *last = head.frame + static_cast<int64_t>(std::floor(high)) + half_taps;
}

void Voice::SetFrequency(int frequency_hz, int64_t glide_frames) {
  if (glide_frames > 0 && frequency_hz > 0 && frequency_hz_ > 0) {
    if (glide_left_ <= 0) glide_hz_ = frequency_hz_;
    glide_left_ = glide_frames;
  } else {
    glide_left_ = 0;
  }
  frequency_hz_ = frequency_hz;
}

double Voice::TakeBlockFrequency(int frames) {
  if (glide_left_ <= 0) return frequency_hz_;
  const int64_t n = std::min<int64_t>(frames, glide_left_);
  const double next = glide_hz_ + (frequency_hz_ - glide_hz_) * static_cast<double>(n) /
                                      static_cast<double>(glide_left_);
  const double block = 0.5 * (glide_hz_ + next);
  glide_hz_ = next;
  glide_left_ -= n;
  return block;
}

double Voice::PeakFrequency() const {
  const double target =
      glide_left_ > 0 ? std::max<double>(glide_hz_, frequency_hz_) : frequency_hz_;
  const double scratch =
      scratch_engaged_ ? std::abs(scratch_hz_) + kScratchSlewHz * kMaxBlockFrames : 0.0;
  // A fade-out plays at the last block's rate.
  return std::max({target, std::abs(block_hz_), scratch});
}

void Voice::SetGains(float left, float right) {
  gain_l_ = left;
  gain_r_ = right;
  gain_rate_l_ = std::abs(gain_l_ - applied_gain_l_) / kFadeFrames;
  gain_rate_r_ = std::abs(gain_r_ - applied_gain_r_) / kFadeFrames;
}

void Voice::WaitForInput(int frames, int output_rate) const {
  const double step = StepFor(PeakFrequency(), output_rate);
  const int half = ResamplerKernel::For(step).half_taps();
  for (const Head* head : {&main_, &tail_}) {
    if (!head->active || !head->track) continue;
    if (head == &main_ && env_ == 0.0f && env_target_ == 0.0f) continue;
    if (loop_) {
      head->track->WaitFullyDecoded();
      continue;
    }
    if (HasRegion()) {
      head->track->WaitAvailable(region_start_ - RegionFadeFrames(), region_end_);
    }
    int64_t first = 0;
    int64_t last = 0;
    InputRange(*head, frames + kFadeFrames, step, half, &first, &last);  // with the look-ahead
    if (scratch_engaged_) {
      // A scratch may turn round within the block: both ways.
      int64_t back = 0;
      int64_t unused = 0;
      InputRange(*head, frames + kFadeFrames, -step, half, &back, &unused);
      first = std::min(first, back);
    }
    head->track->WaitAvailable(std::max<int64_t>(first, 0), last + 1);
  }
  if (stretch_) WaitForStretchInput(frames, step, half);
}

int64_t Voice::RegionFadeFrames() const {
  return std::min<int64_t>({kFadeFrames, region_start_, (region_end_ - region_start_) / 2});
}

int Voice::ReadRegion(const Track& track, int64_t frame, int frames, float* l, float* r) const {
  const int64_t span = region_end_ - region_start_;
  const int64_t fade = RegionFadeFrames();
  const int64_t seam = region_end_ - fade;  // where the crossfade begins
  int done = 0;
  while (done < frames) {
    int64_t at = frame + done;
    if (at >= region_end_) at = region_start_ + (at - region_start_) % span;
    float* out_l = l ? l + done : nullptr;
    float* out_r = r ? r + done : nullptr;
    if (at < seam) {
      const int run = static_cast<int>(std::min<int64_t>(frames - done, seam - at));
      const int got = track.Read(at, run, out_l, out_r);
      done += got;
      if (got < run) break;
      continue;
    }
    // The seam: the end fades out while the audio before the start fades
    // in, so that the start continues what was heard.
    const int run = static_cast<int>(std::min<int64_t>(frames - done, region_end_ - at));
    const int got = track.Read(at, run, out_l, out_r);
    const int before = track.Read(at - span, got, l ? seam_l_.get() : nullptr,
                                  r ? seam_r_.get() : nullptr);
    if (before < got) break;
    for (int n = 0; n < got; ++n) {
      const float w = static_cast<float>(at + n - seam) / static_cast<float>(fade);
      if (out_l) out_l[n] += (seam_l_[n] - out_l[n]) * w;
      if (out_r) out_r[n] += (seam_r_[n] - out_r[n]) * w;
    }
    done += got;
    if (got < run) break;
  }
  return done;
}

bool Voice::GoesRound(const Head& head) const { return HasRegion() && &head != &tail_; }

int Voice::ReadLooped(const Head& head, int64_t frame, int frames, float* l, float* r) const {
  const Track& track = *head.track;
  if (GoesRound(head)) return ReadRegion(track, frame, frames, l, r);
  const int64_t length = LengthIfFinal(&track);
  if (!loop_ || length <= 0) return track.Read(frame, frames, l, r);
  int done = 0;
  while (done < frames) {
    int64_t at = (frame + done) % length;
    if (at < 0) at += length;
    const int run = static_cast<int>(std::min<int64_t>(frames - done, length - at));
    const int got = track.Read(at, run, l ? l + done : nullptr, r ? r + done : nullptr);
    done += got;
    if (got < run) break;
  }
  return done;
}

bool Voice::Stage(Head& head, int64_t first, int64_t last) const {
  const int needed = static_cast<int>(last - first + 1);
  const int64_t staged_end = head.stage_start + head.stage_count;
  if (head.stage_count > 0 && first >= head.stage_start && first <= staged_end) {
    const auto offset = static_cast<size_t>(first - head.stage_start);
    const auto keep = static_cast<size_t>(staged_end - first);
    std::memmove(head.stage_l.get(), head.stage_l.get() + offset, keep * sizeof(float));
    std::memmove(head.stage_r.get(), head.stage_r.get() + offset, keep * sizeof(float));
    head.stage_count = static_cast<int>(keep);
  } else {
    head.stage_count = 0;
  }
  head.stage_start = first;
  if (head.stage_count < needed) {
    const int want = needed - head.stage_count;
    head.stage_count +=
        ReadLooped(head, first + head.stage_count, want,
                   head.stage_l.get() + head.stage_count, head.stage_r.get() + head.stage_count);
  }
  return head.stage_count >= needed;
}

bool Voice::RenderHead(Head& head, int frames, double step, float* out_l, float* out_r,
                       bool* ahead) {
  int64_t first = 0;
  int64_t last = 0;
  InputRange(head, frames, step, kernel_->half_taps(), &first, &last);
  int64_t first_ahead = 0;
  int64_t last_ahead = 0;
  InputRange(head, frames + kFadeFrames, step, kernel_->half_taps(), &first_ahead, &last_ahead);
  const int ahead_frames = static_cast<int>(last_ahead - last);
  *ahead = ReadLooped(head, last + 1, ahead_frames, nullptr, nullptr) == ahead_frames;
  // Silent for want of input: hold the place until the decoder catches up.
  if (head.supply == 0.0f && !*ahead) return false;
  if (!Stage(head, first, last)) {
    head.supply = 0.0f;  // only when the look-ahead could not warn
    return false;
  }
  const double t0 = static_cast<double>(head.frame - head.stage_start) + head.frac;
  kernel_->Interpolate(head.stage_l.get(), head.stage_r.get(), t0, step, frames, out_l, out_r);
  return true;
}

void Voice::Advance(Head& head, int frames, double step) const {
  const double t = head.frac + frames * step;
  const double whole = std::floor(t);
  head.frame += static_cast<int64_t>(whole);
  head.frac = t - whole;
  // A scratch backwards stops at the start. Forwards a head may come from
  // before it: the key lock's lead-in at the start of a track reads the
  // silence there.
  if (head.frame < 0 && step < 0.0) {
    head.frame = 0;
    head.frac = 0.0;
  }
  if (GoesRound(head) && head.frame >= region_end_) {
    head.frame = region_start_ + (head.frame - region_start_) % (region_end_ - region_start_);
    head.stage_count = 0;  // staged frames are indexed by unwrapped position
  }
  const int64_t length = LengthIfFinal(head.track);
  if (loop_ && length > 0 && head.frame >= length) {
    head.frame %= length;
    head.stage_count = 0;  // staged frames are indexed by unwrapped position
  }
}

bool Voice::Render(int frames, int output_rate, float* bus_l, float* bus_r, bool apply_gains) {
  auto toward = [frames](float from, float to, float rate) {
    const float reach = rate * static_cast<float>(frames);
    return std::abs(to - from) <= reach ? to : from + std::copysign(reach, to - from);
  };
  const float applied_l0 = applied_gain_l_;
  const float applied_r0 = applied_gain_r_;
  applied_gain_l_ = toward(applied_l0, gain_l_, gain_rate_l_);
  applied_gain_r_ = toward(applied_r0, gain_r_, gain_rate_r_);
  if (Silent()) {
    // Nothing sounds: the ramps and the glide have nothing to smooth.
    applied_gain_l_ = gain_l_;
    applied_gain_r_ = gain_r_;
    last_gains_ = {gain_l_, gain_r_, 0.0f, 0.0f};
    glide_left_ = 0;
    return false;
  }

  // A voice fading out (paused, stopped, or its frequency set to 0) keeps
  // the rate it had: a new rate written with the pause would otherwise
  // sound for the length of the fade.
  const bool fading_out = env_target_ == 0.0f && env_ > 0.0f;
  if (scratch_engaged_) {
    const double plain = transport_ == Transport::kPlaying ? TakeBlockFrequency(frames) : 0.0;
    block_hz_ = ScratchBlockFrequency(plain, frames, output_rate);
  } else if (!fading_out) {
    block_hz_ = TakeBlockFrequency(frames);
  }
  const double step = SignedStep(block_hz_, output_rate);
  kernel_ = &ResamplerKernel::For(std::abs(step));
  const float env0 = env_;
  const float env_step = env_target_ > env_ ? kFadeStep : (env_target_ < env_ ? -kFadeStep : 0.f);
  last_gains_ = {applied_l0, applied_r0, (applied_gain_l_ - applied_l0) / frames,
                 (applied_gain_r_ - applied_r0) / frames};
  // The sound's own gains, or unity for a caller applying last_gains_ later.
  const GainRamp gains = apply_gains ? last_gains_ : GainRamp{};
  float* out_l = scratch_l_.get();
  float* out_r = scratch_r_.get();
  if (stretch_state_ == StretchState::kStarting) StartStretch(frames, step);

  for (Head* head : {&tail_, &main_}) {
    if (!head->active) continue;
    // A silent voice holds its place; the tail always runs out its fade.
    if (head == &main_ && env_ == 0.0f && env_target_ == 0.0f) continue;
    // The playhead only: RenderStretch.
    if (head == &main_ && stretch_state_ == StretchState::kOn) continue;
    bool ahead = true;
    if (!RenderHead(*head, frames, step, out_l, out_r, &ahead)) {
      // Not decoded yet. A tail has nothing left to fade: it is done.
      if (head == &tail_) StopHead(tail_);
      continue;
    }
    // Decoding behind the playhead: fade out over the block whose input is
    // the last there is, and back in once the input is there again.
    const float supply_step = ahead ? kFadeStep : -kFadeStep;
    std::array<Level, 3> levels = {
        {{env0, env_step}, {head->fade, head->fade_step}, {head->supply, supply_step}}};
    AddToBus(out_l, out_r, frames, levels, gains, bus_l, bus_r);
    const float fade = levels[1].value;
    const float supply = levels[2].value;
    head->fade = fade;
    head->supply = supply;
    Advance(*head, frames, step);
    if (head->fade_step < 0.0f && (fade == 0.0f || supply == 0.0f)) StopHead(*head);
  }
  if (stretch_) {
    RenderStretch(frames, step, {env0, env_step}, gains, bus_l, bus_r);
  }
  env_ = std::clamp(env0 + env_step * frames, 0.0f, 1.0f);
  if (env_step > 0 && env_ > env_target_) env_ = env_target_;
  if (env_step < 0 && env_ < env_target_) env_ = env_target_;

  if (transport_ == Transport::kPlaying && !loop_) {
    const int64_t length = LengthIfFinal(main_.track);
    if (length >= 0 && main_.frame >= length) {
      transport_ = Transport::kStopped;
      main_.frame = length;
      main_.frac = 0.0;
      return true;
    }
  }
  return false;
}

void Voice::AddToBus(const float* out_l, const float* out_r, int frames, std::span<Level> levels,
                     const GainRamp& gains, float* bus_l, float* bus_r) {
  // A voice playing at its level (the usual case): no level moves over the
  // block, and the same products are taken four frames at a time.
  const bool held = std::all_of(levels.begin(), levels.end(), [](const Level& v) {
    return v.value >= 0.0f && v.value <= 1.0f &&
           (v.step == 0.0f || (v.step > 0.0f && v.value == 1.0f) ||
            (v.step < 0.0f && v.value == 0.0f));
  });
  int n = 0;
  if (held) {
    using V4 = float __attribute__((vector_size(16)));
    float g = levels[0].value;
    for (size_t k = 1; k < levels.size(); ++k) g *= levels[k].value;
    const V4 gv = {g, g, g, g};
    const V4 l0 = {gains.l0, gains.l0, gains.l0, gains.l0};
    const V4 r0 = {gains.r0, gains.r0, gains.r0, gains.r0};
    const V4 l_step = {gains.l_step, gains.l_step, gains.l_step, gains.l_step};
    const V4 r_step = {gains.r_step, gains.r_step, gains.r_step, gains.r_step};
    for (; n + 4 <= frames; n += 4) {
      const V4 at = {static_cast<float>(n), static_cast<float>(n + 1), static_cast<float>(n + 2),
                     static_cast<float>(n + 3)};
      V4 ol, orr, bl, br;
      std::memcpy(&ol, out_l + n, sizeof ol);
      std::memcpy(&orr, out_r + n, sizeof orr);
      std::memcpy(&bl, bus_l + n, sizeof bl);
      std::memcpy(&br, bus_r + n, sizeof br);
      bl += ol * gv * (l0 + l_step * at);
      br += orr * gv * (r0 + r_step * at);
      std::memcpy(bus_l + n, &bl, sizeof bl);
      std::memcpy(bus_r + n, &br, sizeof br);
    }
  }
  for (; n < frames; ++n) {
    float g = levels[0].value;
    for (size_t k = 1; k < levels.size(); ++k) g *= levels[k].value;
    bus_l[n] += out_l[n] * g * (gains.l0 + gains.l_step * static_cast<float>(n));
    bus_r[n] += out_r[n] * g * (gains.r0 + gains.r_step * static_cast<float>(n));
    for (Level& v : levels) v.value = std::clamp(v.value + v.step, 0.0f, 1.0f);
  }
}

void Voice::Publish(uint64_t applied_seq) {
  int64_t playhead = main_.frame;
  if (jump_ || main_.track != track_) playhead = jump_frame_;
  published_.playhead_frames.store(playhead, std::memory_order_relaxed);
  published_.transport.store(static_cast<uint8_t>(transport_), std::memory_order_relaxed);
  if (!tail_.active && main_.track == track_ &&
      (!stretch_in_.active || stretch_in_.track == track_)) {
    published_.settled_seq.store(applied_seq, std::memory_order_release);
  }
}

}  // namespace quillon::engine
