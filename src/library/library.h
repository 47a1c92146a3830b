// UI thread only. The music library: the folders the user added, kept in
// quillon.db and current (a scan on the Background long lane, then inotify
// while the program runs), searched as the user types, crates, and this
// run's history with play counts.
//
// Every database query runs on the database thread (the searches on its
// reading thread); answers come back here.
// A track counts as played once it has been heard for kPlayedMs in one load
// on a deck: playing with its volume above zero (a load, a cue preview of a
// few seconds, or a track playing with the fader down counts nothing).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "deck/deck_id.h"
#include "library/collection_analysis.h"
#include "library/folder_watcher.h"
#include "library/library_store.h"
#include "library/scanner.h"
#include "platform/background.h"
#include "platform/env.h"
#include "platform/life_token.h"
#include "platform/scheduler.h"
#include "platform/state_tree.h"
#include "platform/ui_services.h"

namespace quillon::library {

inline constexpr int64_t kPlayedMs = 30000;
inline constexpr int kPlayCheckMs = 1000;
inline constexpr int64_t kMaxPageRows = 1000;

class Library {
 public:
  // What the library needs to see of a deck.
  struct DeckView {
    std::string file;  // loaded track, empty when none
    bool playing = false;
    int volume = 0;  // 0..100
  };
  struct Services {
    db::Database& database;
    platform::Background& background;
    platform::Scheduler& scheduler;
    platform::MessageSink& messages;
    platform::Env& env;
    std::function<DeckView(deck::DeckId)> deck;
    // Loads into the deck, paused, as the deck's Load does.
    std::function<bool(const std::string& path, deck::DeckId)> load;
    std::function<void(deck::DeckId, std::vector<std::string> paths)> add_to_playlist;
    // Wall time in ms since the epoch (dates added, history times).
    std::function<int64_t()> now_ms;
    // Decodes and analyses a file for the collection's background analysis
    // (any thread); null: the collection is not analysed.
    CollectionAnalysis::Analyse analyse;
    // Asks the user for a folder; `done` hears the one chosen (not on cancel).
    std::function<void(std::function<void(std::string)> done)> ask_folder;
  };

  explicit Library(Services services);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  void Attach(platform::StateTree& tree);
  // Starts this run's session, takes up scans cut short and rescans every
  // folder (cheap for files unchanged), starts watching, and starts the
  // background analysis of the tracks not analysed yet.
  void Start();

  // Adds a folder and scans it. False with `error` for a path that is not a
  // folder.
  bool AddFolder(const std::string& path, std::string* error);
  // Asks the user for a folder to add.
  void AskFolder();
  void StopScan();

  // The query the page shows (state query, results.count, results.rev).
  void SetQuery(const std::string& text, const std::string& sort);
  // A first page (offset 0) asked for before an older one began supersedes
  // it: the older answers `superseded` without running (the user typed on).
  using Rows = std::function<void(SearchResult)>;
  void Fetch(const std::string& text, const std::string& sort, int64_t offset, int64_t limit,
             Rows done);

  using Done = std::function<void(bool ok, std::string error)>;
  void CreateCrate(const std::string& name, Done done);
  void RenameCrate(int64_t id, const std::string& name, Done done);
  void DeleteCrate(int64_t id, Done done);
  void AddToCrate(int64_t id, std::vector<std::string> paths, Done done);
  void RemoveFromCrate(int64_t id, std::vector<std::string> paths, Done done);
  void SetRating(const std::string& path, int rating);

  // This run's history as "m3u" or "csv" text.
  void ExportHistory(const std::string& format, std::function<void(std::string)> done);

  bool Load(const std::string& path, deck::DeckId deck, std::string* error);
  void AddToPlaylist(deck::DeckId deck, std::vector<std::string> paths);

  // Checks the decks for tracks that have now really played (the timer's
  // tick; public for tests).
  void CheckPlays();
  int64_t session_id() const { return session_id_; }
  // Runs `fn` once no database answer of the library is outstanding (at once
  // when none is): with Background::WhenIdle, what the manual clock waits for.
  void WhenQuiet(std::function<void()> fn);
  bool quiet() const { return pending_ == 0; }
  nlohmann::json StateJson() const;

