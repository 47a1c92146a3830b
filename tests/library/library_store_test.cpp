#include "library/library_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library/library_rig.h"
#include "platform/fault_env.h"
#include "platform/memory_env.h"

namespace quillon::library {
namespace {

using ::testing::ElementsAre;
using testing::LibraryRig;
using testing::TaggedMp3;
using ::testing::UnorderedElementsAre;

// A small collection in memory: four tracks, a text file and a file named
// .mp3 that is not audio.
void Collection(platform::MemoryEnv& env) {
  env.SetFile("/music/house/a.mp3",
              TaggedMp3(4, "Daft Punk", "Around the World", "121", "Am", "House"));
  env.SetFile("/music/house/b.mp3",
              TaggedMp3(3, "Deadmau5", "Strobe", "128", "Em", "Progressive House"));
  env.SetFile("/music/idm/c.flac",
              testing::FlacStub({"ARTIST=Boards of Canada", "TITLE=Roygbiv", "BPM=95",
                                 "INITIALKEY=C", "GENRE=IDM", "COMMENT=sunny intro"}));
  env.SetFile("/music/d.mp3",
              testing::Mp3Audio() +
                  testing::Id3v1Bytes("Joga", "Bj\xF6rk", "Homogenic", "1997", "", 2, 13));
  env.SetFile("/music/notes.txt", "not music");
  env.SetFile("/music/fake.mp3", std::string(3000, 'x'));
}

TEST(LibraryScan, FindsTracksAndSearchesAsYouType) {
  LibraryRig rig;
  platform::MemoryEnv env;
  Collection(env);
  auto database = rig.OpenDatabase();
  ScanReport report = rig.Scan(*database, env, "/music");
  EXPECT_TRUE(report.finished);
  EXPECT_EQ(report.read, 5);
  EXPECT_EQ(report.problems, 1);  // fake.mp3
  // Every query reads as the user meant it; nothing typed is SQL or breaks
  // the search.
  struct {
    const char* text;
    std::vector<std::string> titles;
  } cases[] = {
      {"", {"Joga", "Roygbiv", "Around the World", "Strobe"}},
      {"d", {"Around the World", "Strobe"}},
      {"da", {"Around the World"}},
      {"daft pu", {"Around the World"}},
      {"bjo", {"Joga"}},                          // diacritics folded
      {"sunny", {"Roygbiv"}},                     // comment
      {"house", {"Around the World", "Strobe"}},  // genre words
      {"bpm:120-126", {"Around the World"}},
      {"bpm:128", {"Strobe"}},
      {"bpm:126-120 d", {"Around the World"}},
      {"key:8A", {"Roygbiv", "Around the World", "Strobe"}},  // 8A, 8B, 9A
      {"key:am", {"Roygbiv", "Around the World", "Strobe"}},
      {"key:1A", {}},
      {"genre:house", {"Around the World", "Strobe"}},
      {"genre:%", {}},
      {"\"daft punk\"", {"Around the World"}},
      {"\"da", {"Around the World"}},
      {"a\" OR 1=1 --", {}},
      {"') ; DROP TABLE tracks; --", {}},
      {"AND OR NOT", {}},
      {"* ( ) : ^", {"Joga", "Roygbiv", "Around the World", "Strobe"}},
      {"bpm:fast", {}},
      {"zzz", {}},
  };
  for (const auto& c : cases) {
    SearchResult r = rig.Search(*database, c.text);
    EXPECT_EQ(rig.Titles(r), c.titles) << c.text;
    EXPECT_EQ(r.count, static_cast<int64_t>(c.titles.size())) << c.text;
  }
  EXPECT_THAT(rig.Titles(rig.Search(*database, "", "-bpm")),
              ElementsAre("Strobe", "Around the World", "Roygbiv", "Joga"));
  EXPECT_THAT(rig.Titles(rig.Search(*database, "", "key")),
              ElementsAre("Joga", "Around the World", "Roygbiv", "Strobe"));
  EXPECT_THAT(rig.Titles(rig.Search(*database, "", "title")),
              ElementsAre("Around the World", "Joga", "Roygbiv", "Strobe"));
  EXPECT_EQ(rig.Search(*database, "", "nonsense; DROP").count, 4);
  const auto row = rig.Search(*database, "strobe").rows.at(0);
  EXPECT_EQ(row.artist, "Deadmau5");
  EXPECT_EQ(row.key, "9A");
  EXPECT_EQ(row.format, "mp3");
  EXPECT_EQ(row.path, "/music/house/b.mp3");
}

std::vector<std::string> IndexesOfTracks(db::Database& database) {
  return CallDatabase<std::vector<std::string>>(database, [](db::Connection& c) {
    std::vector<std::string> names;
    db::Statement* s = c.Prepare(
        "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'tracks'"
        " AND sql IS NOT NULL ORDER BY name");
    while (s && s->Step()) names.push_back(s->Text(0));
    return names;
  });
}

// A collection larger than a search counts ahead: pages come in the order
// asked for whichever way the rows are found, and a count is exact, or a
// lower bound that grows as later pages are asked for. The same pages come
// while the first scan fills the library (the orders' indexes not built
// yet) and after.
TEST(LibrarySearch, LargeResultsPageInOrderAndCountAhead) {
  LibraryRig rig;
  auto database = rig.OpenDatabase();
  const std::vector<std::string> indexes = IndexesOfTracks(*database);
  const int64_t generation = CallDatabase<int64_t>(*database, [](db::Connection& c) {
    bool inside = false;
    return BeginScan(c, AddFolder(c, "/music", 1, &inside));
  });
  ASSERT_EQ(generation, 1);
  EXPECT_THAT(IndexesOfTracks(*database), ElementsAre("tracks_unanalysed"));
  constexpr int kTracks = 3000;
  std::vector<ScannedFile> files;
  for (int i = 0; i < kTracks; ++i) {
    ScannedFile f;
    f.path = "/music/" + std::to_string(i) + ".mp3";
    f.read = true;
    f.tags.artist = "Artist " + std::to_string(1000 + (i * 7919) % kTracks);
    f.tags.title = i % 2 ? "Odd" : "Even";
    f.tags.bpm = 100 + i % 50;
    f.tags.key = std::to_string(1 + i % 12) + "A";
    files.push_back(f);
  }
  ASSERT_TRUE(CallDatabase<bool>(*database,
                                 [&](db::Connection& c) { return WriteBatch(c, 1, 1, files, 1); }));
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "as the first scan fills the library");
    if (indexed) {
      ASSERT_TRUE(CallDatabase<bool>(*database, [](db::Connection& c) { return EndScan(c); }));
      EXPECT_EQ(IndexesOfTracks(*database), indexes);
    }
    // Expected order: artist, then id (the order of insertion).
    auto expected = [&](auto keep, bool by_bpm_desc) {
      std::vector<int> ids;
      for (int i = 0; i < kTracks; ++i) {
        if (keep(i)) ids.push_back(i);
      }
      std::stable_sort(ids.begin(), ids.end(), [&](int a, int b) {
        if (by_bpm_desc) {
          return files[a].tags.bpm != files[b].tags.bpm ? files[a].tags.bpm > files[b].tags.bpm
                                                        : a > b;
        }
        return files[a].tags.artist < files[b].tags.artist;
      });
      return ids;
    };
    auto all = [](int) { return true; };
    auto slow = [](int i) { return i % 50 < 25; };  // bpm 100..124
    auto odd = [](int i) { return i % 2 == 1; };
    auto one = [](int i) { return i % 50 == 49 && i % 12 == 5; };  // bpm 149, key 6A
    struct {
      const char* text;
      const char* sort;
      std::function<bool(int)> keep;
      int64_t offset, count;
      bool more;
    } cases[] = {
        {"", "artist", all, 1500, kTracks, false},
        {"artist", "artist", all, 0, kTracks, false},  // words alone: the index counts
        {"bpm:100-124", "artist", slow, 0, 50 + kCountAhead, true},
        {"bpm:100-124", "-bpm", slow, 1400, 1500, false},  // a deep page counts further
        {"odd bpm:100-124", "artist", [&](int i) { return odd(i) && slow(i); }, 0, 0, false},
        {"bpm:149 key:6A", "-bpm",
         [&](int i) {
           return one(i) || (i % 50 == 49 && i % 12 == 4) || (i % 50 == 49 && i % 12 == 6);
         },
         0, 0, false},
    };
    for (const auto& c : cases) {
      Query q = ParseQuery(c.text);
      q.sort = c.sort;
      const SearchResult r = CallDatabase<SearchResult>(
          *database, [&](db::Connection& conn) { return Search(conn, q, 0, c.offset, 50); });
      const std::vector<int> ids = expected(c.keep, c.sort[0] == '-');
      int64_t count = c.count;
      if (count == 0) count = static_cast<int64_t>(ids.size());  // small: exact
      EXPECT_EQ(r.count, count) << c.text;
      EXPECT_EQ(r.more, c.more) << c.text;
      std::vector<std::string> want, got;
      for (size_t k = static_cast<size_t>(c.offset);
           k < ids.size() && k < static_cast<size_t>(c.offset + 50); ++k) {
        want.push_back(files[static_cast<size_t>(ids[k])].path);
      }
      for (const TrackRow& row : r.rows) got.push_back(row.path);
      EXPECT_EQ(got, want) << c.text << " " << c.sort;
    }
  }
}

