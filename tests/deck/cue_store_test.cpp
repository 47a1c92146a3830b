#include "deck/cue_store.h"

#include <gtest/gtest.h>

#include "platform/fault_env.h"
#include "platform/memory_env.h"

namespace quillon::deck {
namespace {

TEST(CueStore, TrackPathsThatDifferOnlyInLetterCaseKeepTheirOwnCuePoints) {
  platform::MemoryEnv env;
  CueStore cues("/data", env);
  std::string error;
  ASSERT_TRUE(cues.WriteCueValue("/m/Intro.mp3", 1, 100, &error)) << error;
  ASSERT_TRUE(cues.WriteCueValue("/m/intro.mp3", 1, 200, &error)) << error;
  EXPECT_EQ(cues.ReadCueValue("/m/Intro.mp3", 1), 100);
  EXPECT_EQ(cues.ReadCueValue("/m/intro.mp3", 1), 200);
  EXPECT_EQ(cues.ReadCueValue("/M/INTRO.MP3", 1), 0);
  EXPECT_EQ(env.Contents("/data/QP.ini"), "[/m/Intro.mp3]\r\n1=100\r\n[/m/intro.mp3]\r\n1=200\r\n");
}

TEST(CueStore, AnUnreadableOrUnwritableFileIsKeptAsItIs) {
  platform::MemoryEnv mem;
  const std::string before = "[/m/a.mp3]\r\n1=5\r\n";
  mem.SetFile("/data/QP.ini", before);
  platform::FaultEnv env(mem);
  CueStore cues("/data", env);
  for (auto op : {platform::FaultEnv::Op::kReadFile, platform::FaultEnv::Op::kWriteFile}) {
    env.Fail(op);
    std::string error;
    EXPECT_FALSE(cues.WriteCueValue("/m/b.mp3", 2, 9, &error));
    EXPECT_NE(error.find("/data/QP.ini"), std::string::npos) << error;
    EXPECT_EQ(mem.Contents("/data/QP.ini"), before);
    env.Heal();
  }
}

}  // namespace
}  // namespace quillon::deck
