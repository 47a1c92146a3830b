#include "engine/waveform_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace quillon::engine {
namespace {

constexpr int kRate = 44100;
constexpr int64_t kRun = 16384;  // one decoder chunk

// Stereo 16-bit: a 100 Hz tone at half level in the second half.
std::vector<int16_t> Material(int64_t frames) {
  std::vector<int16_t> out(2 * frames, 0);
  for (int64_t i = frames / 2; i < frames; ++i) {
    const auto v = static_cast<int16_t>(16384 * std::sin(2 * std::numbers::pi * 100.0 * i / kRate));
    out[2 * i] = out[2 * i + 1] = v;
  }
  return out;
}

// Chunks as the decoders deliver them: the preroll is passed when the chunk
// before is already summarised.
void AddRuns(WaveformSummary& summary, const std::vector<int16_t>& pcm,
             const std::vector<int>& order, std::vector<bool>& done) {
  for (int k : order) {
    const int16_t* preroll = k > 0 && done[k - 1]
                                 ? pcm.data() + 2 * (k * kRun - WaveformSummary::kPrerollFrames)
                                 : nullptr;
    summary.Add(k * kRun, pcm.data() + 2 * k * kRun, kRun, preroll);
    done[k] = true;
  }
}

TEST(WaveformSummary, FillsInAnyOrderToTheSameOverview) {
  constexpr int kRuns = 8;
  const std::vector<int16_t> pcm = Material(kRuns * kRun);
  WaveformSummary in_order(kRate);
  std::vector<bool> done_a(kRuns, false);
  AddRuns(in_order, pcm, {0, 1, 2, 3, 4, 5, 6, 7}, done_a);

  WaveformSummary jumping(kRate);
  std::vector<bool> done_b(kRuns, false);
  const uint64_t before = jumping.Revision();
  AddRuns(jumping, pcm, {0, 6, 7}, done_b);  // a seek ahead of the fill
  EXPECT_GT(jumping.Revision(), before);
  const WaveformSummary::Columns partial = jumping.Render(kRuns * kRun, 64);
  EXPECT_TRUE(partial.filled[0]);
  EXPECT_FALSE(partial.filled[16]);  // run 2 is not there yet
  EXPECT_TRUE(partial.filled[63]);
  AddRuns(jumping, pcm, {1, 2, 3, 4, 5}, done_b);

  const WaveformSummary::Columns a = in_order.Render(kRuns * kRun, 64);
  const WaveformSummary::Columns b = jumping.Render(kRuns * kRun, 64);
  for (int c = 0; c < 64; ++c) {
    ASSERT_TRUE(b.filled[c]);
    // Silence reads 0; the tone is in the low band at about half level.
    if (c < 32) {
      EXPECT_EQ(a.peak[0][c], 0) << c;
    } else if (c > 32) {
      EXPECT_NEAR(a.peak[0][c], 128 * 0.89, 12) << c;
    }
    for (int band = 0; band < WaveformSummary::kBands; ++band) {
      // A run that came before its neighbour settled its filters on itself.
      EXPECT_NEAR(a.peak[band][c], b.peak[band][c], 3) << band << " " << c;
      EXPECT_NEAR(a.rms[band][c], b.rms[band][c], 2) << band << " " << c;
    }
  }
}

TEST(WaveformSummary, ShortTracksSpreadOverAllColumns) {
  // Fewer bins than columns: every column shows the bin it falls in.
  WaveformSummary summary(kRate);
  const std::vector<int16_t> pcm = Material(10 * WaveformSummary::kBinFrames);
  summary.Add(0, pcm.data(), 10 * WaveformSummary::kBinFrames);
  const WaveformSummary::Columns columns = summary.Render(10 * WaveformSummary::kBinFrames, 100);
  for (int c = 0; c < 100; ++c) EXPECT_TRUE(columns.filled[c]) << c;
  EXPECT_EQ(columns.peak[0][0], 0);
  EXPECT_GT(columns.peak[0][99], 90);
  EXPECT_EQ(summary.Render(0, 100).filled[0], false);
}

}  // namespace
}  // namespace quillon::engine