TEST(LibraryScan, ChangesMissingAndRenamesKeepWhatTheTrackHad) {
  LibraryRig rig;
  platform::MemoryEnv env;
  Collection(env);
  auto database = rig.OpenDatabase();
  rig.Scan(*database, env, "/music");
  // Plays, a crate and an analysis row belong to a.mp3.
  const int64_t crate = CallDatabase<int64_t>(*database, [](db::Connection& c) {
    const int64_t id = CreateCrate(c, "Peak");
    AddToCrate(c, id, {"/music/house/a.mp3"}, 1);
    const int64_t session = StartSession(c, 1);
    RecordPlay(c, session, "/music/house/a.mp3", deck::DeckId::One(), 2);
    c.Exec(
        "INSERT INTO analysis (path, size_bytes, mtime_ns, analyser, bpm, first_beat_ms, "
        "confidence) "
        "VALUES ('/music/house/a.mp3', 1, 1, 1, 121, 10, 0.9)");
    return id;
  });
  // The folder is renamed, b.mp3 is deleted, d.mp3 gets a new tag.
  env.SetFile("/music/deep/a.mp3", *env.Contents("/music/house/a.mp3"));
  env.Remove("/music/house/a.mp3");
  env.Remove("/music/house/b.mp3");
  env.SetFile("/music/d.mp3", TaggedMp3(4, "Bj\xC3\xB6rk", "J\xC3\xB3ga (live)"));
  ScanReport report = rig.Scan(*database, env, "/music");
  EXPECT_EQ(report.moved, 1);
  EXPECT_EQ(report.read, 2);  // the moved file and the changed one
  auto all = rig.Search(*database, "");
  EXPECT_THAT(rig.Titles(all),
              ElementsAre("J\xC3\xB3ga (live)", "Roygbiv", "Around the World", "Strobe"));
  for (const auto& r : all.rows) {
    if (r.title == "Around the World") {
      EXPECT_EQ(r.path, "/music/deep/a.mp3");
      EXPECT_EQ(r.play_count, 1);
      EXPECT_FALSE(r.missing);
    }
    // Only the deleted file is missing; the unchanged ones were seen again.
    EXPECT_EQ(r.missing, r.title == "Strobe") << r.title;
  }
  EXPECT_EQ(rig.Search(*database, "crate:" + std::to_string(crate)).rows.at(0).path,
            "/music/deep/a.mp3");
  EXPECT_EQ(CallDatabase<int64_t>(*database,
                                  [](db::Connection& c) {
                                    db::Statement* s =
                                        c.Prepare("SELECT count(*) FROM analysis WHERE path = ?1");
                                    s->Bind(1, std::string_view("/music/deep/a.mp3")).Step();
                                    const int64_t n = s->Int(0);
                                    s->Reset();
                                    return n;
                                  }),
            1);
  // The file comes back: no longer missing, the same row.
  env.SetFile("/music/house/b.mp3", TaggedMp3(3, "Deadmau5", "Strobe", "128", "Em"));
  rig.Scan(*database, env, "/music");
  EXPECT_FALSE(rig.Search(*database, "strobe").rows.at(0).missing);
  EXPECT_EQ(rig.Search(*database, "").count, 4);
}

