// On PortAudio: the device list, and what happens without a usable device
// (the engine runs on the null device and says why). A separate binary,
// outside the sanitizer set, because the ALSA and JACK libraries that
// PortAudio loads keep caches that a leak checker reports.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "app/engine_state.h"
#include "engine/audio_engine.h"

namespace quillon::engine {
namespace {

TEST(PortAudioTest, OpensTheDefaultDeviceOrFallsBackToTheNullDevice) {
  boost::asio::io_context io;
  AudioEngine engine(io, {});
  const int count = engine.DeviceCount();
  for (int i = 0; i < count; ++i) EXPECT_FALSE(engine.DeviceName(i).empty());
  EXPECT_EQ(engine.DeviceName(count), "");
  std::string error;
  EXPECT_FALSE(engine.SetOutputDevice(count, &error));
  EXPECT_TRUE(engine.SetOutputDevice(-1, &error));

  int rate = 44100;
  error.clear();
  ASSERT_TRUE(engine.Initialize(rate, &error));
  const nlohmann::json state = app::EngineStateJson(engine);
  EXPECT_EQ(state["devices"].size(), static_cast<size_t>(count));
  if (engine.UsingFallback()) {
    EXPECT_NE(error.find("null device"), std::string::npos) << error;
    EXPECT_EQ(state["device"], "null");
  } else {
    // The sound server's stream where one answers, else PortAudio's.
    EXPECT_TRUE(state["device"] == "pulse" || state["device"] == "portaudio") << state["device"];
  }
  EXPECT_FALSE(engine.Initialize(rate, &error));  // once only
  engine.Shutdown();
}

}  // namespace
}  // namespace quillon::engine
