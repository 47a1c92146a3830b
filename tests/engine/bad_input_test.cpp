// Files that cannot be played fail to open with a clear message while the
// other deck plays on; damaged files that still hold audio play what they
// hold and say how long that is. And the track cache shares one buffer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <functional>

#include "engine/manual_engine.h"

namespace quillon::testing {
namespace {

struct BadCase {
  const char* name;
  // Makes the file in `dir` and returns its path.
  std::function<std::string(const TempDir& dir)> make;
  const char* reason;  // part of the expected message
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

std::string GoodMp3(const TempDir& dir) {
  const std::string path = dir.File("good.mp3");
  WriteTone(path, AudioFormat::kMp3, {.seconds = 2});
  return path;
}

class BadInputTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInputTest, OpenFailsClearlyAndTheOtherDeckPlaysOn) {
  ManualEngine m;
  engine::Channel& other = m.deck(2);
  m.Open(other, m.Fixture("other", AudioFormat::kWav16, {.seconds = 3, .freq_l = 1500}));
  other.Play(false);
  m.RenderMs(50);

  engine::Channel& deck = m.deck(1);
  m.Open(deck, m.Fixture("previous", AudioFormat::kWav16, {.seconds = 1}));
  const std::string path = GetParam().make(m.dir());
  std::string error;
  EXPECT_FALSE(deck.OpenFile(path, &error));
  EXPECT_EQ(error.rfind("Cannot open file: " + path + ": ", 0), 0u) << error;
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
  EXPECT_EQ(deck.File(), "");
  EXPECT_EQ(deck.Length(), 0);
  deck.Play(false);
  EXPECT_FALSE(deck.Playing());

  const std::vector<float> out = m.RenderMs(200);
  EXPECT_FALSE(deck.Playing());
  EXPECT_TRUE(other.Playing());
  EXPECT_NEAR(ToneFrequency(out, 0, m.rate()), 1500, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadInputTest,
    ::testing::Values(
        BadCase{"Missing", [](const TempDir& d) { return d.File("nowhere.mp3"); }, "No such file"},
        BadCase{"Empty",
                [](const TempDir& d) {
                  WriteBytes(d.File("empty.mp3"), "");
                  return d.File("empty.mp3");
                },
                "empty"},
        BadCase{"Folder", [](const TempDir& d) { return d.path(); }, "not a regular file"},
        BadCase{"Fifo",
                [](const TempDir& d) {
                  mkfifo(d.File("pipe.mp3").c_str(), 0600);
                  return d.File("pipe.mp3");
                },
                "not a regular file"},
        BadCase{"TextNamedMp3",
                [](const TempDir& d) {
                  std::string text;
                  for (int i = 0; i < 400; ++i) text += "This is a play list, not a song.\r\n";
                  WriteBytes(d.File("notes.mp3"), text);
                  return d.File("notes.mp3");
                },
                "not a playable audio file"},
        BadCase{"RandomBytesMp3",
                [](const TempDir& d) {
                  std::string noise(50000, '\0');
                  uint32_t x = 12345;
                  for (char& c : noise) {
                    x = x * 1664525 + 1013904223;
                    c = static_cast<char>((x >> 24) & 0x7f);  // no frame sync possible
                  }
                  WriteBytes(d.File("noise.mp3"), noise);
                  return d.File("noise.mp3");
                },
                "not a playable audio file"},
        BadCase{"Mp3CutInsideItsFirstFrame",
                [](const TempDir& d) {
                  const std::string cut = d.File("cut.mp3");
                  WriteBytes(cut, ReadBytes(GoodMp3(d)).substr(0, 300));
                  return cut;
                },
                "file"},
        BadCase{"WavHeaderOnly",
                [](const TempDir& d) {
                  const std::string wav = d.File("header.wav");
                  WriteTone(wav, AudioFormat::kWav16, {.seconds = 1});
                  WriteBytes(wav, ReadBytes(wav).substr(0, 44));
                  return wav;
                },
                "no audio"}),
    [](const auto& info) { return std::string(info.param.name); });

// A WAV whose data chunk claims ten times what the file holds, and an MP3 cut
// in the middle: both play the audio that is there, Length ends up as that
// much, and the play ends there.
TEST(DamagedFileTest, PlaysWhatIsThereAndEndsThere) {
  ManualEngine m;
  const std::string wav = m.Fixture("lying", AudioFormat::kWav16, {.seconds = 1});
  std::string bytes = ReadBytes(wav);
  const uint32_t claimed = 10 * 44100 * 4;
  for (int i = 0; i < 4; ++i) bytes[40 + i] = static_cast<char>((claimed >> (8 * i)) & 0xff);
  WriteBytes(wav, bytes);
  const std::string mp3 = m.dir().File("half.mp3");
  WriteTone(mp3, AudioFormat::kMp3, {.seconds = 4});
  const std::string whole = ReadBytes(mp3);
  WriteBytes(mp3, whole.substr(0, whole.size() / 2));

  struct Expect {
    std::string path;
    int64_t min_frames;
    int64_t max_frames;
  };
  for (const Expect& e : {Expect{wav, 44100, 44100}, Expect{mp3, 80000, 96000}}) {
    SCOPED_TRACE(e.path);
    engine::Channel& deck = m.deck(1);
    m.Open(deck, e.path);
    m.engine().WaitForDecoders();
    EXPECT_GE(deck.Length(), 4 * e.min_frames);
    EXPECT_LE(deck.Length(), 4 * e.max_frames);
    deck.Play(false);
    m.RenderMs(2500);
    EXPECT_FALSE(deck.Playing());
    EXPECT_EQ(deck.Position(), deck.Length());
  }
}

TEST(TrackCacheTest, ADeckAndItsCopiesShareOneBuffer) {
  ManualEngine m;
  const std::string path = m.Fixture("shared", AudioFormat::kMp3, {.seconds = 3});
  m.Open(m.deck(1), path);
  m.Open(m.engine().flanger().channel(1), path);
  m.Open(m.engine().overloop().channel(1), path);
  m.engine().WaitForDecoders();
  EXPECT_EQ(m.engine().LiveTracks(), 1);
  const size_t bytes = m.engine().TrackMemoryBytes();
  EXPECT_EQ(bytes, m.deck(1).TrackMemoryBytes());

  // A file changed since (a tag written in place) is decoded afresh.
  AppendId3v1(path, {.title = "New title"});
  const timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  utimensat(AT_FDCWD, path.c_str(), later, 0);
  m.Open(m.engine().flanger().channel(1), path);
  EXPECT_EQ(m.engine().LiveTracks(), 2);

  for (engine::Instance* instance :
       {&m.engine().deck(), &m.engine().flanger(), &m.engine().overloop()}) {
    instance->channel(1).Close();
  }
  m.RenderMs(10);  // the audio thread lets go of the buffers
  m.engine().WaitForDecoders();
  EXPECT_EQ(m.engine().LiveTracks(), 0);
}

}  // namespace
}  // namespace quillon::testing
