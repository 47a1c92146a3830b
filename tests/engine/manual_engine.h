// Test helper, one thread: an AudioEngine on the manual device with a fresh
// fixture folder, rendering on demand and keeping what it rendered.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cmath>
#include <string>
#include <vector>

#include "engine/audio_engine.h"
#include "engine/fixtures.h"

namespace quillon::testing {

class ManualEngine {
 public:
  explicit ManualEngine(int rate = 44100)
      : engine_(io_, engine::EngineOptions{.device = engine::DeviceKind::kManual}) {
    int asked = rate;
    std::string error;
    EXPECT_TRUE(engine_.Initialize(asked, &error)) << error;
  }

  engine::AudioEngine& engine() { return engine_; }
  engine::Channel& deck(int n) { return engine_.deck().channel(n); }
  boost::asio::io_context& io() { return io_; }
  const TempDir& dir() const { return dir_; }
  int rate() const { return engine_.output_rate(); }

  // Writes a fixture into the folder and returns its path.
  std::string Fixture(const std::string& name, AudioFormat format, const Tone& tone) {
    const std::string path = dir_.File(name + Extension(format));
    std::string error;
    EXPECT_TRUE(WriteTone(path, format, tone, &error)) << error;
    return path;
  }

  // Opens `path` on a deck channel, failing the test on error.
  void Open(engine::Channel& channel, const std::string& path) {
    std::string error;
    ASSERT_TRUE(channel.OpenFile(path, &error)) << error;
  }

  // Writes a fixture and opens it on sample pad `n`.
  engine::PadVoice& OpenPad(int n, const std::string& name, const Tone& tone) {
    engine::PadVoice& pad = engine_.pad(n);
    std::string error;
    EXPECT_TRUE(pad.Open(Fixture(name, AudioFormat::kWav16, tone), &error)) << error;
    return pad;
  }

  // Renders `frames` and returns them (interleaved stereo).
  std::vector<float> Render(int64_t frames) {
    std::vector<float> out(static_cast<size_t>(2 * frames));
    engine_.RenderManual(frames, out.data());
    return out;
  }
  std::vector<float> RenderMs(double ms) { return Render(std::llround(ms * rate() / 1000.0)); }

  // Runs the callbacks the engine posted.
  void RunPosted() {
    io_.restart();
    io_.poll();
  }

 private:
  TempDir dir_;
  boost::asio::io_context io_;
  engine::AudioEngine engine_;
};

}  // namespace quillon::testing