TEST(LibraryScan, StoppedScanIsTakenUpWithoutReadingAgain) {
  LibraryRig rig;
  platform::MemoryEnv env;
  for (int i = 0; i < 10; ++i) {
    env.SetFile("/m/" + std::to_string(i) + ".mp3", TaggedMp3(4, "A", "T" + std::to_string(i)));
  }
  auto database = rig.OpenDatabase();
  ScanControl control;
  rig.on_progress = [&] {
    if (control.done >= 4) control.stop = true;
  };
  ScanReport first = rig.Scan(*database, env, "/m", &control, 2);
  EXPECT_FALSE(first.finished);
  const int64_t stored = rig.Search(*database, "").count;
  EXPECT_GE(stored, 4);
  EXPECT_LT(stored, 10);
  auto folders =
      CallDatabase<std::vector<FolderRow>>(*database, [](db::Connection& c) { return Folders(c); });
  EXPECT_TRUE(folders.at(0).scanning);
  rig.on_progress = nullptr;
  ScanReport second = rig.Scan(*database, env, "/m");
  EXPECT_TRUE(second.finished);
  EXPECT_EQ(second.read, 10 - stored);
  EXPECT_EQ(rig.Search(*database, "").count, 10);
}

// The first scan of an empty library builds the orders' indexes when it
// ends; searches answer in order meanwhile. Cut short by the program closing
// (as by kill -9: what it set aside is recorded in the database), the next
// open builds them, and the scan is taken up. A scan into a library that has
// tracks keeps its indexes throughout.
TEST(LibraryScan, FirstScanBuildsTheOrdersIndexesWhenItEnds) {
  LibraryRig rig;
  platform::MemoryEnv env;
  for (int i = 0; i < 10; ++i) {
    env.SetFile("/m/" + std::to_string(i) + ".mp3",
                TaggedMp3(4, "A", "T" + std::to_string(i), std::to_string(100 + i)));
  }
  env.SetFile("/n/x.mp3", TaggedMp3(4, "B", "X", "99"));
  std::vector<std::string> indexes;
  {
    auto database = rig.OpenDatabase();
    indexes = IndexesOfTracks(*database);
    const int64_t folder_id = CallDatabase<int64_t>(*database, [](db::Connection& c) {
      bool inside = false;
      return AddFolder(c, "/m", 1, &inside);
    });
    ScanControl control;
    std::atomic<bool> closing{false};
    ScanOptions options;
    options.batch_files = 2;
    options.now_ms = [&rig] { return ++rig.now_ms; };
    options.on_progress = [&] { closing = control.done >= 4; };
    const ScanReport cut =
        ScanFolder(*database, env, FolderRow{folder_id, "/m", false, 0}, control, closing, options);
    EXPECT_FALSE(cut.finished);
    EXPECT_LT(IndexesOfTracks(*database).size(), indexes.size());
    const SearchResult stored = rig.Search(*database, "", "-bpm");
    ASSERT_EQ(stored.rows.size(), 4u);
    for (size_t i = 1; i < stored.rows.size(); ++i) {
      EXPECT_GT(stored.rows[i - 1].bpm, stored.rows[i].bpm);
    }
    EXPECT_EQ(rig.Search(*database, stored.rows[0].title).count, 1);  // its words are indexed
  }
  auto database = rig.OpenDatabase();
  EXPECT_EQ(IndexesOfTracks(*database), indexes);
  EXPECT_EQ(rig.Search(*database, rig.Titles(rig.Search(*database, "")).at(0)).count, 1);
  const ScanReport resumed = rig.Scan(*database, env, "/m");
  EXPECT_TRUE(resumed.finished);
  EXPECT_EQ(resumed.read, 6);
  EXPECT_EQ(IndexesOfTracks(*database), indexes);
  EXPECT_EQ(rig.Search(*database, "").count, 10);
  EXPECT_THAT(rig.Titles(rig.Search(*database, "bpm:100-102", "-bpm")),
              ElementsAre("T2", "T1", "T0"));
  size_t fewest = indexes.size();
  rig.on_progress = [&] { fewest = std::min(fewest, IndexesOfTracks(*database).size()); };
  EXPECT_TRUE(rig.Scan(*database, env, "/n").finished);
  EXPECT_EQ(fewest, indexes.size());
  EXPECT_EQ(rig.Search(*database, "").count, 11);
}

