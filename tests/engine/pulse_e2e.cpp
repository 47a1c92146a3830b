// The two halves of the sound-server test that pulse_e2e.sh runs:
//
//   pulse_e2e play <folder>    plays a 1 kHz tone on the left and 1.5 kHz on
//                              the right through AudioEngine on its default
//                              output (the sound server's stream), switches
//                              to the first listed device part way, changes
//                              the buffer, and plays to the end; fails when
//                              the engine did not play on the server itself.
//   pulse_e2e check <file.wav> checks that a recording holds that tone, each
//                              frequency on its own side.
#include <sndfile.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/audio_engine.h"
#include "engine/fixtures.h"

namespace {

using quillon::testing::AudioFormat;

constexpr double kLeftHz = 1000;
constexpr double kRightHz = 1500;

int Play(const std::string& folder) {
  const std::string path = folder + "/tone.wav";
  std::string error;
  if (!quillon::testing::WriteTone(path, AudioFormat::kWav16,
                                   {.seconds = 2.0, .freq_l = kLeftHz, .freq_r = kRightHz},
                                   &error)) {
    std::fprintf(stderr, "fixture: %s\n", error.c_str());
    return 1;
  }
  boost::asio::io_context io;
  quillon::engine::AudioEngine engine(io, {});
  std::printf("devices:");
  for (int i = 0; i < engine.DeviceCount(); ++i) std::printf(" [%s]", engine.DeviceName(i).c_str());
  std::printf("\n");
  int rate = 44100;
  engine.Initialize(rate, &error);
  if (engine.UsingFallback() || engine.Backend() != "pulse") {
    std::fprintf(stderr, "not playing on the sound server (%s): %s\n", engine.Backend().c_str(),
                 error.c_str());
    return 1;
  }
  quillon::engine::Channel& deck = engine.deck().channel(1);
  if (!deck.OpenFile(path, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  deck.Play(false);
  auto run_for = [&](std::chrono::milliseconds span) {
    io.run_for(span);
    io.restart();
  };
  run_for(std::chrono::milliseconds(600));
  // Switching the output while playing reopens the stream, and the deck
  // plays on from where it was.
  const int64_t before = deck.Position();
  const int other = engine.DeviceCount() > 0 ? 0 : -1;
  if (!engine.SetOutputDevice(other, &error)) {
    std::fprintf(stderr, "switching to device %d: %s\n", other, error.c_str());
    return 1;
  }
  if (!deck.Playing() || deck.Position() < before || engine.Backend() != "pulse") {
    std::fprintf(stderr, "the deck did not keep its place across the device switch\n");
    return 1;
  }
  run_for(std::chrono::milliseconds(200));
  // A new latency applies to the running stream, and the deck plays on.
  const int64_t before_buffer = deck.Position();
  if (!engine.SetBufferFrames(512, &error) || !deck.Playing() || deck.Position() < before_buffer) {
    std::fprintf(stderr, "changing the buffer: %s\n", error.c_str());
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (deck.Playing() && std::chrono::steady_clock::now() < deadline) {
    run_for(std::chrono::milliseconds(50));
  }
  const bool ended = !deck.Playing();
  // Let the last buffers through the server before the stream closes.
  run_for(std::chrono::milliseconds(300));
  std::printf("played at %d Hz on %s, ended %d, underruns %lld, server underruns %lld\n", rate,
              engine.Backend().c_str(), ended, static_cast<long long>(engine.Underruns()),
              static_cast<long long>(engine.ServerUnderruns()));
  engine.Shutdown();
  return ended ? 0 : 1;
}

int Check(const std::string& wav) {
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  if (!file || info.channels != 2) {
    std::fprintf(stderr, "cannot read a stereo recording from %s\n", wav.c_str());
    return 1;
  }
  std::vector<float> audio(static_cast<size_t>(info.frames * 2));
  sf_readf_float(file, audio.data(), info.frames);
  sf_close(file);
  // Judged on the cleanest 100 ms of the recording: on a loaded machine the
  // stream may underrun, and the device switch leaves a gap.
  const int rate = info.samplerate;
  const int64_t window = rate / 10;
  if (info.frames < window) {
    std::fprintf(stderr, "recording too short: %lld frames\n", static_cast<long long>(info.frames));
    return 1;
  }
  bool ok = false;
  double best = 0;
  for (int64_t at = 0; at + window <= info.frames && !ok; at += window / 2) {
    const std::vector<float> part = quillon::testing::Slice(audio, at, window);
    const double left_own = quillon::testing::GoertzelPower(part, 0, rate, kLeftHz);
    const double left_other = quillon::testing::GoertzelPower(part, 0, rate, kRightHz);
    const double right_own = quillon::testing::GoertzelPower(part, 1, rate, kRightHz);
    const double right_other = quillon::testing::GoertzelPower(part, 1, rate, kLeftHz);
    // A tone of amplitude 0.5 gives 0.0625; the other side's must be absent.
    ok = left_own > 0.05 && right_own > 0.05 && left_other < left_own / 1000 &&
         right_other < right_own / 1000;
    if (ok || left_own + right_own > best) {
      best = left_own + right_own;
      std::printf(
          "at %.2f s: left %.4g at 1 kHz, %.4g at 1.5 kHz; right %.4g at 1.5 kHz, %.4g at "
          "1 kHz\n",
          static_cast<double>(at) / rate, left_own, left_other, right_own, right_other);
    }
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "play") return Play(argv[2]);
  if (mode == "check") return Check(argv[2]);
  std::fprintf(stderr, "usage: %s play <folder> | check <file.wav>\n", argv[0]);
  return 2;
}
