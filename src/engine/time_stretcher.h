// Construction and destruction: not the audio thread (they allocate).
// Everything else: the audio thread, one thread per instance.
//
// A TimeStretcher changes the tempo of a stereo stream without changing its
// pitch: the key lock of a deck. It wraps Rubber Band's real-time mode, which
// performs no allocation, locking or blocking after construction as long as
// no process call exceeds the size given at construction (kMaxProcessFrames)
// and the ratio stays inside the range it was sized for. Both hold here: the
// tempo is clamped to kMinTempo..kMaxTempo and the buffers are sized for the
// extreme at construction. tests/engine/stretch_alloc_test.cpp renders with
// every allocation and mutex lock trapped to prove it.
//
// Engine choice: R2 ("faster"). Measured by bench/engine/bench_stretch.cpp
// (stereo 44.1 kHz, tempo moving every block, on this project's build
// machine):
//                   speed, x real time   440 Hz tone: frequency error /
//                   per stereo voice     everything that is not the tone
//   R2              ~34x                 < 0.01 Hz / -41 dB at tempo 1.23
//   R3              ~9x                  < 0.01 Hz / -60 dB
//   R3 short window ~29x                 < 0.01 Hz / -36 dB
// R3 is cleaner, but two decks under it cost a fifth of a core on their own,
// which misses the mix's speed target; its short-window variant is about as
// fast as R2 and not cleaner. All three keep a tone's frequency to well
// under a cent. The figures are refreshed by `make bench`.
#pragma once

#include <memory>

namespace RubberBand {
class RubberBandStretcher;
}

namespace quillon::engine {

class TimeStretcher {
 public:
  enum class Engine { kR2, kR2Crisp, kR3, kR3Short };
  static constexpr Engine kDefaultEngine = Engine::kR3Short;
  // Tempo: input frames consumed per output frame. Outside this range the
  // tempo is clamped.
  static constexpr double kMinTempo = 0.25;
  static constexpr double kMaxTempo = 4.0;
  // The most frames one Process call takes.
  static constexpr int kMaxProcessFrames = 256;

  TimeStretcher(int sample_rate, Engine engine = kDefaultEngine);
  ~TimeStretcher();
  TimeStretcher(const TimeStretcher&) = delete;
  TimeStretcher& operator=(const TimeStretcher&) = delete;

  static const char* EngineName(Engine engine);
  int sample_rate() const { return sample_rate_; }

  // Forgets all audio, as if just built, at `tempo`.
  void Reset(double tempo);
  // Takes effect smoothly from the next analysis step on.
  void SetTempo(double tempo);
  double tempo() const { return tempo_; }

  // After Reset: feed StartPad() input frames that precede the point that
  // should be heard first, then drop StartDelay() output frames; from then
  // on the output is aligned with that point.
  int StartPad() const;
  int StartDelay() const;

  // Input frames the stretcher wants before it can produce more output, at
  // most kMaxProcessFrames and at least 1.
  int InputWanted() const;
  // `frames` <= kMaxProcessFrames.
  void Process(const float* left, const float* right, int frames);
  // Output frames ready.
  int Available() const;
  // Copies up to `frames` ready frames; returns how many. Null buffers drop
  // them.
  int Retrieve(float* left, float* right, int frames);

 private:
  const int sample_rate_;
  double tempo_ = 1.0;
  std::unique_ptr<RubberBand::RubberBandStretcher> stretcher_;
  std::unique_ptr<float[]> discard_;
};

}  // namespace quillon::engine
