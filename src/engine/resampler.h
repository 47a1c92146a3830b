// Any thread: the kernels are immutable once built. Build them (Prepare)
// before an audio thread first asks for one.
//
// Varispeed interpolation with a windowed-sinc filter (Kaiser window, beta
// 11, 16 zero crossings each side), read through polyphase tables (512
// phases) with linear interpolation between phases. Reading slower than or
// at the input rate (step <= 1) uses the full-band kernel; reading faster
// moves the cutoff down to 1 / step (up to 4x; faster than that aliases), so
// speeding a track up does not fold its top octave back down. The cutoffs
// come from a fixed bank of kernels built once (steps of 1/32 up to 1.25,
// 1/8 up to 2, 1/4 up to 4, rounding the step up), so a moving pitch never
// rebuilds a table on the audio thread. At step 1 with no fractional offset
// the kernel is an exact identity, so a voice at its native rate is
// bit-transparent. Measured against libsamplerate's SRC_SINC_FASTEST in
// tests/engine/resampler_test.cpp.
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

  // Builds the whole bank (a few ms, some 4 MB); later calls do nothing.
  static void Prepare();
  // The kernel for reading at `step` input frames per output frame.
  static const ResamplerKernel& For(double step);

  // Input frames needed on each side of a position: frames
  // [floor(t) - half_taps() + 1, floor(t) + half_taps()] are read.
  int half_taps() const { return taps_ / 2; }

  // Writes `frames` output frames at input positions t0 + n * step (t0 in
  // frames relative to in_l[0] / in_r[0]); the caller provides the input
  // frames the positions reach (see half_taps).
  void Interpolate(const float* in_l, const float* in_r, double t0, double step, int frames,
                   float* out_l, float* out_r) const;

  ResamplerKernel(int phases, double divisor);

 private:
  int phases_ = 0;
  int taps_ = 0;
  std::vector<float> rows_;    // phases_ rows of taps_ coefficients
  std::vector<float> deltas_;  // next row minus this row
};

// The rate at which a voice reads its track, in input frames per output frame,
// with its limits: a frequency of 0 holds; anything faster than 8x the output
// rate plays at 8x.
double StepFor(double frequency_hz, int output_rate);

}  // namespace quillon::engine
