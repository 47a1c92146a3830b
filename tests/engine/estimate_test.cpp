// Tracks whose length is only an estimate until they are decoded to the end
// (an MP3 without an encoder tag: the estimate runs a few hundred frames past
// the real end). Jumps and playheads past the real end must neither invent a
// length nor keep a decoder busy, and the play ends where the audio ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "engine/decoder.h"
#include "engine/manual_engine.h"
#include "engine/reference_decode.h"

namespace quillon::testing {
namespace {

constexpr int64_t kChunk = engine::Track::kChunkFrames;

// 3.67 s decodes to 142 MPEG frames, 163584 PCM frames: 256 frames before
// the start of chunk 10, while the estimate reaches about 300 frames past the
// real end, into chunk 10.
constexpr double kSeconds = 3.67;

int64_t TrueFrames(const std::string& path) {
  return static_cast<int64_t>(ReferenceDecode(path).size() / 2);
}

// Renders `ms` of the manual device on another thread and reports whether it
// came back in time: a decoder that never settles a chunk would block it.
bool RenderFinishes(ManualEngine& m, double ms) {
  auto done = std::async(std::launch::async, [&] { m.RenderMs(ms); });
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
  ADD_FAILURE() << "rendering did not finish: the deck waits for audio that never comes";
  std::quick_exit(1);  // the render thread cannot be abandoned safely
}

struct PastEndCase {
  const char* name;
  int64_t past_end;  // frames after the real end, before any clamping
};

void PrintTo(const PastEndCase& c, std::ostream* os) { *os << c.name; }

class PastEndTest : public ::testing::TestWithParam<PastEndCase> {};

TEST_P(PastEndTest, SeekPastTheRealEndEndsThePlayAtTheRealLength) {
  ManualEngine m;
  const std::string path = m.Fixture("untagged", AudioFormat::kMp3NoTag, {.seconds = kSeconds});
  const int64_t frames = TrueFrames(path);
  ASSERT_EQ(frames, 10 * kChunk - 256) << "the fixture no longer straddles a chunk";
  std::string error;
  ASSERT_GT(engine::OpenDecoder(path, &error)->info().length_frames, 10 * kChunk)
      << "the estimate must reach past the real end";
  engine::Channel& deck = m.deck(1);
  m.Open(deck, path);
  deck.Play(false);
  deck.SetPosition(4 * (frames + GetParam().past_end));
  EXPECT_LE(deck.Position(), deck.Length()) << "clamped to the best known length";
  ASSERT_TRUE(RenderFinishes(m, 300));
  EXPECT_FALSE(deck.Playing());
  EXPECT_EQ(deck.EndedCount(), 1u);
  EXPECT_EQ(deck.Length(), 4 * frames);
  EXPECT_EQ(deck.Position(), deck.Length());
  m.engine().WaitForDecoders();  // returns: no role requeues itself for ever
  EXPECT_EQ(deck.Length(), 4 * frames);
}

INSTANTIATE_TEST_SUITE_P(Targets, PastEndTest,
                         ::testing::Values(PastEndCase{"IntoTheLastChunk", 100},
                                           PastEndCase{"IntoTheChunkAfter", 256 + 20},
                                           PastEndCase{"PastTheEstimate", 20 * kChunk},
                                           PastEndCase{"FarPastTheEstimate", 400 * kChunk}),
                         [](const auto& info) { return std::string(info.param.name); });

// A channel that ends one track and opens the next: until the audio thread
// takes the new track, the playhead it published still belongs to the old
// one, and the decoders must not read it as a place in the new track.
TEST(EstimateTest, PlayheadOfThePreviousTrackLeavesTheNewLengthAlone) {
  // A race between the decoder threads: it showed in about half the runs.
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    ManualEngine m;
    engine::Channel& deck = m.deck(1);
    m.Open(deck, m.Fixture("ten", AudioFormat::kWav16, {.seconds = 10}));
    deck.Play(false);
    deck.SetPosition(4 * 441000 * 99 / 100);
    m.RenderMs(200);
    ASSERT_FALSE(deck.Playing());
    const std::string mp3 = m.Fixture("three", AudioFormat::kMp3NoTag, {.seconds = 3});
    m.Open(deck, mp3);
    m.engine().WaitForDecoders();  // before the audio thread sees the new track
    EXPECT_EQ(deck.Length(), 4 * TrueFrames(mp3));
    deck.Play(false);
    ASSERT_TRUE(RenderFinishes(m, 3200));
    EXPECT_FALSE(deck.Playing());
    EXPECT_EQ(deck.Position(), 4 * TrueFrames(mp3));
  }
}

}  // namespace
}  // namespace quillon::testing
