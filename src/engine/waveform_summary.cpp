#include "engine/waveform_summary.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillon::engine {
namespace {

constexpr double kLowEdgeHz = 200.0;
constexpr double kHighEdgeHz = 2000.0;
constexpr float kInt16Scale = 1.0f / 32768.0f;

float OnePole(double edge_hz, int rate) {
  return static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * edge_hz / std::max(rate, 1)));
}

uint8_t ToByte(double level) {
  return static_cast<uint8_t>(std::lround(std::clamp(level, 0.0, 1.0) * 255.0));
}

}  // namespace

WaveformSummary::WaveformSummary(int rate)
    : low_coefficient_(OnePole(kLowEdgeHz, rate)), high_coefficient_(OnePole(kHighEdgeHz, rate)) {}

void WaveformSummary::Add(int64_t first_frame, const int16_t* stereo, int64_t frames,
                          const int16_t* preroll) {
  if (frames <= 0 || first_frame < 0) return;
  const int64_t first_bin = first_frame / kBinFrames;
  std::vector<Bin> local((frames + kBinFrames - 1) / kBinFrames);
  // Low = the lower low-pass; mid = between the two; high = above the upper.
  float low = 0;
  float below_high = 0;
  auto step = [&](const int16_t* frame) {
    const float mono = (frame[0] + frame[1]) * 0.5f * kInt16Scale;
    low += low_coefficient_ * (mono - low);
    below_high += high_coefficient_ * (mono - below_high);
    return mono;
  };
  if (preroll) {
    for (int64_t i = 0; i < kPrerollFrames; ++i) step(preroll + 2 * i);
  }
  // The filters settle within a fraction of the preroll (about 35 frames
  // per time constant of the lower one at 44.1 kHz).
  const int64_t settle = preroll || first_frame == 0 ? 0 : std::min(frames, kPrerollFrames / 2);
  for (int64_t i = 0; i < frames; ++i) {
    const float mono = step(stereo + 2 * i);
    Bin& bin = local[i / kBinFrames];
    bin.decoded = true;
    if (i < settle) continue;
    ++bin.frames;
    const std::array<float, kBands> band = {low, below_high - low, mono - below_high};
    for (int b = 0; b < kBands; ++b) {
      bin.peak[b] = std::max(bin.peak[b], std::fabs(band[b]));
      bin.sum_squares[b] += band[b] * band[b];
    }
  }
  {
    std::lock_guard lock(mutex_);
    const size_t end = static_cast<size_t>(first_bin) + local.size();
    if (bins_.size() < end) bins_.resize(end);
    std::copy(local.begin(), local.end(), bins_.begin() + first_bin);
  }
  revision_.fetch_add(1, std::memory_order_acq_rel);
}

WaveformSummary::Columns WaveformSummary::Render(int64_t length_frames, int columns) const {
  Columns out;
  out.count = std::max(columns, 0);
  for (int b = 0; b < kBands; ++b) {
    out.peak[b].assign(out.count, 0);
    out.rms[b].assign(out.count, 0);
  }
  out.filled.assign(out.count, false);
  const int64_t total_bins = (std::max<int64_t>(length_frames, 0) + kBinFrames - 1) / kBinFrames;
  if (total_bins == 0 || out.count == 0) return out;
  std::lock_guard lock(mutex_);
  for (int c = 0; c < out.count; ++c) {
    const int64_t from = c * total_bins / out.count;
    const int64_t to = std::max(from + 1, (c + 1) * total_bins / out.count);
    std::array<float, kBands> peak{};
    std::array<double, kBands> energy{};
    int64_t frames = 0;
    bool decoded = false;
    for (int64_t i = from; i < std::min<int64_t>(to, bins_.size()); ++i) {
      const Bin& bin = bins_[i];
      decoded = decoded || bin.decoded;
      frames += bin.frames;
      for (int b = 0; b < kBands; ++b) {
        peak[b] = std::max(peak[b], bin.peak[b]);
        energy[b] += bin.sum_squares[b];
      }
    }
    if (!decoded) continue;
    out.filled[c] = true;
    for (int b = 0; b < kBands; ++b) {
      out.peak[b][c] = ToByte(peak[b]);
      if (frames > 0) out.rms[b][c] = ToByte(std::sqrt(energy[b] / static_cast<double>(frames)));
    }
  }
  return out;
}

}  // namespace quillon::engine
