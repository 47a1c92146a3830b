// Test helper, any thread: generated rhythmic material for tempo analysis.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace quillon::testing {

// Mono, -1..1: a click (a 5 ms burst of a 2 kHz tone, decaying) on every
// beat from `first_beat_s` on. With `music`, a kick (60 Hz, 80 ms) on the
// beat, a quieter hat on the off-beat and a steady chord underneath, so the
// beats are not the only thing sounding.
inline std::vector<float> ClickTrack(double bpm, double seconds, int rate, double first_beat_s,
                                     bool music = false) {
  const int64_t frames = static_cast<int64_t>(seconds * rate);
  std::vector<float> out(frames, 0.0f);
  const double period = 60.0 / bpm;
  auto add_burst = [&](double at_s, double freq, double length_s, double level) {
    const int64_t first = static_cast<int64_t>(std::llround(at_s * rate));
    const int64_t count = static_cast<int64_t>(length_s * rate);
    for (int64_t i = 0; i < count && first + i < frames; ++i) {
      const double t = static_cast<double>(i) / rate;
      out[first + i] += static_cast<float>(level * std::exp(-t / (length_s / 4)) *
                                           std::sin(2 * std::numbers::pi * freq * t));
    }
  };
  for (double beat = first_beat_s; beat < seconds; beat += period) {
    if (music) {
      add_burst(beat, 60.0, 0.08, 0.6);
      add_burst(beat + period / 2, 7000.0, 0.02, 0.15);
    } else {
      add_burst(beat, 2000.0, 0.005, 0.8);
    }
  }
  if (music) {
    for (int64_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / rate;
      out[i] += static_cast<float>(0.05 * (std::sin(2 * std::numbers::pi * 220.0 * t) +
                                           std::sin(2 * std::numbers::pi * 277.2 * t)));
    }
  }
  return out;
}

}  // namespace quillon::testing