// While the first scan fills the library, a file stored already (a change
// the watcher stored meanwhile) is stored again over its row, and its words
// are found by what it says now only, before the indexes are built and after.
TEST(LibraryScan, FirstScanStoresAFileAlreadyThereOverItsRow) {
  LibraryRig rig;
  auto database = rig.OpenDatabase();
  ASSERT_EQ(CallDatabase<int64_t>(*database,
                                  [](db::Connection& c) {
                                    bool inside = false;
                                    return BeginScan(c, AddFolder(c, "/m", 1, &inside));
                                  }),
            1);
  for (const char* title : {"Before", "After"}) {
    ScannedFile f;
    f.path = "/m/a.mp3";
    f.read = true;
    f.tags.artist = "Artist";
    f.tags.title = title;
    ASSERT_TRUE(CallDatabase<bool>(*database,
                                   [&](db::Connection& c) { return WriteBatch(c, 1, 1, {f}, 1); }));
  }
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "as the first scan fills the library");
    if (indexed) {
      ASSERT_TRUE(CallDatabase<bool>(*database, [](db::Connection& c) { return EndScan(c); }));
    }
    EXPECT_THAT(rig.Titles(rig.Search(*database, "")), ElementsAre("After"));
    EXPECT_EQ(rig.Search(*database, "after").count, 1);
    EXPECT_EQ(rig.Search(*database, "before").count, 0);
  }
}

