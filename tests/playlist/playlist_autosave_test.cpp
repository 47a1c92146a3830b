#include "playlist/playlist_autosave.h"

#include <gtest/gtest.h>

#include "platform/fault_env.h"
#include "platform/memory_env.h"
#include "playlist_fakes.h"

namespace quillon::playlist {
namespace {

using platform::FaultEnv;

class AutosaveTest : public ::testing::Test {
 protected:
  AutosaveTest() {
    for (const char* name : {"a", "b", "c", "d"}) mem_.SetFile(Track(name), "");
  }
  static std::string Track(const char* name) { return std::string("/m/") + name + ".wav"; }
  // Advances the manual clock and lets the worker finish what it started.
  void Advance(int64_t ms) {
    scheduler_.Advance(ms);
    loop_.RunUntilIdle();
  }
  std::optional<std::string> Pl1() { return mem_.Contents("/data/PL1.dat"); }

  testing::UiLoop loop_;
  platform::Scheduler scheduler_{loop_.io, platform::Scheduler::Mode::kManual};
  platform::MemoryEnv mem_;
  FaultEnv env_{mem_};
  testing::RecordingMessages messages_;
  Playlists lists_{messages_, env_};
  PlaylistAutosave autosave_{lists_, scheduler_, loop_.background, messages_, "/data"};
};

TEST_F(AutosaveTest, WritesAboutASecondAfterTheLastChangeOfEntries) {
  ASSERT_TRUE(lists_.RestorePlaylists("/data"));
  lists_.ADDFiletoObjX(0, Track("a"));
  Advance(900);
  EXPECT_EQ(Pl1(), std::nullopt);
  lists_.ADDFiletoObjX(0, Track("b"));  // restarts the wait
  Advance(900);
  EXPECT_EQ(Pl1(), std::nullopt);
  Advance(100);
  EXPECT_EQ(Pl1(), Track("a") + "\r\n" + Track("b") + "\r\n");
  EXPECT_EQ(mem_.Contents("/data/PL2.dat"), std::nullopt) << "playlist B did not change";

  // Moving the current entry or marking it played changes no file.
  mem_.SetFile("/data/PL1.dat", "untouched");
  lists_[0].SetCurrent(0);
  lists_[0].SetPlayed(0, true);
  Advance(5000);
  EXPECT_EQ(Pl1(), "untouched");
  lists_[0].RemoveAt(0);
  Advance(1000);
  EXPECT_EQ(Pl1(), Track("b") + "\r\n");
  EXPECT_TRUE(messages_.texts.empty());
}

TEST_F(AutosaveTest, SteadyEditingIsSavedWithinTwoSecondsOfItsFirstChange) {
  ASSERT_TRUE(lists_.RestorePlaylists("/data"));
  // One file every 600 ms for 8 s: never a quiet second.
  std::string added;
  std::vector<std::pair<int64_t, std::string>> history;  // (time, list after the add)
  for (int i = 0; i < 14; ++i) {
    std::string track = "/m/steady" + std::to_string(i) + ".wav";
    mem_.SetFile(track, "");
    lists_.ADDFiletoObjX(0, track);
    added += track + "\r\n";
    history.emplace_back(scheduler_.NowMs(), added);
    Advance(600);
    // Whatever was there 2 s ago is on the disk now.
    const int64_t now = scheduler_.NowMs();
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
      if (now - it->first < PlaylistAutosave::kMaxDelayMs) continue;
      ASSERT_TRUE(Pl1().has_value()) << "at " << now << " ms";
      EXPECT_GE(Pl1()->size(), it->second.size()) << "at " << now << " ms";
      EXPECT_EQ(Pl1()->substr(0, it->second.size()), it->second) << "at " << now << " ms";
      break;
    }
  }
  Advance(PlaylistAutosave::kDelayMs);
  EXPECT_EQ(Pl1(), added);
}

TEST_F(AutosaveTest, RestoringWritesNothingAndAFailedRestoreKeepsTheFile) {
  // A line naming a file that is gone would vanish on a rewrite.
  mem_.SetFile("/data/PL1.dat", Track("a") + "\r\n/gone.wav\r\n");
  env_.Fail(FaultEnv::Op::kOpenRead, "/data/PL2.dat");
  mem_.SetFile("/data/PL2.dat", Track("c") + "\r\n");
  EXPECT_FALSE(lists_.RestorePlaylists("/data"));
  Advance(5000);
  EXPECT_EQ(Pl1(), Track("a") + "\r\n/gone.wav\r\n");
  // Play list A changes; B, never read, is left as it is while empty. The
  // missing file is set aside, not lost.
  lists_.ADDFiletoObjX(0, Track("b"));
  Advance(1000);
  EXPECT_EQ(Pl1(), Track("a") + "\r\n/gone.wav\r\n" + Track("b") + "\r\n");
  EXPECT_EQ(mem_.Contents("/data/PL2.dat"), Track("c") + "\r\n");
}

TEST_F(AutosaveTest, AFailureIsShownOnceAndTheNextChangeWritesEverything) {
  ASSERT_TRUE(lists_.RestorePlaylists("/data"));
  env_.Fail(FaultEnv::Op::kWriteFile, "/data/PL1.dat", ENOSPC);
  lists_.ADDFiletoObjX(0, Track("a"));
  Advance(1000);
  lists_.ADDFiletoObjX(0, Track("b"));
  Advance(1000);
  ASSERT_EQ(messages_.texts.size(), 1u);
  EXPECT_NE(messages_.texts[0].find("PL1.dat"), std::string::npos) << messages_.texts[0];
  EXPECT_EQ(Pl1(), std::nullopt);
  env_.Heal();
  lists_.ADDFiletoObjX(0, Track("c"));
  Advance(1000);
  EXPECT_EQ(Pl1(), Track("a") + "\r\n" + Track("b") + "\r\n" + Track("c") + "\r\n");
  EXPECT_EQ(messages_.texts.size(), 1u);
}

TEST_F(AutosaveTest, AnOlderSaveNeverReplacesALaterOne) {
  ASSERT_TRUE(lists_.RestorePlaylists("/data"));
  lists_.ADDFiletoObjX(0, Track("a"));
  // Taken for the worker, which is slow to write it...
  std::vector<ListFileSave> older = lists_.PendingSaves("/data", true);
  ASSERT_EQ(older.size(), 1u);
  // ...while shutdown stores the later entries first.
  lists_.ADDFiletoObjX(0, Track("b"));
  autosave_.Stop();
  ASSERT_TRUE(lists_.StorePlaylists("/data"));
  std::string error;
  EXPECT_TRUE(older[0].Write(&error));
  EXPECT_EQ(Pl1(), Track("a") + "\r\n" + Track("b") + "\r\n");
  Advance(5000);
  EXPECT_EQ(loop_.background.busy(), 0);
}

TEST_F(AutosaveTest, EntriesPastTheLimitAndOnAbsentDrivesSurviveStartsAndSaves) {
  // kMaxEntries + 10 files that are there, and missing ones at the top, in
  // the middle and at the end.
  std::vector<std::string> file;
  const auto gone = [](int i) { return "/drive/gone" + std::to_string(i) + ".wav"; };
  file.push_back(gone(0));
  for (int i = 0; i < kMaxEntries + 10; ++i) {
    file.push_back("/m/t" + std::to_string(i) + ".wav");
    mem_.SetFile(file.back(), "");
    if (i == 100) file.push_back(gone(1));
  }
  file.push_back(gone(2));
  file.push_back("#junk, and a line naming nothing");
  std::string text;
  for (const std::string& line : file) text += line + "\r\n";
  mem_.SetFile("/data/PL1.dat", text);
  file.pop_back();
  const auto written = [&] {
    std::string expected;
    for (const std::string& line : file) expected += line + "\r\n";
    return expected;
  };

  // The lines are read on the worker: nothing has arrived when the start-up
  // step returns.
  ASSERT_TRUE(lists_.RestorePlaylists("/data", &loop_.background));
  EXPECT_EQ(lists_[0].Count(), 0);
  loop_.RunUntilIdle();
  ASSERT_EQ(lists_[0].Count(), kMaxEntries);
  EXPECT_EQ(lists_[0].Current(), 0);
  EXPECT_EQ(lists_.SetAside(0).size(), 13u);
  ASSERT_EQ(messages_.texts.size(), 1u);
  EXPECT_NE(messages_.texts[0].find("13 entries of play list A"), std::string::npos)
      << messages_.texts[0];

  // The user removes one entry: only that one goes, the rest keep their order.
  lists_[0].RemoveAt(1);
  file.erase(file.begin() + 2);
  Advance(PlaylistAutosave::kDelayMs);
  EXPECT_EQ(Pl1(), written());
  ASSERT_TRUE(lists_.StorePlaylists("/data"));
  EXPECT_EQ(Pl1(), written());

  // The next start, with the drive back: everything is there again.
  for (int i = 0; i < 3; ++i) mem_.SetFile(gone(i), "");
  Playlists again(messages_, env_);
  ASSERT_TRUE(again.RestorePlaylists("/data"));
  EXPECT_EQ(again[0].Path(0), gone(0));
  EXPECT_EQ(again.SetAside(0).size(), 12u);
  ASSERT_TRUE(again.StorePlaylists("/data"));
  EXPECT_EQ(Pl1(), written());

  // Adding a set-aside file makes it an entry (once); Clear List clears all.
  again[0].RemoveAt(0);
  again.ADDFiletoObjX(0, gone(2));
  EXPECT_EQ(again.SetAside(0).size(), 11u);
  again.ClearList(0);
  ASSERT_TRUE(again.StorePlaylists("/data"));
  EXPECT_EQ(Pl1(), "");
}

}  // namespace
}  // namespace quillon::playlist
