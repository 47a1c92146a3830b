#include "library/track_tags.h"

#include <gtest/gtest.h>

#include "engine/fixtures.h"
#include "library/library_fixtures.h"
#include "platform/fault_env.h"
#include "platform/memory_env.h"

namespace quillon::library {
namespace {

using testing::Id3Frame;
using testing::TextEncoding;

struct TagCase {
  const char* name;
  int version;
  TextEncoding encoding;
};

// The same tag in every version and text encoding reads the same, as UTF-8.
class Id3v2Tags : public ::testing::TestWithParam<TagCase> {};

TEST_P(Id3v2Tags, ReadAsUtf8WithTempoKeyAndCover) {
  const TagCase& c = GetParam();
  const bool latin1 = c.encoding == TextEncoding::kLatin1;
  // Latin-1 holds no Greek; the other encodings get some.
  const std::string artist =
      latin1 ? "Beyonc\xC3\xA9" : "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1 \xF0\x9F\x8E\xB5";
  const std::string year_frame = c.version == 4 ? "TDRC" : "TYER";
  std::vector<Id3Frame> frames = {
      {"TIT2", "Caf\xC3\xA9 Nights"}, {"TPE1", artist},   {"TALB", "Album"}, {"TCON", "Deep House"},
      {year_frame, "2019"},           {"TRCK", "7/12"},   {"TBPM", "124"},   {"TKEY", "F#m"},
      {"COMM", "for the warm-up"},    {"APIC", "\x89PNG"}};
  platform::MemoryEnv env;
  env.SetFile("/m/a.mp3", testing::Id3v2Tag(c.version, c.encoding, frames) + testing::Mp3Audio());
  TrackTags tags;
  std::string error;
  ASSERT_TRUE(ReadTrackTags(env, "/m/a.mp3", &tags, &error)) << error;
  EXPECT_EQ(tags.title, "Caf\xC3\xA9 Nights");
  EXPECT_EQ(tags.artist, artist);
  EXPECT_EQ(tags.album, "Album");
  EXPECT_EQ(tags.genre, "Deep House");
  EXPECT_EQ(tags.year, 2019);
  EXPECT_EQ(tags.track_number, 7);
  EXPECT_EQ(tags.bpm, 124);
  EXPECT_EQ(tags.key, "11A");
  EXPECT_EQ(tags.comment, "for the warm-up");
  EXPECT_TRUE(tags.has_cover);
  EXPECT_EQ(tags.format, "mp3");
  EXPECT_EQ(tags.bitrate_kbps, 128);
  EXPECT_EQ(tags.sample_rate, 44100);
}

INSTANTIATE_TEST_SUITE_P(Versions, Id3v2Tags,
                         ::testing::Values(TagCase{"v23_latin1", 3, TextEncoding::kLatin1},
                                           TagCase{"v23_utf16", 3, TextEncoding::kUtf16Bom},
                                           TagCase{"v24_latin1", 4, TextEncoding::kLatin1},
                                           TagCase{"v24_utf16", 4, TextEncoding::kUtf16Bom},
                                           TagCase{"v24_utf16be", 4, TextEncoding::kUtf16Be},
                                           TagCase{"v24_utf8", 4, TextEncoding::kUtf8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrackTags, Id3v1IsLatin1) {
  platform::MemoryEnv env;
  env.SetFile("/m/old.mp3", testing::Mp3Audio() + testing::Id3v1Bytes("Na\xEFve", "Bj\xF6rk",
                                                                      "Post", "1995", "", 3, 13));
  TrackTags tags;
  std::string error;
  ASSERT_TRUE(ReadTrackTags(env, "/m/old.mp3", &tags, &error)) << error;
  EXPECT_EQ(tags.title, "Na\xC3\xAFve");
  EXPECT_EQ(tags.artist, "Bj\xC3\xB6rk");
  EXPECT_EQ(tags.album, "Post");
  EXPECT_EQ(tags.year, 1995);
  EXPECT_EQ(tags.track_number, 3);
  EXPECT_EQ(tags.genre, "Pop");
  EXPECT_FALSE(tags.has_cover);
}

// A constant-rate MPEG stream's length counts its frames' bytes alone, not
// the tags before or after them: four frames of 417 bytes at 128 kb/s.
TEST(TrackTags, Mp3LengthCountsTheFramesNotTheTags) {
  const std::string front = testing::Id3v2Tag(4, TextEncoding::kUtf8, {{"TIT2", "Front"}});
  const std::string back = testing::Id3v1Bytes("Back", "", "", "", "", 1, 0);
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"id3v2", front + testing::Mp3Audio(4)},
               {"id3v1", testing::Mp3Audio(4) + back},
               {"both", front + testing::Mp3Audio(4) + back}};
  platform::MemoryEnv env;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.SetFile("/m/a.mp3", c.bytes);
    TrackTags tags;
    std::string error;
    ASSERT_TRUE(ReadTrackTags(env, "/m/a.mp3", &tags, &error)) << error;
    EXPECT_EQ(tags.length_ms, 104);
    EXPECT_EQ(tags.bitrate_kbps, 128);
    EXPECT_EQ(tags.sample_rate, 44100);
  }
}

TEST(TrackTags, FlacVorbisComment) {
  platform::MemoryEnv env;
  env.SetFile("/m/a.flac",
              testing::FlacStub({"TITLE=Tr\xC3\xA8s", "ARTIST=Someone", "GENRE=Techno",
                                 "DATE=2021-05-01", "BPM=128.00", "INITIALKEY=8A", "TRACKNUMBER=2"},
                                90.0, true));
  TrackTags tags;
  std::string error;
  ASSERT_TRUE(ReadTrackTags(env, "/m/a.flac", &tags, &error)) << error;
  EXPECT_EQ(tags.title, "Tr\xC3\xA8s");
  EXPECT_EQ(tags.artist, "Someone");
  EXPECT_EQ(tags.genre, "Techno");
  EXPECT_EQ(tags.year, 2021);
  EXPECT_EQ(tags.bpm, 128);
  EXPECT_EQ(tags.key, "8A");
  EXPECT_EQ(tags.length_ms, 90000);
  EXPECT_TRUE(tags.has_cover);
  EXPECT_EQ(tags.format, "flac");
}

// Files the real encoders wrote, tagged through TagLib the way other
// programs tag them.
TEST(TrackTags, EveryContainerTheEnginePlays) {
  testing::TempDir dir;
  struct Case {
    testing::AudioFormat format;
    const char* name;
  } cases[] = {{testing::AudioFormat::kOgg, "a.ogg"},     {testing::AudioFormat::kOpus, "a.opus"},
               {testing::AudioFormat::kFlac, "a.flac"},   {testing::AudioFormat::kWav16, "a.wav"},
               {testing::AudioFormat::kAiff16, "a.aiff"}, {testing::AudioFormat::kMp3, "a.mp3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Tone tone;
    tone.seconds = 2;
    if (c.format == testing::AudioFormat::kOpus) tone.rate = 48000;
    const std::string path = dir.File(c.name);
    ASSERT_TRUE(testing::WriteTone(path, c.format, tone));
    ASSERT_TRUE(testing::SetTags(path, {{"TITLE",
                                         "\xC3\x9C"
                                         "ber"},
                                        {"ARTIST", "Band"},
                                        {"BPM", "122"},
                                        {"INITIALKEY", "Dbm"}}));
    TrackTags tags;
    std::string error;
    ASSERT_TRUE(ReadTrackTags(platform::Env::Default(), path, &tags, &error)) << error;
    EXPECT_EQ(tags.title,
              "\xC3\x9C"
              "ber");
    EXPECT_EQ(tags.artist, "Band");
    EXPECT_EQ(tags.bpm, 122);
    EXPECT_EQ(tags.key, "12A");
    EXPECT_NEAR(static_cast<double>(tags.length_ms), 2000, 120);
  }
}

TEST(TrackTags, BadInputIsRefusedOrReadSafely) {
  platform::MemoryEnv env;
  // A tag that claims 256 MB in a file of a few kB.
  env.SetFile(
      "/m/huge.mp3",
      testing::Id3v2Tag(4, TextEncoding::kUtf8, {{"TIT2", "x"}}, 0x0FFFFFFF) + testing::Mp3Audio());
  // UTF-16 text cut in the middle of a unit and of a surrogate pair.
  std::string odd = testing::Id3v2Tag(3, TextEncoding::kUtf16Bom, {{"TIT2", "ok\xF0\x9F\x8E\xB5"}});
  odd[10 + 7] = static_cast<char>(odd[10 + 7] - 3);  // frame size shorter than its text
  env.SetFile("/m/odd.mp3", odd + testing::Mp3Audio());
  env.SetFile("/m/text.mp3", std::string(5000, 'a'));
  env.SetFile("/m/empty.flac", "");
  TrackTags tags;
  std::string error;
  // Either read or refused with a message: never a crash, never a huge read.
  ReadTrackTags(env, "/m/huge.mp3", &tags, &error);
  ReadTrackTags(env, "/m/odd.mp3", &tags, &error);
  EXPECT_FALSE(ReadTrackTags(env, "/m/text.mp3", &tags, &error));
  EXPECT_EQ(error, "Not an audio file: /m/text.mp3");
  EXPECT_FALSE(ReadTrackTags(env, "/m/empty.flac", &tags, &error));
  EXPECT_FALSE(ReadTrackTags(env, "/m/none.mp3", &tags, &error));
  EXPECT_NE(error.find("/m/none.mp3"), std::string::npos);

  platform::FaultEnv faults(env);
  faults.Fail(platform::FaultEnv::Op::kReadAt, "/m/odd.mp3", EIO);
  EXPECT_FALSE(ReadTrackTags(faults, "/m/odd.mp3", &tags, &error));
}

TEST(TrackTags, KeysInWheelNotation) {
  struct {
    const char* text;
    const char* wheel;
  } cases[] = {{"Am", "8A"},
               {"C", "8B"},
               {"F#m", "11A"},
               {"Gbm", "11A"},
               {"Dbm", "12A"},
               {"C#m", "12A"},
               {"B", "1B"},
               {"Abm", "1A"},
               {"E", "12B"},
               {"Bb", "6B"},
               {"Bbm", "3A"},
               {"A minor", "8A"},
               {"Dmaj", "10B"},
               {"8A", "8A"},
               {"08b", "8B"},
               {"12B", "12B"},
               {"13A", ""},
               {"0A", ""},
               {"H", ""},
               {"", ""},
               {"o", ""},
               {"Am7", ""},
               {"F\xE2\x99\xAFm", "11A"}};
  for (const auto& c : cases) EXPECT_EQ(KeyToWheel(c.text), c.wheel) << c.text;
}

TEST(TrackTags, AudioFileNames) {
  EXPECT_TRUE(IsAudioFileName("/m/a.MP3"));
  EXPECT_TRUE(IsAudioFileName("/m/a.opus"));
  EXPECT_TRUE(IsAudioFileName("/m/a.aiff"));
  EXPECT_FALSE(IsAudioFileName("/m/a.txt"));
  EXPECT_FALSE(IsAudioFileName("/m/mp3"));
  EXPECT_NE(AudioFilePatterns().find("*.flac"), std::string::npos);
}

}  // namespace
}  // namespace quillon::library
