// The time stretcher's engines side by side (Rubber Band R2, R3 and R3 with
// the short window), to choose the one the decks use: speed per stereo voice
// with the tempo moving every block, the cost of starting one at a point
// (what the key lock pays when switched on or after a jump), and the quality
// of a stretched tone: its frequency error and the level of everything that
// is not the tone. Prints figures only; the targets are the engine
// benchmark's (bench_engine).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <numbers>
#include <vector>

#include "../bench_clock.h"
#include "engine/time_stretcher.h"

namespace {

using quillon::bench::Clock;
using quillon::bench::CpuSeconds;
using quillon::bench::Seconds;
using quillon::engine::TimeStretcher;

constexpr int kRate = 44100;
constexpr int kBlock = 128;
constexpr double kTone = 440.0;

// A tone on the left (kTone) and another on the right, `seconds` long.
struct Input {
  explicit Input(double seconds) : left(static_cast<size_t>(seconds * kRate)), right(left.size()) {
    for (size_t i = 0; i < left.size(); ++i) {
      const double t = static_cast<double>(i) / kRate;
      left[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * kTone * t));
      right[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 660.0 * t));
    }
  }
  std::vector<float> left;
  std::vector<float> right;
};

// Streams `input` through `stretcher` block by block as a voice does,
// `tempo(block)` set before each block; returns the left output.
template <typename TempoFn>
std::vector<float> Stretch(TimeStretcher& stretcher, const Input& input, int out_frames,
                           TempoFn tempo) {
  std::vector<float> out_l(static_cast<size_t>(out_frames));
  std::vector<float> out_r(static_cast<size_t>(out_frames));
  size_t read = 0;
  stretcher.Reset(tempo(0));
  for (int done = 0, block = 0; done < out_frames; done += kBlock, ++block) {
    stretcher.SetTempo(tempo(block));
    const int n = std::min(kBlock, out_frames - done);
    while (stretcher.Available() < n) {
      const int want = stretcher.InputWanted();
      if (read + static_cast<size_t>(want) > input.left.size()) read = 0;  // wrap the tone
      stretcher.Process(&input.left[read], &input.right[read], want);
      read += static_cast<size_t>(want);
    }
    stretcher.Retrieve(&out_l[static_cast<size_t>(done)], &out_r[static_cast<size_t>(done)], n);
  }
  return out_l;
}

struct ToneQuality {
  double frequency_error_hz = 0;
  double residual_db = 0;  // everything that is not the tone, relative to it
};

// Frequency from the phase advance of the tone between successive windows;
// residual from a least-squares fit of the tone (and DC) in each window.
ToneQuality Measure(const std::vector<float>& signal, size_t skip) {
  constexpr size_t kWindow = 4096;
  std::vector<std::complex<double>> phasors;
  for (size_t at = skip; at + kWindow <= signal.size(); at += kWindow) {
    std::complex<double> sum = 0;
    for (size_t n = 0; n < kWindow; ++n) {
      const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / kWindow);
      const double phase = -2 * std::numbers::pi * kTone * static_cast<double>(at + n) / kRate;
      sum += hann * signal[at + n] * std::polar(1.0, phase);
    }
    phasors.push_back(sum);
  }
  double advance = 0;
  for (size_t i = 1; i < phasors.size(); ++i) advance += std::arg(phasors[i] / phasors[i - 1]);
  advance /= static_cast<double>(phasors.size() - 1);
  const double frequency = kTone + advance * kRate / (2 * std::numbers::pi * kWindow);

  double tone_energy = 0;
  double residual_energy = 0;
  const double w = 2 * std::numbers::pi * frequency / kRate;
  for (size_t at = skip; at + kWindow <= signal.size(); at += kWindow) {
    // Normal equations of y ~ a cos + b sin + c.
    double m[3][4] = {};
    for (size_t n = 0; n < kWindow; ++n) {
      const double basis[3] = {std::cos(w * static_cast<double>(n)),
                               std::sin(w * static_cast<double>(n)), 1.0};
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m[r][c] += basis[r] * basis[c];
        m[r][3] += basis[r] * signal[at + n];
      }
    }
    for (int p = 0; p < 3; ++p) {  // Gauss-Jordan, the matrix is well conditioned
      for (int r = 0; r < 3; ++r) {
        if (r == p) continue;
        const double f = m[r][p] / m[p][p];
        for (int c = 0; c < 4; ++c) m[r][c] -= f * m[p][c];
      }
    }
    const double a = m[0][3] / m[0][0];
    const double b = m[1][3] / m[1][1];
    const double c = m[2][3] / m[2][2];
    for (size_t n = 0; n < kWindow; ++n) {
      const double fit =
          a * std::cos(w * static_cast<double>(n)) + b * std::sin(w * static_cast<double>(n));
      tone_energy += fit * fit;
      const double residual = signal[at + n] - fit - c;
      residual_energy += residual * residual;
    }
  }
  return {frequency - kTone, 10 * std::log10(residual_energy / tone_energy)};
}

