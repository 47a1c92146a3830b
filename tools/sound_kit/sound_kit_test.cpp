// The synthesised pad sounds and beep, as the build staged them: every file
// the pads and the search expect is there, a plain 44.1 kHz WAV of 0.3 to
// 3 s, peaking at -3 dBFS.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

TEST(SoundKit, EveryFileHasItsRateLengthAndPeak) {
  const std::string dir = QUILLON_STAGED_ASSETS;
  const char* const files[] = {"Sounds/alert.wav",
                               "Sounds/bell.wav",
                               "Sounds/clap.wav",
                               "Sounds/explode.wav",
                               "Sounds/giddy laugh.wav",
                               "Sounds/horn.wav",
                               "Sounds/laugh.wav",
                               "Sounds/scream.wav",
                               "Sounds/siren.wav",
                               "Sounds/toilet.wav",
                               "Sounds/whistle wolf.wav",
                               "Sounds/whistle.wav",
                               "beep.wav"};
  for (const char* file : files) {
    // Tags every failure below with the file name, so a mismatch points to the exact sound.
    SCOPED_TRACE(file);
    SF_INFO info{};
    SNDFILE* sf = sf_open((dir + "/" + file).c_str(), SFM_READ, &info);
    // An ASSERT inside the loop ends the whole test, so files after a missing one go unchecked;
    // sf_strerror(nullptr) reports why the open failed.
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    // Exact equality means the file must be WAV with 16-bit PCM and nothing else, such as float or
    // 24-bit.
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.samplerate, 44100);
    // The frame count is cast to double to avoid integer division, so 13230 frames at 44100 Hz
    // gives exactly 0.3 s.
    const double seconds = static_cast<double>(info.frames) / info.samplerate;
    EXPECT_GE(seconds, 0.3);
    EXPECT_LE(seconds, 3.0);
    // The buffer holds interleaved samples, so a stereo file needs frames times two entries.
    std::vector<short> pcm(static_cast<size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_read_short(sf, pcm.data(), static_cast<sf_count_t>(pcm.size())),
              static_cast<sf_count_t>(pcm.size()));
    sf_close(sf);
    int peak = 0;
    // Widening to int before abs keeps -32768 from overflowing a short.
    for (short x : pcm) peak = std::max(peak, std::abs(static_cast<int>(x)));
    // -3 dBFS is a peak of about 23198, and the 0.1 dB tolerance allows roughly 22933 to 23467; a
    // silent file gives log10(0) and fails.
    EXPECT_NEAR(20 * std::log10(peak / 32768.0), -3.0, 0.1);
  }
}

}  // namespace
