#include "playlist/playlists.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "media/media_fixture.h"
#include "platform/fault_env.h"
#include "playlist_fakes.h"

namespace quillon::playlist {
namespace {

using quillon::testing::Id3v1Tag;
using quillon::testing::Mp3File;
using quillon::testing::ReadBytes;
using quillon::testing::RecordingMessages;
using quillon::testing::TagFields;
using quillon::testing::TaggedMp3;
using quillon::testing::TempDir;
using quillon::testing::WriteBytes;
using ::testing::ElementsAre;
using Paths = std::vector<std::string>;

class PlaylistsTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name, const std::string& bytes = Mp3File()) {
    std::string path = dir_ / name;
    WriteBytes(path, bytes);
    return path;
  }
  // Fills play list `index` without reading files.
  void Fill(int index, int count) {
    for (int i = 0; i < count; ++i) lists_[index].Append("/x/" + std::to_string(i), "x");
  }

  TempDir dir_;
  RecordingMessages messages_;
  platform::FaultEnv env_{platform::Env::Default()};
  Playlists lists_{messages_, env_};
};

TEST_F(PlaylistsTest, LabelsFromTagsOrFileNames) {
  TagFields blanks;
  blanks.title = "Song  ";
  blanks.artist = "Band";
  TagFields latin1;
  latin1.title = "Caf\xE9";
  const std::pair<std::string, std::string> cases[] = {
      {File("both.mp3", TaggedMp3("Band", "Song")), "Band - Song"},
      {File("title.mp3", TaggedMp3("", "Song")), "Artist - Song"},
      {File("artist.mp3", TaggedMp3("Band", "")), "artist.mp3"},
      {File("blanks.mp3", Mp3File(&blanks)), "Band - Song  "},
      {File("latin1.MP3", Mp3File(&latin1)), "Artist - Caf\xC3\xA9"},
      {File("untagged.mp3"), "untagged.mp3"},
      {File("track01.wav", TaggedMp3("Band", "Song")), "track01.wav"},
      {File("track02.mp2", TaggedMp3("Band", "Song")), "track02.mp2"},
      {File("caf\xE9.wav"), "caf\xEF\xBF\xBD.wav"},
  };
  for (const auto& [path, label] : cases) {
    lists_.ADDFiletoObjX(0, path);
    const Playlist& a = lists_[0];
    EXPECT_EQ(a.Path(a.Count() - 1), path);
    EXPECT_EQ(a.Label(a.Count() - 1), label) << path;
    EXPECT_EQ(a.Current(), a.Count() - 1);
  }
  EXPECT_TRUE(messages_.texts.empty());
}

TEST_F(PlaylistsTest, DuplicatesAreExactText) {
  std::string a = File("a.mp3");
  std::string upper = File("A.mp3");
  lists_.ADDFiletoObjX(0, a);
  lists_.ADDFiletoObjX(0, File("b.mp3"));
  lists_.ADDFiletoObjX(0, a);  // refused silently; the current entry stays
  lists_.ADDFiletoObjX(0, upper);
  lists_.ADDFiletoObjX(1, a);  // the other play list is another list
  EXPECT_THAT(lists_[0].Paths(), ElementsAre(a, dir_ / "b.mp3", upper));
  EXPECT_THAT(lists_[1].Paths(), ElementsAre(a));
  EXPECT_TRUE(messages_.texts.empty());
  // A removed path may come back.
  lists_[0].RemoveAt(0);
  lists_.ADDFiletoObjX(0, a);
  EXPECT_EQ(lists_[0].Count(), 3);
  EXPECT_EQ(lists_[0].Path(2), a);
}

TEST_F(PlaylistsTest, EveryWayInStoresOneSpellingPerFile) {
  const std::string a = File("a.mp3");
  const std::string b = File("b.mp3");
  WriteBytes(dir_ / "list.m3u", "a.mp3\r\n/" + a + "\r\n" + dir_ / "x/../b.mp3\r\n");
  std::string error;
  ASSERT_TRUE(lists_.AddListFile(0, dir_ / "list.m3u", &error)) << error;
  lists_.ADDFiletoObjX(0, dir_ / "./a.mp3");
  EXPECT_EQ(lists_.AddPrepared(0, PrepareEntry("/" + b, env_)), AddResult::kDuplicate);
  EXPECT_EQ(lists_.AddPrepared(1, PrepareEntry(dir_ / ".//b.mp3", env_)), AddResult::kAdded);
  EXPECT_THAT(lists_[0].Paths(), ElementsAre(a, b));
  EXPECT_THAT(lists_[1].Paths(), ElementsAre(b));
}