void Compare(TimeStretcher::Engine engine, const Input& input) {
  TimeStretcher stretcher(kRate, engine);
  std::printf("%s\n", TimeStretcher::EngineName(engine));

  // Speed: 20 s of output, tempo 1.23 +- 0.1, moving every block.
  const int frames = 20 * kRate;
  const double cpu_start = CpuSeconds();
  auto start = Clock::now();
  Stretch(stretcher, input, frames, [](int block) { return 1.23 + 0.1 * std::sin(block * 0.013); });
  const double wall = Seconds(start);
  std::printf("  %-58s %8.1f x\n", "speed, one stereo voice (x real time, CPU time)",
              20.0 / (CpuSeconds() - cpu_start));
  std::printf("  %-58s %8.1f x\n", "speed, one stereo voice (x real time, wall time)", 20.0 / wall);

  // Start at a point: reset, pad, drop the delay (what a voice does in one
  // block when the key lock comes on or the position jumps).
  std::vector<double> start_ms;
  for (int i = 0; i < 50; ++i) {
    start = Clock::now();
    stretcher.Reset(1.23);
    int pad = stretcher.StartPad();
    for (size_t at = 0; pad > 0;) {
      const int n = std::min(pad, TimeStretcher::kMaxProcessFrames);
      stretcher.Process(&input.left[at], &input.right[at], n);
      at += static_cast<size_t>(n);
      pad -= n;
    }
    for (int drop = stretcher.StartDelay(); drop > 0;) {
      if (stretcher.Available() == 0) {
        stretcher.Process(input.left.data(), input.right.data(), stretcher.InputWanted());
        continue;
      }
      drop -= stretcher.Retrieve(nullptr, nullptr, std::min(drop, stretcher.Available()));
    }
    start_ms.push_back(1000 * Seconds(start));
  }
  std::sort(start_ms.begin(), start_ms.end());
  stretcher.Reset(1.23);
  std::printf("  %-58s %5d / %d frames\n", "start pad / start delay at tempo 1.23",
              stretcher.StartPad(), stretcher.StartDelay());
  std::printf("  %-58s %8.3f ms\n", "start at a point, median", start_ms[start_ms.size() / 2]);
  std::printf("  %-58s %8.3f ms\n", "start at a point, worst", start_ms.back());

  for (double tempo : {0.55, 0.95, 1.0, 1.05, 1.23, 1.45}) {
    const std::vector<float> out = Stretch(stretcher, input, 6 * kRate, [=](int) { return tempo; });
    const ToneQuality quality = Measure(out, kRate);
    std::printf("  tempo %.2f: 440 Hz tone off by %+8.4f Hz, the rest at %6.1f dB\n", tempo,
                quality.frequency_error_hz, quality.residual_db);
  }
}

}  // namespace

// An argument keeps only the engines whose name holds it ("short").
int main(int argc, char** argv) {
  std::printf("Time stretch engines, stereo %d Hz, %d-frame blocks\n", kRate, kBlock);
  const Input input(30.0);
  for (auto engine : {TimeStretcher::Engine::kR2, TimeStretcher::Engine::kR2Crisp,
                      TimeStretcher::Engine::kR2Short, TimeStretcher::Engine::kR3,
                      TimeStretcher::Engine::kR3Short}) {
    if (argc > 1 && !std::strstr(TimeStretcher::EngineName(engine), argv[1])) continue;
    Compare(engine, input);
  }
  return 0;
}
