/*
 * Tests CueStore, which keeps up to five whole-number cue points per track path in QP.ini under
 * its data folder and does all file access through a platform Env. MemoryEnv holds the file in
 * memory, and FaultEnv makes chosen operations fail on demand.
 */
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
  // Section lookup is case-sensitive, and an unknown track's cue point reads as 0.
  EXPECT_EQ(cues.ReadCueValue("/M/INTRO.MP3", 1), 0);
  // Sections keep the order of their first write, and lines end in CRLF.
  EXPECT_EQ(env.Contents("/data/QP.ini"), "[/m/Intro.mp3]\r\n1=100\r\n[/m/intro.mp3]\r\n1=200\r\n");
}

TEST(CueStore, AnUnreadableOrUnwritableFileIsKeptAsItIs) {
  platform::MemoryEnv mem;
  const std::string before = "[/m/a.mp3]\r\n1=5\r\n";
  mem.SetFile("/data/QP.ini", before);
  platform::FaultEnv env(mem);
  CueStore cues("/data", env);
  // Each operation fails in turn, and Heal clears it before the next round.
  for (auto op : {platform::FaultEnv::Op::kReadFile, platform::FaultEnv::Op::kWriteFile}) {
    env.Fail(op);
    std::string error;
    EXPECT_FALSE(cues.WriteCueValue("/m/b.mp3", 2, 9, &error));
    EXPECT_NE(error.find("/data/QP.ini"), std::string::npos) << error;
    EXPECT_EQ(mem.Contents("/data/QP.ini"), before);
    env.Heal();
  }
}

// Counts the reads of whole files.
class CountingEnv : public platform::FaultEnv {
 public:
  using FaultEnv::FaultEnv;
  ReadResult ReadFile(const std::filesystem::path& path, std::string* contents,
                      std::string* error) override {
    ++reads;
    return FaultEnv::ReadFile(path, contents, error);
  }
  int reads = 0;
};

TEST(CueStore, ATracksCuePointsComeFromOneReadReadAsTheIniRulesSay) {
  platform::MemoryEnv mem;
  // Lines may end in LF, CR or CRLF. In a repeated section the first value stays (1 is 100, not
  // 999). "05" is not key 5. Key 5's value overflows int32 and reads as 0.
  mem.SetFile("/data/QP.ini",
              "[/m/other.mp3]\r\n1=7\r\n"
              "[/m/a.mp3]\n 1 = 100 \r2=\"200\"\r\n; 3=9\r\n3=x\r\n"
              "[/m/A.mp3]\r\n4=1\r\n"
              "[/m/a.mp3]  \r\n4=400\r\n1=999\r\n05=5\r\n5=99999999999\r\n");
  CountingEnv env(mem);
  CueStore cues("/data", env);
  std::string error;
  EXPECT_EQ(cues.ReadCueValues("/m/a.mp3", &error), (std::array<int32_t, 5>{100, 200, 0, 400, 0}));
  EXPECT_EQ(env.reads, 1);
  // Only key 3's complaint is reported here, though key 5 also yields one when read alone.
  EXPECT_EQ(error, "cue point 3 of \"/m/a.mp3\" is not a whole number: \"x\"");
  // The same values one by one, each with its own complaint.
  for (int key = 1; key <= 5; ++key) {
    std::string one_error;
    EXPECT_EQ(cues.ReadCueValue("/m/a.mp3", key, &one_error),
              cues.ReadCueValues("/m/a.mp3")[key - 1]);
    EXPECT_EQ(one_error.empty(), key != 3 && key != 5) << key << ": " << one_error;
  }
  EXPECT_EQ(cues.ReadCueValues("/m/missing.mp3"), (std::array<int32_t, 5>{}));
  EXPECT_EQ(cues.ReadCueValues("/m/other.mp3")[0], 7);
}

}  // namespace
}  // namespace quillon::deck
