#include "library/library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "library/library_api.h"
#include "library/library_rig.h"
#include "platform/memory_env.h"

namespace quillon::library {
namespace {

using ::testing::HasSubstr;
using testing::LibraryRig;
using testing::TaggedMp3;

struct Harness {
  Harness() {
    env.SetFile("/m/one.mp3", TaggedMp3(4, "Artist, \"The\"", "One"));
    env.SetFile("/m/two.mp3", TaggedMp3(3, "Other", "Two\nLines"));
    database = rig.OpenDatabase(env);
    library = std::make_unique<Library>(
        Library::Services{.database = *database,
                          .background = rig.background,
                          .scheduler = rig.scheduler,
                          .messages = rig.messages,
                          .env = env,
                          .deck = [this](deck::DeckId d) { return decks[d.index()]; },
                          .load =
                              [this](const std::string& path, deck::DeckId d) {
                                decks[d.index()].file = path;
                                return true;
                              },
                          .add_to_playlist =
                              [this](deck::DeckId d, std::vector<std::string> paths) {
                                added.emplace_back(d.number(), paths);
                              },
                          .now_ms = [] { return int64_t{1'700'000'000'000}; },
                          .analyse = nullptr,
                          .ask_folder = [](std::function<void(std::string)> done) { done("/m"); }});
    library->Attach(tree);
    library->Start();
    std::string error;
    EXPECT_TRUE(library->AddFolder("/m/", &error)) << error;
    rig.Settle(*database);
  }
  int64_t Plays(const std::string& title) {
    int64_t plays = -1;
    library->Fetch(title, "artist", 0, 10, [&](SearchResult r) {
      if (!r.rows.empty()) plays = r.rows[0].play_count;
    });
    rig.Settle(*database);
    return plays;
  }
  void Play(int ms) {
    for (int t = 0; t < ms; t += kPlayCheckMs) {
      rig.scheduler.Advance(kPlayCheckMs);
      rig.Settle(*database);
    }
  }

