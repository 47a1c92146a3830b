// Transport on the manual device: positions after rendering, values read back
// before the audio thread has run, pause and resume without a gap, the end
// of a track, holding at frequency 0, and how Play starts.
#include <gtest/gtest.h>

#include "engine/manual_engine.h"
#include "engine/reference_decode.h"

namespace quillon::testing {
namespace {

constexpr int kFade = engine::Voice::kFadeFrames;

struct PositionCase {
  int track_rate;
  double speed;
  int ms;
};

void PrintTo(const PositionCase& c, std::ostream* os) {
  *os << c.track_rate << " Hz at " << c.speed << "x for " << c.ms << " ms";
}

class PositionTest : public ::testing::TestWithParam<PositionCase> {};

TEST_P(PositionTest, AdvancesByRenderedTimeTimesSpeed) {
  const PositionCase& c = GetParam();
  ManualEngine m;
  const std::string path =
      m.Fixture("tone", AudioFormat::kWav16, {.rate = c.track_rate, .seconds = 4});
  engine::Channel& deck = m.deck(2);
  m.Open(deck, path);
  deck.SetFrequency(static_cast<int>(c.track_rate * c.speed));
  deck.Play(false);
  m.RenderMs(c.ms);
  const int64_t frames = std::llround(c.ms / 1000.0 * c.track_rate * c.speed);
  EXPECT_NEAR(deck.Position(), 4 * frames, 4);
  EXPECT_EQ(deck.Elapsed(), static_cast<int>(deck.Position() / 4 / c.track_rate));
  EXPECT_TRUE(deck.Playing());
}

INSTANTIATE_TEST_SUITE_P(Speeds, PositionTest,
                         ::testing::Values(PositionCase{44100, 1.0, 1000},
                                           PositionCase{44100, 0.5, 2500},
                                           PositionCase{44100, 2.0, 1500},
                                           PositionCase{48000, 1.0, 2000},
                                           PositionCase{22050, 1.06, 700}));

TEST(TransportTest, WrittenValuesReadBackBeforeAnyRendering) {
  ManualEngine m;
  engine::Channel& deck = m.deck(1);
  EXPECT_FALSE(deck.Playing());
  deck.Play(false);  // nothing open: nothing to play
  EXPECT_FALSE(deck.Playing());
  m.Open(deck, m.Fixture("tone", AudioFormat::kWav16, {.seconds = 2}));
  deck.Play(false);
  deck.SetPosition(40000);
  deck.SetVolume(37);
  deck.SetPan(-100);
  deck.SetFrequency(30000);
  EXPECT_TRUE(deck.Playing());
  EXPECT_FALSE(deck.Paused());
  EXPECT_EQ(deck.Position(), 40000);
  EXPECT_EQ(deck.Volume(), 37);
  EXPECT_EQ(deck.Pan(), -100);
  EXPECT_EQ(deck.Frequency(), 30000);
  deck.Pause();
  EXPECT_TRUE(deck.Paused());
  EXPECT_FALSE(deck.Playing());
  m.RenderMs(10);
  EXPECT_EQ(deck.Position(), 40000);  // paused in the same handler: never moved
  deck.SetVolume(250);
  deck.SetPan(-300);
  deck.SetFrequency(-5);
  EXPECT_EQ(deck.Volume(), 100);
  EXPECT_EQ(deck.Pan(), -100);
  EXPECT_EQ(deck.Frequency(), 0);
}

TEST(TransportTest, PauseAndResumeContinueWithoutAGap) {
  ManualEngine m;
  const std::string path = m.Fixture("tone", AudioFormat::kWav16, {.seconds = 2});
  const std::vector<float> track = ReferenceSamples(path);
  engine::Channel& deck = m.deck(1);
  m.Open(deck, path);
  deck.Play(false);
  m.Render(10000);
  deck.Pause();
  EXPECT_TRUE(deck.Paused());
  m.Render(1000);  // the fade-out runs, then the playhead holds
  const int64_t held = deck.Position() / 4;
  EXPECT_EQ(held, 10000 + kFade);
  const std::vector<float> pause = m.Render(5000);
  EXPECT_EQ(Peak(pause, 0), 0.0);
  EXPECT_EQ(deck.Position() / 4, held);
  deck.Resume();
  EXPECT_TRUE(deck.Playing());
  const std::vector<float> resumed = m.Render(4000);
  // After the fade-in, the track continues exactly where it was held.
  const std::vector<float> expected = Slice(track, held + kFade, 2000);
  EXPECT_EQ(Slice(resumed, kFade, 2000), expected);
}

TEST(TransportTest, EndOfTrackStopsAndTellsTheUiThread) {
  ManualEngine m;
  engine::Channel& deck = m.deck(1);
  m.Open(deck, m.Fixture("short", AudioFormat::kWav16, {.seconds = 0.3}));
  int changes = 0;
  m.engine().SetOnChange([&] { ++changes; });
  deck.Play(false);
  m.RenderMs(200);
  EXPECT_TRUE(deck.Playing());
  m.RenderMs(200);
  EXPECT_FALSE(deck.Playing());
  EXPECT_FALSE(deck.Paused());
  EXPECT_EQ(deck.Position(), deck.Length());
  EXPECT_EQ(deck.Elapsed(), 0);
  m.RunPosted();
  EXPECT_GE(changes, 1);
  // Play starts it over from the beginning.
  deck.Play(false);
  m.RenderMs(100);
  EXPECT_TRUE(deck.Playing());
  EXPECT_NEAR(deck.Position(), 4 * 4410, 4);
}

TEST(TransportTest, FrequencyZeroHoldsInSilence) {
  ManualEngine m;
  engine::Channel& deck = m.deck(1);
  m.Open(deck, m.Fixture("tone", AudioFormat::kWav16, {.seconds = 2}));
  deck.Play(false);
  m.Render(5000);
  deck.SetFrequency(0);
  m.Render(1000);
  const int64_t held = deck.Position();
  const std::vector<float> hold = m.Render(3000);
  EXPECT_EQ(Peak(hold, 0), 0.0);
  EXPECT_EQ(deck.Position(), held);
  EXPECT_TRUE(deck.Playing());
  deck.SetFrequency(44100);
  const std::vector<float> again = m.Render(3000);
  EXPECT_NEAR(Peak(again, 0), 0.5, 0.01);
  EXPECT_EQ(deck.Position(), held + 4 * 3000);
}

TEST(TransportTest, PlayStartsExactOrFadesInForACopy) {
  ManualEngine m;
  const std::string path = m.Fixture("tone", AudioFormat::kWav16, {.seconds = 1});
  const std::vector<float> track = ReferenceSamples(path);
  engine::Channel& deck = m.deck(1);
  engine::Channel& copy = m.engine().flanger().channel(2);
  m.Open(deck, path);
  deck.Play(false);
  EXPECT_EQ(m.Render(1000), Slice(track, 0, 1000));
  deck.Close();
  m.Render(1000);  // the deck fades out
  m.Open(copy, path);
  copy.Play(true);
  const std::vector<float> faded = m.Render(1000);
  for (int n = 0; n < kFade; ++n) {
    ASSERT_LE(std::abs(faded[2 * n]), 0.5 * n / kFade + 1e-6) << "frame " << n;
  }
  EXPECT_EQ(Slice(faded, kFade, 500), Slice(track, kFade, 500));
}

TEST(TransportTest, OpenPlayPauseInOneHandlerIsSilentAndCued) {
  ManualEngine m;
  engine::Channel& deck = m.deck(1);
  m.Open(deck, m.Fixture("tone", AudioFormat::kWav16, {.seconds = 1}));
  deck.Play(false);
  deck.Pause();
  EXPECT_EQ(Peak(m.Render(2000), 0), 0.0);
  EXPECT_TRUE(deck.Paused());
  EXPECT_EQ(deck.Position(), 0);
  deck.Stop();
  EXPECT_FALSE(deck.Paused());
  EXPECT_FALSE(deck.Playing());
}

}  // namespace
}  // namespace quillon::testing