TEST_F(PlaylistsTest, PlayedFlagsFollowAddsAndFreedPositionsStartUnplayed) {
  Playlist& a = lists_[0];
  EXPECT_EQ(a.PlayedSize(), 2);  // as at start-up
  lists_.ADDFiletoObjX(0, File("a.mp3"));
  EXPECT_EQ(a.PlayedSize(), 1);
  for (const char* name : {"b.mp3", "c.mp3", "d.mp3"}) lists_.ADDFiletoObjX(0, File(name));
  EXPECT_EQ(a.PlayedSize(), 4);
  EXPECT_FALSE(a.Played(3));
  for (int p : {0, 2, 3}) a.SetPlayed(p, true);
  // Flags belong to positions: a removal leaves them, but the position it
  // frees (the last) is no longer played, so the next entry there is not.
  a.RemoveAt(1);
  EXPECT_EQ(a.PlayedSize(), 4);
  EXPECT_TRUE(a.Played(0));
  EXPECT_TRUE(a.Played(2));
  EXPECT_FALSE(a.Played(3));
  lists_.ADDFiletoObjX(0, File("e.mp3"));
  EXPECT_FALSE(a.Played(3));
  // Clear List frees every position.
  a.SetPlayed(3, true);
  a.Clear();
  EXPECT_EQ(a.PlayedSize(), 4);
  EXPECT_EQ(a.Current(), -1);
  EXPECT_FALSE(a.AnySelected());
  lists_.ADDFiletoObjX(0, File("f.mp3"));
  lists_.ADDFiletoObjX(0, File("g.mp3"));
  EXPECT_FALSE(a.Played(0));
  EXPECT_FALSE(a.Played(1));
  // ResetPlayed passes over an empty play list.
  a.SetPlayed(1, true);
  lists_[1].SetPlayed(1, true);
  lists_.ResetPlayed();
  EXPECT_EQ(a.PlayedSize(), 2);
  EXPECT_FALSE(a.Played(1));
  EXPECT_EQ(lists_[1].PlayedSize(), 2);
  EXPECT_TRUE(lists_[1].Played(1));
}

TEST_F(PlaylistsTest, RemovalMovesCurrentAndSelection) {
  Fill(0, 5);
  Playlist& a = lists_[0];
  ASSERT_TRUE(a.SetSelection({1, 3, 4}, 3));
  a.RemoveAt(1);
  EXPECT_EQ(a.Current(), 2);
  EXPECT_THAT(a.Selected(), ElementsAre(2, 3));
  a.RemoveAt(2);
  EXPECT_EQ(a.Current(), -1);
  EXPECT_THAT(a.Selected(), ElementsAre(2));
}

TEST_F(PlaylistsTest, AFullPlayListTakesNothingMore) {
  Fill(0, kMaxEntries);
  std::string a = File("a.mp3");
  lists_.ADDFiletoObjX(0, a);
  EXPECT_EQ(lists_[0].Count(), kMaxEntries);
  ASSERT_EQ(messages_.texts.size(), 1u);
  EXPECT_THAT(messages_.texts[0], ::testing::HasSubstr("Play list A is full"));
  // A list file says it once, however many lines it has.
  WriteBytes(dir_ / "list.m3u", a + "\n" + File("b.mp3") + "\n" + File("c.mp3") + "\n");
  std::string error;
  EXPECT_TRUE(lists_.AddListFile(0, dir_ / "list.m3u", &error));
  EXPECT_EQ(messages_.texts.size(), 2u);
  EXPECT_EQ(lists_[0].Count(), kMaxEntries);
}

TEST_F(PlaylistsTest, UnreadableFileShowsItsErrorAndIsNotAdded) {
  std::string locked = File("locked.mp3", TaggedMp3("B", "S"));
  env_.Fail(platform::FaultEnv::Op::kOpenRead, locked);
  lists_.ADDFiletoObjX(0, locked);
  EXPECT_EQ(lists_[0].Count(), 0);
  ASSERT_EQ(messages_.texts.size(), 1u);
  EXPECT_THAT(messages_.texts[0], ::testing::HasSubstr("locked.mp3"));
}