  LibraryRig rig;
  platform::MemoryEnv env;
  std::unique_ptr<db::Database> database;
  platform::StateTree tree;
  std::unique_ptr<Library> library;
  Library::DeckView decks[2];
  std::vector<std::pair<int, std::vector<std::string>>> added;
};

TEST(Library, StateAfterAScan) {
  Harness h;
  const nlohmann::json state = h.tree.Section("library");
  EXPECT_EQ(state["tracks"], 2);
  EXPECT_EQ(state["scanning"]["running"], false);
  EXPECT_EQ(state["scanning"]["done"], 0);
  EXPECT_EQ(state["folders"], nlohmann::json::array({"/m"}));
  h.library->SetQuery("two", "title");
  h.rig.Settle(*h.database);
  EXPECT_EQ(h.tree.Section("library")["results"]["count"], 1);
  EXPECT_EQ(h.tree.Section("library")["query"], "two");
  std::string error;
  EXPECT_FALSE(h.library->AddFolder("relative/path", &error));
  EXPECT_FALSE(h.library->AddFolder("/m/one.mp3", &error));
  EXPECT_EQ(error, "Not a folder: /m/one.mp3");
}

// Typing on: a first page asked for before the older one began answers for
// the newer text only; a later page of the same text is never dropped.
TEST(Library, NewerSearchSupersedesOneNotBegun) {
  Harness h;
  std::promise<void> release;
  h.database->SubmitRead(
      [opened = release.get_future().share()](db::Connection&) { opened.wait(); });
  std::vector<std::string> answers;
  auto note = [&](const std::string& name) {
    return [&answers, name](SearchResult r) {
      answers.push_back(name + (r.superseded ? " superseded" : " " + std::to_string(r.count)));
    };
  };
  h.library->Fetch("o", "artist", 0, 10, note("o"));
  h.library->Fetch("on", "artist", 0, 10, note("on"));
  h.library->Fetch("on", "artist", 10, 10, note("on, page 2"));
  release.set_value();
  h.rig.Settle(*h.database);
  EXPECT_EQ(answers, (std::vector<std::string>{"o superseded", "on 1", "on, page 2 1"}));
}

// The page's searches never wait for a write: one answers while a write
// holds the database's thread.
TEST(Library, SearchesAnswerWhileAWriteRuns) {
  Harness h;
  std::promise<void> release;
  h.database->Submit(
      [held = release.get_future().share()](db::Connection&) { held.wait(); });
  std::promise<void> searched;
  std::future<void> answered = searched.get_future();
  int64_t count = -1;
  h.library->Fetch("two", "artist", 0, 10, [&](SearchResult r) {
    count = r.count;
    searched.set_value();
  });
  // The answer comes with the write still held (a search queued behind it
  // would never come: the wait gives up after a minute).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (answered.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
    h.rig.io.restart();
    h.rig.io.poll();
  }
  EXPECT_EQ(count, 1);
  release.set_value();
  h.rig.Settle(*h.database);
}

// results.rev moves with every new count, the page's own text included;
// results.changed only when the rows changed (here a rating), so that the
// page asks for the rows in view again only then. A search asked once the
// rating's request has settled finds it, even with the write held up.
TEST(Library, RowsChangedMovesOnlyWhenTheRowsChange) {
  Harness h;
  auto results = [&] { return h.tree.Section("library")["results"]; };
  const nlohmann::json before = results();
  h.library->SetQuery("one", "artist");
  h.rig.Settle(*h.database);
  EXPECT_GT(results()["rev"], before["rev"]);
  EXPECT_EQ(results()["changed"], before["changed"]);

  std::promise<void> release;
  h.database->Submit(
      [held = release.get_future().share()](db::Connection&) { held.wait(); });
  server::ApiRequest rate{"POST", "/api/library/rating", {}, R"({"path":"/m/one.mp3","rating":4})"};
  int status = 0, rating = -1;
  auto settled = [&](server::ApiResponse r) {
    status = r.status;
    h.library->WhenQuiet([&] {
      h.library->Fetch("one", "artist", 0, 10, [&](SearchResult found) {
        if (!found.rows.empty()) rating = found.rows[0].rating;
      });
    });
  };
  ASSERT_TRUE(HandleLibraryRequest(*h.library, rate, nullptr, settled));
  release.set_value();
  h.rig.Settle(*h.database);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(rating, 4);
  EXPECT_GT(results()["changed"], before["changed"]);
}

// A track counts once it has been heard for kPlayedMs in one load: not on
// load, not paused, not with the volume at zero, and once per load.
TEST(Library, PlaysCountOnlyWhenHeard) {
  Harness h;
  Library::DeckView& deck = h.decks[0];
  deck.file = "/m/one.mp3";
  deck.volume = 100;
  h.Play(60000);  // loaded, not playing
  EXPECT_EQ(h.Plays("one"), 0);
  deck.playing = true;
  deck.volume = 0;
  h.Play(60000);  // playing, not heard
  EXPECT_EQ(h.Plays("one"), 0);
  deck.volume = 80;
  h.Play(kPlayedMs - 2 * kPlayCheckMs);
  EXPECT_EQ(h.Plays("one"), 0);
  deck.playing = false;  // paused: what was heard stays
  h.Play(10000);
  deck.playing = true;
  h.Play(2 * kPlayCheckMs);
  EXPECT_EQ(h.Plays("one"), 1);
  h.Play(120000);  // still the same load
  EXPECT_EQ(h.Plays("one"), 1);
  deck.file = "/m/two.mp3";  // another track, then the first again
  h.Play(kPlayedMs);
  deck.file = "/m/one.mp3";
  h.Play(kPlayedMs);
  EXPECT_EQ(h.Plays("one"), 2);
  EXPECT_EQ(h.Plays("two"), 1);

  std::string m3u, csv;
  h.library->ExportHistory("m3u", [&](std::string t) { m3u = std::move(t); });
  h.library->ExportHistory("csv", [&](std::string t) { csv = std::move(t); });
  h.rig.Settle(*h.database);
  EXPECT_EQ(m3u,
            "#EXTM3U\n"
            "#EXTINF:0,Artist, \"The\" - One\n/m/one.mp3\n"
            "#EXTINF:0,Other - Two Lines\n/m/two.mp3\n"
            "#EXTINF:0,Artist, \"The\" - One\n/m/one.mp3\n");
  EXPECT_THAT(csv, HasSubstr("played_at,deck,artist,title,length_ms,path\r\n"));
  EXPECT_THAT(
      csv,
      HasSubstr("2023-11-14T22:13:20Z,1,\"Artist, \"\"The\"\"\",\"One\",104,\"/m/one.mp3\"\r\n"));
  EXPECT_THAT(csv, HasSubstr("\"Two\nLines\""));
  // Not played in this set.
  h.library->SetQuery("unplayed", "artist");
  h.rig.Settle(*h.database);
  EXPECT_EQ(h.tree.Section("library")["results"]["count"], 0);
}

// The API checks every value before the library sees it.
TEST(Library, ApiRefusesIllTypedRequests) {
  Harness h;
  struct Case {
    const char* method;
    const char* path;
    std::map<std::string, std::string> query;
    const char* body;
    int status;
  } cases[] = {
      {"GET", "/api/library", {{"limit", "5"}, {"sort", "-bpm"}}, "", 200},
      {"GET", "/api/library", {{"limit", "abc"}}, "", 400},
      {"GET", "/api/library", {{"limit", "100000"}}, "", 400},
      {"GET", "/api/library", {{"offset", "-1"}}, "", 400},
      {"GET", "/api/library", {{"sort", "artist; DROP TABLE tracks"}}, "", 400},
      {"GET", "/api/library", {{"query", "'; DROP TABLE tracks; --"}}, "", 200},
      {"GET", "/api/library/history", {{"format", "xml"}}, "", 400},
      {"GET", "/api/library/nothing", {}, "", 404},
      {"POST", "/api/library/folders", {}, "{\"path\":5}", 400},
      {"POST", "/api/library/folders", {}, "[1]", 400},
      {"POST", "/api/library/folders", {}, "{\"path\":\"/nowhere\"}", 400},
      {"POST", "/api/library/load", {}, "{\"path\":\"/m/one.mp3\",\"deck\":3}", 400},
      {"POST", "/api/library/load", {}, "{\"path\":\"/m/gone.mp3\",\"deck\":1}", 409},
      {"POST", "/api/library/load", {}, "{\"path\":\"/m/one.mp3\",\"deck\":2}", 200},
      {"POST", "/api/library/playlist", {}, "{\"paths\":[\"/m/one.mp3\",7],\"deck\":1}", 400},
      {"POST", "/api/library/playlist", {}, "{\"paths\":[\"/m/two.mp3\"],\"deck\":1}", 200},
      {"POST", "/api/library/crates", {}, "{\"action\":\"create\",\"name\":\"\"}", 409},
      {"POST", "/api/library/crates", {}, "{\"action\":\"create\",\"name\":\"Set\"}", 200},
      {"POST", "/api/library/crates", {}, "{\"action\":\"create\",\"name\":\"set\"}", 409},
      {"POST", "/api/library/crates", {}, "{\"action\":\"explode\",\"id\":1}", 400},
      {"POST", "/api/library/crates", {}, "{\"action\":\"add\",\"id\":\"1\"}", 400},
      {"POST", "/api/library/rating", {}, "{\"path\":\"/m/one.mp3\",\"rating\":9}", 400},
      {"POST", "/api/library/scan", {}, "{}", 400},
      {"POST", "/api/library/query", {}, "{\"query\":\"x\",\"sort\":\"nope\"}", 400},
  };
  for (const Case& c : cases) {
    server::ApiRequest request{c.method, c.path, c.query, c.body};
    int status = 0;
    auto respond = [&](server::ApiResponse r) { status = r.status; };
    ASSERT_TRUE(HandleLibraryRequest(*h.library, request, respond, respond));
    h.rig.Settle(*h.database);
    EXPECT_EQ(status, c.status) << c.method << " " << c.path << " " << c.body;
  }
  EXPECT_EQ(h.decks[1].file, "/m/one.mp3");
  ASSERT_EQ(h.added.size(), 1u);
  EXPECT_EQ(h.added[0].first, 1);
  server::ApiRequest other{"GET", "/api/state", {}, ""};
  EXPECT_FALSE(HandleLibraryRequest(*h.library, other, nullptr, nullptr));
}

}  // namespace
}  // namespace quillon::library
