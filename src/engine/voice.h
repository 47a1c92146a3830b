// Audio thread only, except the Published members (any thread, lock-free).
//
// A Voice plays one track into the master bus: a channel of an engine
// instance, a sample pad or an interface sound. Commands change its target
// state at once; Prepare and Render then move the sound there without
// clicks:
//  - a read head resamples the track (ResamplerKernel) at `frequency` track
//    frames per second, continuously across rate changes;
//  - starting, pausing, stopping and a frequency of 0 ramp the level over
//    kFadeFrames (a start at frame 0 from silence with Play(exact) is sample
//    exact instead);
//  - a position write or a new track while sound is playing hands the head
//    over to a tail that fades out while a new head fades in at the target
//    (kFadeFrames). A further jump during that crossfade waits for it to end
//    (at most kFadeFrames), and jumps that pile up meanwhile collapse into
//    the last one.
// When decoding falls behind, a head fades out over kFadeFrames while its
// input lasts (it looks that far ahead), holds its place in silence, and
// fades back in once the input is there (a real-time device never waits); a
// tail that runs dry simply ends, so a crossfade always finishes.
// RenderManual waits instead, through WaitForInput, for the look-ahead too.
//
// Key lock (stretch), on a voice given a StretchPipe: the playhead (main_)
// advances `tempo` times as fast as the frequency alone would move it, and
// the sound comes from the stretcher, fed by its own read head at the plain
// varispeed rate, so the pitch stays that of `frequency`. The stretcher runs
// ahead on the pipe's worker (see stretch_pipe.h); the voice feeds it and
// plays its output. Switching on while sounding starts the stretcher at the
// playhead, with real audio before it as its lead-in, and, once its output
// is there (at once without a worker), hands the direct sound to the tail
// while the stretched fades in from the point the playhead has reached;
// from silence the voice holds its place until the output is there.
// Switching off fades the stretcher out while the direct head fades in at
// the playhead. A jump while stretched switches off into the jump target
// and on again once that fade is over (the tempo of those few ms is the
// plain one). A tempo change reaches the sound at the stretcher's next
// analysis step after the pipe's lookahead, without a jump; the playhead
// follows the tempo at once, and the tempo the stretcher is given is nudged
// (by at most kMaxSteer) until the sound has caught up with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/resampler.h"
#include "engine/stretch_pipe.h"

namespace quillon::engine {

class Track;

class Voice {
 public:
  static constexpr int kMaxBlockFrames = 256;
  static constexpr int kFadeFrames = 256;

  enum class Transport : uint8_t { kStopped, kPlaying, kPaused };

  // What the audio thread publishes for the UI thread and the decoders.
  struct Published {
    std::atomic<int64_t> playhead_frames{0};
    std::atomic<uint8_t> transport{0};
    // Counts plays that reached the end of the track.
    std::atomic<uint32_t> ended{0};
    // The command sequence number of the last block after which the voice
    // used no track but its current one: tracks replaced by commands up to
    // this number may be freed.
    std::atomic<uint64_t> settled_seq{0};
  };

  Voice();
  ~Voice();
  Voice(const Voice&) = delete;
  Voice& operator=(const Voice&) = delete;

  // Commands (audio thread, between blocks).
  void SetTrack(Track* track);  // stops and moves to frame 0
  void Play(bool exact_start);  // from frame 0
  void Pause();
  void Resume();
  void Stop();
  void SetPosition(int64_t frame);
  // At once, or (`glide_frames` > 0, both rates above 0) moving linearly
  // from the rate the voice plays at now, block by block, over that many
  // output frames: a brake falls smoothly instead of in steps.
  void SetFrequency(int frequency_hz, int64_t glide_frames = 0);
  // Reached over kFadeFrames at a constant slope, however the blocks fall.
  void SetGains(float left, float right);
  void SetLoop(bool loop) { loop_ = loop; }
  // The region [start, end) (frames) a playhead reaching `end` goes round to
  // `start` from, sample exact: its reads past the end continue at the
  // start, and the region's last RegionFadeFrames() are crossfaded with the
  // audio before the start, so that the seam joins two continuous pieces.
  // end <= start: no region. A new track ends it.
  // A jump or a crossfade's tail plays on where it was, outside the region.
  void SetRegion(int64_t start, int64_t end);
  // Key lock on or off at `tempo` (clamped to the stretcher's range); does
  // nothing on a voice without a stretcher.
  void SetStretch(bool on, double tempo) {
    stretch_want_ = on && stretch_ != nullptr;
    stretch_tempo_ = tempo;
  }