TEST_F(PlaylistsTest, RestoreSetsMissingFilesAsideAndStoreKeepsThem) {
  std::string a = File("a.mp3", TaggedMp3("Band", "One")), b = File("b.mp3"), c = File("c.wav");
  WriteBytes(dir_ / "PL1.dat", a + "\r\n" + b + "\r\n" + c + "\r\n" + a + "\r\n");
  WriteBytes(dir_ / "PL2.dat", c + "\n" + a + "\n");  // LF alone
  std::filesystem::remove(b);
  EXPECT_TRUE(lists_.RestorePlaylists(dir_.path()));
  EXPECT_THAT(lists_[0].Paths(), ElementsAre(a, c));
  EXPECT_THAT(lists_[0].Labels(), ElementsAre("Band - One", "c.wav"));
  EXPECT_EQ(lists_[0].Current(), 0);
  EXPECT_THAT(lists_[1].Paths(), ElementsAre(c, a));
  EXPECT_EQ(lists_[1].Current(), 0);
  EXPECT_TRUE(lists_.StorePlaylists(dir_.path()));
  EXPECT_EQ(ReadBytes(dir_ / "PL1.dat"), a + "\r\n" + b + "\r\n" + c + "\r\n");
  EXPECT_EQ(ReadBytes(dir_ / "PL2.dat"), c + "\r\n" + a + "\r\n");
  EXPECT_THAT(lists_.SetAside(0), ElementsAre(b));
  EXPECT_THAT(messages_.texts, ElementsAre(::testing::HasSubstr("1 entry of play list A")));
}

TEST_F(PlaylistsTest, NoListFilesGiveEmptyListsAndEmptyFiles) {
  EXPECT_TRUE(lists_.RestorePlaylists(dir_.path()));
  EXPECT_EQ(lists_[0].Count(), 0);
  EXPECT_EQ(lists_[1].Count(), 0);
  EXPECT_TRUE(lists_.StorePlaylists(dir_.path()));
  EXPECT_EQ(ReadBytes(dir_ / "PL1.dat"), "");
  EXPECT_EQ(ReadBytes(dir_ / "PL2.dat"), "");
  EXPECT_TRUE(messages_.texts.empty());
}

TEST_F(PlaylistsTest, AListFileThatCannotBeReadIsKept) {
  std::string a = File("a.mp3");
  std::filesystem::create_directory(dir_ / "PL1.dat");
  WriteBytes(dir_ / "PL2.dat", a + "\r\n");
  EXPECT_FALSE(lists_.RestorePlaylists(dir_.path()));
  ASSERT_EQ(messages_.texts.size(), 1u);
  EXPECT_THAT(messages_.texts[0], ::testing::HasSubstr("PL1.dat"));
  EXPECT_THAT(lists_[1].Paths(), ElementsAre(a));  // the other one is still read
  EXPECT_TRUE(lists_.StorePlaylists(dir_.path()));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "PL1.dat"));
  EXPECT_EQ(ReadBytes(dir_ / "PL2.dat"), a + "\r\n");
  // Once the user has put entries in, they are written (and the failure shown).
  lists_.ADDFiletoObjX(0, a);
  EXPECT_FALSE(lists_.StorePlaylists(dir_.path()));
  EXPECT_EQ(messages_.texts.size(), 2u);
}

TEST_F(PlaylistsTest, StoreWithoutRestoreKeepsTheFiles) {
  // Start-up ended before the play lists were read: their files survive.
  WriteBytes(dir_ / "PL1.dat", "/music/a.mp3\r\n");
  EXPECT_TRUE(lists_.StorePlaylists(dir_.path()));
  EXPECT_EQ(ReadBytes(dir_ / "PL1.dat"), "/music/a.mp3\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "PL2.dat"));
}

TEST_F(PlaylistsTest, WriteListFileReplacesAndReportsFailures) {
  std::string a = File("a.mp3");
  lists_.ADDFiletoObjX(1, a);
  std::string out = dir_ / "out.m3u";
  WriteBytes(out, "old contents that are longer than the new ones\r\n");
  std::string error;
  EXPECT_TRUE(lists_.WriteListFile(1, out, &error));
  EXPECT_EQ(ReadBytes(out), a + "\r\n");
  EXPECT_FALSE(lists_.WriteListFile(1, dir_ / "no/such/folder/x.m3u", &error));
  EXPECT_THAT(error, ::testing::HasSubstr("x.m3u"));
}

}  // namespace
}  // namespace quillon::playlist
