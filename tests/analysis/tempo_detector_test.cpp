#include "analysis/tempo_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "analysis/click_track.h"

namespace quillon::analysis {
namespace {

std::optional<TempoEstimate> Detect(const std::vector<float>& mono, int rate) {
  TempoDetector detector(rate);
  // Fed in uneven pieces, as the worker reads blocks.
  for (size_t at = 0; at < mono.size(); at += 3001) {
    detector.Feed(mono.data() + at, std::min<int64_t>(3001, mono.size() - at));
  }
  return detector.Finish();
}

TEST(TempoDetector, ClickTracksWithinHalfBpm) {
  struct Case {
    double bpm;
    int rate;
    double first_beat_s;
  };
  for (const Case& c : {Case{70, 44100, 0.0}, Case{90, 44100, 0.25}, Case{120, 44100, 0.1},
                        Case{128, 48000, 0.0}, Case{140, 44100, 0.3}, Case{174, 44100, 0.05}}) {
    SCOPED_TRACE(c.bpm);
    const std::optional<TempoEstimate> found =
        Detect(testing::ClickTrack(c.bpm, 30.0, c.rate, c.first_beat_s), c.rate);
    ASSERT_TRUE(found.has_value());
    EXPECT_NEAR(found->bpm, c.bpm, 0.5);
    // The first beat, to within a hop or two.
    EXPECT_NEAR(found->first_beat_ms, c.first_beat_s * 1000.0, 15.0);
    EXPECT_GT(found->confidence, 0.5);
  }
}

// Kick on the beat, hat on the off-beat, a chord under both. Where the hat
// is as strong as the kick (at 80 BPM) the eighth notes may read as the beat
// (160); a third off (the triplet readings) is always wrong.
TEST(TempoDetector, MusicLikeMaterialReadsTheTempoOrItsDouble) {
  for (double bpm : {80.0, 100.0, 124.0, 150.0, 170.0}) {
    SCOPED_TRACE(bpm);
    const std::optional<TempoEstimate> found =
        Detect(testing::ClickTrack(bpm, 40.0, 44100, 0.2, true), 44100);
    ASSERT_TRUE(found.has_value());
    const double level = found->bpm > 1.5 * bpm ? 2.0 : 1.0;
    EXPECT_NEAR(found->bpm, level * bpm, 0.5);
  }
}

TEST(TempoDetector, NoPulseOrTooShortGivesNothing) {
  EXPECT_FALSE(Detect(std::vector<float>(44100 * 20, 0.0f), 44100).has_value());
  EXPECT_FALSE(Detect(testing::ClickTrack(120, 2.0, 44100, 0.0), 44100).has_value());
  // A steady tone: its flux is noise, and whatever period fits it best
  // stands out of it too little to count.
  std::vector<float> tone(44100 * 20);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * i / 44100));
  }
  EXPECT_FALSE(Detect(tone, 44100).has_value());
}

}  // namespace
}  // namespace quillon::analysis