TEST(LibraryScan, LoopsUnreadableFoldersAndADamagedDatabase) {
  LibraryRig rig;
  const std::filesystem::path root = std::filesystem::path(rig.dir.path()) / "music";
  std::filesystem::create_directories(root / "a" / "deeper");
  std::filesystem::create_directories(root / "locked");
  testing::WriteBytes((root / "a" / "one.mp3").string(), TaggedMp3(4, "X", "One"));
  testing::WriteBytes((root / "locked" / "two.mp3").string(), TaggedMp3(4, "X", "Two"));
  // A loop: a/deeper/up leads back to a.
  std::filesystem::create_directory_symlink(root / "a", root / "a" / "deeper" / "up");
  std::filesystem::create_directory_symlink(root, root / "a" / "root");
  // The database file is not a database: it is set aside, the library works.
  testing::WriteBytes(rig.dir.File("quillon.db"), std::string(4096, 'z'));
  platform::FaultEnv faults(platform::Env::Default());
  faults.Fail(platform::FaultEnv::Op::kListDir, root / "locked");
  auto database = rig.OpenDatabase(faults);
  ScanReport report = rig.Scan(*database, faults, root.string());
  EXPECT_TRUE(report.finished);
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_NE(report.errors[0].find("locked"), std::string::npos);
  EXPECT_EQ(rig.Titles(rig.Search(*database, "")), std::vector<std::string>{"One"});
  rig.Settle(*database);
  ASSERT_EQ(rig.messages.texts.size(), 1u);
  EXPECT_NE(rig.messages.texts[0].find("set aside"), std::string::npos);
}

TEST(LibraryCrates, CratesAndHistoryFilters) {
  LibraryRig rig;
  platform::MemoryEnv env;
  Collection(env);
  auto database = rig.OpenDatabase();
  rig.Scan(*database, env, "/music");
  struct Out {
    int64_t warm, peak, dup, added, removed, session;
    bool renamed_to_taken, deleted;
    std::vector<CrateRow> crates;
  };
  Out out = CallDatabase<Out>(*database, [](db::Connection& c) {
    Out o{};
    o.warm = CreateCrate(c, "Warm-up");
    o.peak = CreateCrate(c, "Peak");
    o.dup = CreateCrate(c, "warm-UP");
    o.added = AddToCrate(c, o.warm, {"/music/house/a.mp3", "/music/d.mp3", "/nowhere.mp3"}, 1);
    AddToCrate(c, o.peak, {"/music/house/a.mp3", "/music/house/b.mp3"}, 1);
    o.removed = RemoveFromCrate(c, o.warm, {"/music/d.mp3"});
    o.renamed_to_taken = RenameCrate(c, o.peak, "WARM-UP");
    o.session = StartSession(c, 5);
    RecordPlay(c, o.session, "/music/house/b.mp3", deck::DeckId::Two(), 6);
    const int64_t temp = CreateCrate(c, "Temp");
    o.deleted = DeleteCrate(c, temp);
    o.crates = Crates(c);
    return o;
  });
  EXPECT_EQ(out.dup, 0);
  EXPECT_EQ(out.added, 2);
  EXPECT_EQ(out.removed, 1);
  EXPECT_FALSE(out.renamed_to_taken);
  EXPECT_TRUE(out.deleted);
  ASSERT_EQ(out.crates.size(), 2u);
  EXPECT_EQ(out.crates[0].name, "Peak");
  EXPECT_EQ(out.crates[0].tracks, 2);
  EXPECT_EQ(out.crates[1].tracks, 1);
  EXPECT_THAT(rig.Titles(rig.Search(*database, "crate:" + std::to_string(out.peak))),
              ElementsAre("Around the World", "Strobe"));
  EXPECT_THAT(rig.Titles(rig.Search(*database, "crate:" + std::to_string(out.peak) + " unplayed",
                                    "artist", out.session)),
              ElementsAre("Around the World"));
  EXPECT_EQ(rig.Search(*database, "strobe").rows.at(0).play_count, 1);
}

}  // namespace
}  // namespace quillon::library