  // The scratch input (jog wheels), the one way the playhead runs at a rate
  // other than the frequency's, backwards included. kHold: the record is
  // under the hand: the playhead stands still but for the moves given
  // (`frames` added to a target it follows with a lag of kScratchLagFrames).
  // kBend: it plays on at the frequency, and `frames` more are taken up over
  // the lag (a nudge); once taken up, the voice leaves the input by itself.
  // kOff: back to the frequency. The rate never steps: it moves at most
  // kScratchSlewHz per output frame, through 0 when it turns round, so the
  // sound has no click. A paused voice sounds while the input holds it.
  enum class ScratchMode : uint8_t { kOff, kBend, kHold };
  static constexpr double kScratchLagFrames = 1024;
  static constexpr double kScratchSlewHz = 200;
  void Scratch(ScratchMode mode, double frames);

  // Not the audio thread, and only while none runs: gives this voice a
  // stretcher (built at the output rate) and the worker that pumps it (null:
  // the voice pumps it itself), or takes it away with null. The voice uses
  // only the pipe's feeding end.
  void SetStretcher(std::unique_ptr<StretchPipe> pipe, StretchWorker* worker);
  // For the owner of the worker (its pumping end) and the readings.
  StretchPipe* stretch_pipe() { return stretch_pipe_.get(); }
  const StretchPipe* stretch_pipe() const { return stretch_pipe_.get(); }
  // The most the tempo given to the stretcher strays from the deck's while
  // the sound catches up with the playhead, as a fraction.
  static constexpr double kMaxSteer = 0.02;

  // Block processing, in this order, `frames` <= kMaxBlockFrames.
  void Prepare();
  // Not on a real-time thread: blocks until the input of the next Render is
  // decoded.
  void WaitForInput(int frames, int output_rate) const;
  // Adds this voice into the bus. Returns true when a play reached its end.
  // Without `apply_gains` the sound goes in before the voice's left and
  // right gains (a deck's channel strip and its pre-fader listening come
  // between); whoever renders so applies LastGains() itself.
  bool Render(int frames, int output_rate, float* bus_l, float* bus_r, bool apply_gains = true);
  // The gains of the last Render, frame n of the block at l0 + l_step * n.
  struct GainRamp {
    float l0 = 1.0f;
    float r0 = 1.0f;
    float l_step = 0.0f;
    float r_step = 0.0f;
  };
  const GainRamp& LastGains() const { return last_gains_; }
  void Publish(uint64_t applied_seq);

  bool Silent() const { return env_ == 0.0f && env_target_ == 0.0f && !tail_.active; }
  const Published& published() const { return published_; }
  Published& published() { return published_; }

 private:
  struct Head {
    Track* track = nullptr;
    int64_t frame = 0;  // integer part of the read position
    double frac = 0.0;  // fractional part, 0 <= frac < 1
    bool active = false;
    float fade = 1.0f;       // crossfade gain
    float fade_step = 0.0f;  // per frame; the fade stops at 0 or 1
    float supply = 1.0f;     // 0 while starved of input, ramps like a fade
    int64_t stage_start = 0;
    int stage_count = 0;
    std::unique_ptr<float[]> stage_l;
    std::unique_ptr<float[]> stage_r;
  };

