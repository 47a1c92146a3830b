// The engine's state section, and the null device playing in real time.
#include <gtest/gtest.h>

#include <chrono>

#include "app/engine_state.h"
#include "engine/manual_engine.h"

namespace quillon::testing {
namespace {

TEST(StateTest, EngineSectionMirrorsTheChannels) {
  ManualEngine m;
  engine::Channel& deck = m.deck(2);
  const std::string path = m.Fixture("tone", AudioFormat::kWav16, {.rate = 22050, .seconds = 3});
  m.Open(deck, path);
  deck.SetVolume(80);
  deck.SetPan(-20);
  deck.Play(false);
  m.RenderMs(1000);
  const nlohmann::json state = app::EngineStateJson(m.engine());
  EXPECT_EQ(state["device"], "manual");
  EXPECT_EQ(state["outputRate"], 44100);
  EXPECT_EQ(state["OutputDevice"], -1);
  EXPECT_EQ(state["devices"], nlohmann::json::array());
  EXPECT_EQ(state["underruns"], 0);
  ASSERT_EQ(state["main"].size(), 2u);
  ASSERT_EQ(state["flanger"].size(), 2u);
  ASSERT_EQ(state["overloop"].size(), 2u);
  const nlohmann::json& ch = state["main"][1];
  EXPECT_EQ(ch["File"], path);
  EXPECT_EQ(ch["Playing"], true);
  EXPECT_EQ(ch["Paused"], false);
  EXPECT_EQ(ch["Volume"], 80);
  EXPECT_EQ(ch["Pan"], -20);
  EXPECT_EQ(ch["Frequency"], 22050);
  EXPECT_EQ(ch["Position"], 4 * 22050);
  EXPECT_EQ(ch["Length"], 4 * 3 * 22050);
  EXPECT_EQ(ch["Duration"], 3);
  EXPECT_EQ(ch["Elapsed"], 1);
  EXPECT_EQ(state["main"][0]["File"], "");
  EXPECT_EQ(state["main"][0]["Length"], 0);
}

TEST(NullDeviceTest, PlaysInRealTimeWithoutASoundCard) {
  TempDir dir;
  const std::string path = dir.File("tone.wav");
  ASSERT_TRUE(WriteTone(path, AudioFormat::kWav16, {.seconds = 5}));
  boost::asio::io_context io;
  engine::AudioEngine engine(io, {.device = engine::DeviceKind::kNull});
  int rate = 48000;
  std::string error;
  ASSERT_TRUE(engine.Initialize(rate, &error));
  EXPECT_EQ(rate, 48000);
  EXPECT_FALSE(engine.UsingFallback());
  EXPECT_EQ(app::EngineStateJson(engine)["device"], "null");
  engine::Channel& deck = engine.deck().channel(1);
  ASSERT_TRUE(deck.OpenFile(path, &error)) << error;
  deck.Play(false);
  // Commands reach the audio thread through the io_context; then the device
  // moves the position by itself.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (deck.Position() < 4 * 4410 && std::chrono::steady_clock::now() < deadline) {
    io.run_for(std::chrono::milliseconds(10));
    io.restart();
  }
  EXPECT_GE(deck.Position(), 4 * 4410);
  EXPECT_TRUE(deck.Playing());
  std::string refused;
  EXPECT_FALSE(engine.SetOutputDevice(3, &refused));
  EXPECT_FALSE(refused.empty());
  engine.Shutdown();
  EXPECT_FALSE(engine.Initialized());
}

}  // namespace
}  // namespace quillon::testing
