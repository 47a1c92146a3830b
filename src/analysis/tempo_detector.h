// Any thread (one detector per thread; worker threads run it).
//
// Tempo and first beat of a track. The onset strength comes from aubio: a
// phase vocoder (1024-point window, hop of 256 frames) and its spectral flux,
// one value per hop. aubio's own beat tracker is not used: at these settings
// it reads fast tempi at the wrong metrical level (140 BPM as 94) and rounds
// to its coarse lag grid. Instead the period is searched directly on the
// whole onset curve:
//   1. an autocorrelation over the lags of kMinBpm..kMaxBpm gives the best
//      coarse period;
//   2. that period and its metrical relatives (x2, /2, x3/2, x2/3) in range
//      are each refined by folding the curve modulo the period, in steps of
//      a hundredth of a hop: the exact period stacks every beat into one
//      phase, so over a few minutes the figure lands within hundredths of
//      a BPM;
//   3. the candidate whose beats stand out most above its off-beats (half a
//      period away) wins, which separates a tempo from its double and half.
// The phase of the folded peak gives the first beat.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quillon::analysis {

struct TempoEstimate {
  double bpm = 0;
  double first_beat_ms = 0;  // the first beat at or after the track's start
  double confidence = 0;     // 0..1: how far the beats stand above the off-beats
};

class TempoDetector {
 public:
  static constexpr double kMinBpm = 68.0;
  static constexpr double kMaxBpm = 182.0;

  // `rate`: frames per second of the audio fed.
  explicit TempoDetector(int rate);
  ~TempoDetector();
  TempoDetector(const TempoDetector&) = delete;
  TempoDetector& operator=(const TempoDetector&) = delete;

  // Mono samples in -1..1, in any number of calls.
  void Feed(const float* mono, int64_t frames);
  // After the last Feed. Empty when the audio is too short (under about
  // eight seconds) or has no pulse.
  std::optional<TempoEstimate> Finish();

 private:
  struct Aubio;
  int rate_;
  std::unique_ptr<Aubio> aubio_;
  std::vector<float> pending_;  // samples short of a hop
  std::vector<float> onsets_;   // spectral flux, one per hop
  double magnitude_sum_ = 0;    // of every hop's spectrum, for the pulse's strength
};

}  // namespace quillon::analysis
