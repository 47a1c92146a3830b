// Every decodable format: exact length, the native rate, and a tone that
// comes out at the right pitch on each side at half, normal and double speed.
#include <gtest/gtest.h>

#include "engine/manual_engine.h"
#include "engine/reference_decode.h"

namespace quillon::testing {
namespace {

struct FormatCase {
  const char* name;
  AudioFormat format;
  int rate;
  int channels;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

// Formats whose length is not knowable from the tone alone (no gapless
// information): the decoder must yield exactly what a full decode yields.
bool LengthFromFullDecode(AudioFormat format) {
  return format == AudioFormat::kMp3NoTag || format == AudioFormat::kMp2;
}

TEST_P(FormatTest, LengthRateAndPitch) {
  const FormatCase& c = GetParam();
  ManualEngine m;
  const Tone tone{.rate = c.rate, .channels = c.channels, .seconds = 2.25};
  const std::string path = m.Fixture(c.name, c.format, tone);
  engine::Channel& deck = m.deck(1);
  m.Open(deck, path);
  EXPECT_EQ(deck.Frequency(), c.rate);
  m.engine().WaitForDecoders();

  int64_t frames = ToneFrames(tone);
  if (LengthFromFullDecode(c.format)) {
    frames = static_cast<int64_t>(ReferenceDecode(path).size() / 2);
    EXPECT_GT(frames, ToneFrames(tone));  // encoder delay and padding stay in
  }
  EXPECT_EQ(deck.Length(), frames * 4);
  EXPECT_EQ(deck.Duration(), frames / c.rate);

  const double freq_r = c.channels == 1 ? tone.freq_l : tone.freq_r;
  for (double speed : {0.5, 1.0, 2.0}) {
    SCOPED_TRACE(speed);
    deck.SetFrequency(static_cast<int>(c.rate * speed));
    deck.Play(false);
    m.RenderMs(200);  // past the encoder delay of an untagged MP3 (74 ms at 22050 Hz)
    const std::vector<float> out = m.RenderMs(300);
    EXPECT_NEAR(ToneFrequency(out, 0, m.rate()), tone.freq_l * speed, tone.freq_l * speed * 2e-3);
    EXPECT_NEAR(ToneFrequency(out, 1, m.rate()), freq_r * speed, freq_r * speed * 2e-3);
    EXPECT_NEAR(Peak(out, 0), tone.amplitude, 0.05);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FormatTest,
    ::testing::Values(FormatCase{"wav8_mono", AudioFormat::kWav8, 44100, 1},
                      FormatCase{"wav8_stereo", AudioFormat::kWav8, 32000, 2},
                      FormatCase{"wav16_mono", AudioFormat::kWav16, 22050, 1},
                      FormatCase{"wav16_stereo", AudioFormat::kWav16, 44100, 2},
                      FormatCase{"wav24_mono", AudioFormat::kWav24, 48000, 1},
                      FormatCase{"wav24_stereo", AudioFormat::kWav24, 44100, 2},
                      FormatCase{"aiff16_stereo", AudioFormat::kAiff16, 44100, 2},
                      FormatCase{"flac_stereo", AudioFormat::kFlac, 48000, 2},
                      FormatCase{"ogg_stereo", AudioFormat::kOgg, 44100, 2},
                      FormatCase{"opus_stereo", AudioFormat::kOpus, 48000, 2},
                      FormatCase{"mp3_22050", AudioFormat::kMp3, 22050, 2},
                      FormatCase{"mp3_32000_mono", AudioFormat::kMp3, 32000, 1},
                      FormatCase{"mp3_44100", AudioFormat::kMp3, 44100, 2},
                      FormatCase{"mp3_48000", AudioFormat::kMp3, 48000, 2},
                      FormatCase{"mp3_untagged_44100", AudioFormat::kMp3NoTag, 44100, 2},
                      FormatCase{"mp3_untagged_22050_mono", AudioFormat::kMp3NoTag, 22050, 1},
                      FormatCase{"mp2_44100", AudioFormat::kMp2, 44100, 2},
                      FormatCase{"mp2_48000_mono", AudioFormat::kMp2, 48000, 1}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quillon::testing