  // The frequency of the next block (moving a glide on), and the highest
  // the voice may read at before the next command.
  double TakeBlockFrequency(int frames);
  double PeakFrequency() const;
  // The rate of the next block while the scratch input is engaged
  // (voice_scratch.cpp); `plain_hz` is the rate the voice would play at.
  double ScratchBlockFrequency(double plain_hz, int frames, int output_rate);
  // Signed input frames per output frame for a signed rate.
  static double SignedStep(double hz, int output_rate);
  void StartHead(Head& head, Track* track, int64_t frame);
  bool Stage(Head& head, int64_t first, int64_t last) const;
  // Reads `head`'s track at `frame` on, round the whole track with loop_,
  // or round the region for a head that goes round it.
  int ReadLooped(const Head& head, int64_t frame, int frames, float* l, float* r) const;
  bool HasRegion() const { return region_end_ > region_start_; }
  bool GoesRound(const Head& head) const;
  int64_t RegionFadeFrames() const;
  int ReadRegion(const Track& track, int64_t frame, int frames, float* l, float* r) const;
  static void InputRange(const Head& head, int frames, double step, int half_taps, int64_t* first,
                         int64_t* last);
  // False when the head has no input for the block (it holds its place);
  // *ahead says whether the input of the next kFadeFrames is there too.
  bool RenderHead(Head& head, int frames, double step, float* out_l, float* out_r, bool* ahead);
  static void StopHead(Head& head);
  void Advance(Head& head, int frames, double step) const;
  int64_t LengthIfFinal(const Track* track) const;
  // The key lock's part of each step (voice_stretch.cpp).
  //
  // Its sound is in one of four states; Stretch(event) is the only way from
  // one to another:
  //   kOff        the direct head (main_) makes the sound, or nothing;
  //   kStarting   switched on while sounding: the direct sound plays on
  //               while the stretcher is primed and fed, until its output is
  //               there (StartStretch);
  //   kOn         main_ is the playhead only; the stretcher makes the sound,
  //               fading in (or in full);
  //   kFadingOut  switched off, or off into a jump, while sounding: the
  //               stretcher fades out over the direct head fading in, and
  //               leaves its read head once silent.
  enum class StretchState : uint8_t { kOff, kStarting, kOn, kFadingOut };
  enum class StretchEvent : uint8_t {
    kRestartSilent,  // off, starting or on -> on, in full: switched on (or a
                     // jump while on) with nothing sounding; the stretcher
                     // starts afresh when the voice next sounds
    kOffSilent,      // on -> off, switched off with nothing sounding
    kBeginStart,     // off -> starting, switched on while sounding
    kCancelStart,    // starting -> off: switched off, a jump, a new stretcher
    kTakeOver,       // starting -> on: the stretched output is there; it
                     // fades in while the direct sound fades out as the tail
    kFadeOut,        // on -> fading out
    kFadedOut,       // fading out -> off, the fade at its end
    kRemoved,        // any -> off: the stretcher was taken away
  };
  void Stretch(StretchEvent event);
  // Per frame: the stretcher's fade moves down while fading out, else up
  // (to its top and no further).
  float StretchFadeStep() const;
  // Where the current generation of the pipe stands: nothing fed yet, the
  // lead-in fed (PrimeStretch), its output read (flowing).
  enum class StretchFeedStage : uint8_t { kCold, kPrimed, kFlowing };
  void PrepareStretch();
  void WaitForStretchInput(int frames, double step, int half_taps) const;
  double StretchTempo() const;
  // Restarts the stretcher at the playhead, its lead-in fed. False when
  // that cannot be done in this block.
  bool PrimeStretch(double step);
  // Keeps input queued for `need` more output frames (and the lookahead,
  // with a worker); without a worker, pumps until they are made. False when
  // the input is not decoded yet.
  bool FeedStretch(int need, double step);
  // Renders `frames` (at most a chunk) of stretch_in_ straight into the
  // pipe's input ring. False when the input is not decoded yet (or the ring
  // is full).
  bool FeedChunk(int frames, double step);
  // Switching on while sounding, once the stretched output is there.
  void StartStretch(int frames, double step);
  // The stretcher's next `frames`, or fewer; returns how many.
  int StretchOut(int frames, double step, float* out_l, float* out_r);
  // A level that glides by `step` a frame, held within 0..1 (the envelope,
  // a head's fade, its supply).
  struct Level {
    float value;
    float step;
  };
  // The key-locked sound, under the envelope and the gains, into the bus.
  void RenderStretch(int frames, double step, Level env, const GainRamp& gains, float* bus_l,
                     float* bus_r);
  // Adds `out` to the bus under the product of `levels` times `gains`, frame
  // by frame; leaves each level where the block ends it.
  static void AddToBus(const float* out_l, const float* out_r, int frames, std::span<Level> levels,
                       const GainRamp& gains, float* bus_l, float* bus_r);