 private:
  void ScanNext();
  // A database query whose answer the library waits for (see WhenQuiet).
  // Searches go to the database's reading thread (`kRead`): a keystroke's
  // page never waits behind a scan's or the analysis's writes. Every change that
  // gives the results a new rev is a write whose answer came back first, so
  // the reads asked for after the new rev see it.
  enum Via { kWrite, kRead };
  template <typename T>
  void Ask(std::function<T(db::Connection&)> work, platform::LifeToken::Watch watch,
           std::function<void(T)> done, Via via = kWrite) {
    ++pending_;
    auto answer = [this, done = std::move(done)](T value) {
      done(std::move(value));
      Answered();
    };
    if (via == kRead) {
      s_.database.Read<T>(std::move(work), std::move(watch), std::move(answer));
    } else {
      s_.database.Query<T>(std::move(work), std::move(watch), std::move(answer));
    }
  }
  void Answered();
  void OnChanges(FolderWatcher::Changes changes);
  void Refresh();  // counts and crates, then the state
  // Counts the state's query anew (a new results.rev); `rows_changed`: the
  // library's rows changed (a scan, the analysis, a play, a crate), not just
  // the query, and the count's answer also moves results.changed.
  void RunQuery(bool rows_changed = true);
  // Once, after the start-up scan: reads prepare the searches' statements
  // and read the pages they use, so that the first keystroke does not pay
  // for it.
  void WarmSearches();
  static constexpr int64_t kWarmRows = 100;  // as many as the page asks for
  bool warmed_ = false;
  void Tell(const std::string& text);
  void AnalysisMoved();  // any thread
  void AnalysedRowsTick();
  ScanOptions Options();

  Services s_;
  platform::LifeToken life_;
  platform::StateSection section_;
  std::unique_ptr<FolderWatcher> watcher_;
  platform::Timer play_timer_;
  // The rows the analysis fills are asked for again (a new results.rev) at
  // most once per tick: each new rev has the page fetch its rows anew, which
  // would otherwise happen for every track analysed.
  static constexpr int kAnalysedRowsMs = 2000;
  platform::Timer analysed_rows_timer_;
  bool analysed_rows_ = false;  // filled since the last new rev

  std::shared_ptr<ScanControl> scan_;  // the scan running, or null
  std::vector<std::string> to_scan_;   // folders to add and scan; "" for all
  std::vector<std::string> scan_errors_;
  int64_t session_id_ = 0;
  int64_t tracks_ = 0;
  int64_t problems_ = 0;
  std::vector<CrateRow> crates_;
  std::vector<FolderRow> folders_;
  std::string query_, sort_ = "artist";
  int64_t results_rev_ = 0, results_count_ = 0;
  // How many times the rows changed under a query: the page asks for the
  // rows in view again when this moves, and not when only its own query
  // reached the state.
  int64_t results_changed_ = 0;
  bool rows_changed_ = false;  // since the count running began
  bool results_more_ = false;  // results_count_ is a lower bound
  // The newest first page asked for (read on the database thread).
  std::shared_ptr<std::atomic<uint64_t>> newest_first_page_ =
      std::make_shared<std::atomic<uint64_t>>(0);
  bool query_running_ = false, query_again_ = false;
  std::string last_typed_;  // the text of the newest first page asked for
  // A first page asked for after this long without one is the user coming
  // to the library (longer than the analysis's own changes take to ask for
  // the rows in view again: kAnalysedRowsMs).
  static constexpr int64_t kLookedAgainMs = 3 * kAnalysedRowsMs;
  int64_t last_first_page_ms_ = INT64_MIN / 2;
  struct Heard {
    std::string file;
    int64_t heard_ms = 0;
    bool counted = false;
  };
  Heard heard_[2];
  int64_t last_check_ms_ = 0;
  int pending_ = 0;
  std::vector<std::function<void()>> quiet_waiters_;
  std::atomic<bool> analysis_posted_{false};
  // Last member: its thread stops before the rest goes.
  std::unique_ptr<CollectionAnalysis> analysis_;
};

}  // namespace quillon::library
