// Kernel building: any thread. Interpolate: the thread that owns the buffers
// (the audio thread in the engine); it never allocates or locks.
//
// Varispeed interpolation with a windowed-sinc filter (Kaiser window, 16 zero
// crossings each side), read through polyphase tables with linear
// interpolation between phases. Reading slower than or at the input rate
// (step <= 1) uses the full-band kernel; reading faster moves the cutoff down
// to 1 / step (up to 4x; faster than that aliases), so speeding a track up
// does not fold its top octave back down. At step 1 with no fractional
// offset the kernel is an exact identity, so a voice at its native rate is
// bit-transparent whether or not it goes through the filter. Measured against
// libsamplerate's SRC_SINC_FASTEST in tests/engine/resampler_test.cpp.
#pragma once

#include <cstdint>
#include <vector>

namespace quillon::engine {

class ResamplerKernel {
 public:
  static constexpr int kZeroCrossings = 16;
  static constexpr double kMaxCutoffDivisor = 4.0;
  // Largest half-width in input frames, at the lowest cutoff.
  static constexpr int kMaxHalfTaps = 64;

  // The full-band kernel (step <= 1), built once.
  static const ResamplerKernel& Unity();

  // A kernel that can hold any cutoff; Build fills it.
  ResamplerKernel();
  // Rebuilds the tables for reading at `step` input frames per output frame.
  // Does not allocate. Cheap to call every block: it rebuilds (some 50 us)
  // only when the cutoff moves by more than 1/64.
  void Build(double step);

  // Input frames needed on each side of a position: frames
  // [floor(t) - half_taps() + 1, floor(t) + half_taps()] are read.
  int half_taps() const { return taps_ / 2; }
  // The half_taps() that Build(step) gives.
  static int HalfTapsFor(double step);

  // Writes `frames` output frames at input positions t0 + n * step (t0 in
  // frames relative to in_l[0] / in_r[0]); the caller provides the input
  // frames the positions reach (see half_taps).
  void Interpolate(const float* in_l, const float* in_r, double t0, double step, int frames,
                   float* out_l, float* out_r) const;

 private:
  ResamplerKernel(int phases, double divisor);
  void Fill(double divisor);

  int phases_ = 0;
  int taps_ = 0;
  double divisor_ = 0;      // cutoff = 1 / divisor of the input Nyquist
  std::vector<float> rows_;    // phases_ rows of taps_ coefficients
  std::vector<float> deltas_;  // next row minus this row
  // The tables in use: this kernel's own, or the shared full-band ones.
  const float* row_table_ = nullptr;
  const float* delta_table_ = nullptr;
};

// The rate at which a voice reads its track, in input frames per output frame,
// with its limits: a frequency of 0 holds; anything faster than 8x the output
// rate plays at 8x.
double StepFor(int frequency_hz, int output_rate);

}  // namespace quillon::engine