  // Target state, set by commands.
  Track* track_ = nullptr;
  Transport transport_ = Transport::kStopped;
  bool jump_ = false;
  int64_t jump_frame_ = 0;
  bool exact_start_ = false;
  int frequency_hz_ = 0;
  double glide_hz_ = 0.0;  // while glide_left_ > 0: the rate reached so far
  int64_t glide_left_ = 0;
  double block_hz_ = 0.0;  // the rate of the last block rendered
  float gain_l_ = 1.0f;
  float gain_r_ = 1.0f;
  bool loop_ = false;
  int64_t region_start_ = 0;
  int64_t region_end_ = 0;

  // Sound as it is.
  Head main_;
  Head tail_;
  float env_ = 0.0f;
  float env_target_ = 0.0f;
  float applied_gain_l_ = 1.0f;
  float applied_gain_r_ = 1.0f;
  float gain_rate_l_ = 0.0f;  // per frame, toward gain_l_
  float gain_rate_r_ = 0.0f;
  GainRamp last_gains_;
  const ResamplerKernel* kernel_ = &ResamplerKernel::For(1.0);
  std::unique_ptr<float[]> scratch_l_;
  std::unique_ptr<float[]> scratch_r_;
  // The audio before the region's start, blended into its end.
  std::unique_ptr<float[]> seam_l_;
  std::unique_ptr<float[]> seam_r_;

  // Key lock: the stretcher (read by stretch_in_) makes the sound in
  // kOn and kFadingOut (StretchState above).
  std::unique_ptr<StretchPipe> stretch_pipe_;  // owned; the voice uses stretch_
  StretchFeed* stretch_ = nullptr;             // the pipe's feeding end
  StretchWorker* stretch_worker_ = nullptr;
  // The command's target, as transport_ is the transport's.
  bool stretch_want_ = false;
  double stretch_tempo_ = 1.0;
  StretchState stretch_state_ = StretchState::kOff;
  StretchFeedStage stretch_feed_ = StretchFeedStage::kCold;
  double stretch_from_ = 0.0;     // the playhead at the restart
  // Switching on: input frames the output dropped so far stands for.
  double stretch_dropped_ = 0.0;
  // Input frames the playhead is ahead of the sound (the output made
  // before a tempo change plays after it; the stretcher's own rounding),
  // from the input positions the stretcher reports.
  double stretch_drift_ = 0.0;
  double stretch_steer_ = 0.0;  // the tempo's nudge given to the stretcher
  float stretch_fade_ = 0.0f;
  Head stretch_in_;

  // The scratch input: engaged from the first Scratch until the rate is
  // back at the plain one.
  bool scratch_engaged_ = false;
  ScratchMode scratch_mode_ = ScratchMode::kOff;
  double scratch_target_ = 0.0;  // frames
  double scratch_hz_ = 0.0;      // the rate of the last block, signed

  Published published_;
};

}  // namespace quillon::engine
