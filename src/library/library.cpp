#include "library/library.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <utility>

#include "platform/log.h"

namespace quillon::library {
namespace {

std::string CsvField(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string IsoTime(int64_t ms) {
  const time_t seconds = static_cast<time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace

Library::Library(Services services)
    : s_(std::move(services)),
      play_timer_(
          s_.scheduler, [this] { CheckPlays(); }, kPlayCheckMs),
      analysed_rows_timer_(
          s_.scheduler, [this] { AnalysedRowsTick(); }, kAnalysedRowsMs) {}

Library::~Library() {
  if (scan_) scan_->stop = true;
  analysis_.reset();
}

void Library::Attach(platform::StateTree& tree) {
  section_ = tree.AddSection("library", [this] { return StateJson(); });
}

nlohmann::json Library::StateJson() const {
  nlohmann::json crates = nlohmann::json::array();
  for (const CrateRow& c : crates_) {
    crates.push_back({{"id", c.id}, {"name", c.name}, {"tracks", c.tracks}});
  }
  nlohmann::json folders = nlohmann::json::array();
  for (const FolderRow& f : folders_) folders.push_back(f.path);
  return {
      {"tracks", tracks_},
      {"scanning",
       {{"running", scan_ != nullptr},
        {"done", scan_ ? scan_->done.load() : 0},
        {"total", scan_ ? scan_->total.load() : 0}}},
      {"analysing",
       {{"running", analysis_ ? analysis_->running() : false},
        {"done", analysis_ ? analysis_->done() : 0},
        {"total", analysis_ ? analysis_->total() : 0}}},
      {"query", query_},
      {"sort", sort_},
      {"results",
       {{"rev", results_rev_},
        {"count", results_count_},
        {"more", results_more_},
        {"changed", results_changed_}}},
      {"crates", crates},
      {"folders", folders},
      {"problems", problems_},
      {"errors", scan_errors_},
      {"watching", watcher_ ? watcher_->error().empty() : false},
      {"session", session_id_},
  };
}

ScanOptions Library::Options() {
  ScanOptions options;
  options.now_ms = s_.now_ms;
  return options;
}

void Library::Start() {
  watcher_ = std::make_unique<FolderWatcher>(
      s_.scheduler.io(), [this](FolderWatcher::Changes c) { OnChanges(std::move(c)); });
  const int64_t now = s_.now_ms();
  Ask<int64_t>([now](db::Connection& c) { return StartSession(c, now); }, life_.watch(),
               [this](int64_t session) {
                 session_id_ = session;
                 Refresh();
               });
  // Every folder, the ones cut short first: a scan of unchanged files only
  // compares their stamps.
  to_scan_.push_back("");
  ScanNext();
  play_timer_.SetEnabled(true);
  last_check_ms_ = s_.scheduler.NowMs();
  if (s_.analyse) {
    analysis_ = std::make_unique<CollectionAnalysis>(CollectionAnalysis::Services{
        .database = s_.database,
        .analyse = s_.analyse,
        .changed = [this] { AnalysisMoved(); },
    });
  }
}

void Library::AnalysisMoved() {
  // One post at a time: a run of tracks found in the cache moves faster
  // than the page needs to hear.
  if (analysis_posted_.exchange(true)) return;
  boost::asio::post(s_.scheduler.io(), [this, watch = life_.watch()] {
    if (!watch.alive()) return;
    analysis_posted_ = false;
    section_.MarkDirty();
    // The rows show the tempo, key and loudness found: at once, then at
    // most once a tick while the analysis goes on.
    if (analysed_rows_timer_.Enabled()) {
      analysed_rows_ = true;
    } else {
      analysed_rows_timer_.SetEnabled(true);
      RunQuery();
    }
  });
}

void Library::AnalysedRowsTick() {
  if (!analysed_rows_) {
    analysed_rows_timer_.SetEnabled(false);
    return;
  }
  analysed_rows_ = false;
  RunQuery();
}

bool Library::AddFolder(const std::string& path, std::string* error) {
  std::filesystem::path folder(path);
  if (path.empty() || !folder.is_absolute() || platform::HoldsNul(folder)) {
    *error = "Not a folder: " + path;
    return false;
  }
  folder = folder.lexically_normal();
  std::string text = folder.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (s_.env.TypeOf(text) != platform::Env::FileType::kDirectory) {
    *error = "Not a folder: " + text;
    return false;
  }
  to_scan_.push_back(text);
  ScanNext();
  return true;
}

void Library::AskFolder() {
  if (!s_.ask_folder) return;
  s_.ask_folder([this, watch = life_.watch()](std::string path) {
    if (!watch.alive()) return;
    std::string error;
    if (!AddFolder(path, &error)) Tell(error);
  });
}

void Library::StopScan() {
  if (scan_) scan_->stop = true;
  to_scan_.clear();
}

void Library::ScanNext() {
  if (scan_ || to_scan_.empty()) return;
  // "" stands for every folder of the library.
  const std::string wanted = to_scan_.front();
  to_scan_.erase(to_scan_.begin());
  scan_ = std::make_shared<ScanControl>();
  auto report = std::make_shared<ScanReport>();
  auto added = std::make_shared<bool>(true);
  ScanOptions options = Options();
  auto control = scan_;
  auto* self = this;
  auto watch = life_.watch();
  s_.background.Start(
      platform::Lane::kLong, life_,
      [control, report, added, wanted, options, &database = s_.database, &env = s_.env, self,
       watch](const platform::Background::Post& post, const std::atomic<bool>& cancelled) mutable {
        options.on_progress = [&post, self, watch] {
          post([self, watch] {
            if (watch.alive()) self->section_.MarkDirty();
          });
        };
        std::vector<FolderRow> folders;
        if (wanted.empty()) {
          folders = CallDatabase<std::vector<FolderRow>>(
              database, [](db::Connection& c) { return Folders(c); });
          std::stable_partition(folders.begin(), folders.end(),
                                [](const FolderRow& f) { return f.scanning; });
        } else {
          const int64_t now = options.now_ms();
          folders = CallDatabase<std::vector<FolderRow>>(database, [&](db::Connection& c) {
            bool inside = false;
            const int64_t id = library::AddFolder(c, wanted, now, &inside);
            std::vector<FolderRow> out;
            for (const FolderRow& f : Folders(c)) {
              if (f.id == id) out.push_back(f);
            }
            return out;
          });
          *added = !folders.empty();
        }
        for (const FolderRow& folder : folders) {
          if (cancelled || control->stop) break;
          control->done = 0;
          control->total = 0;
          ScanReport one = ScanFolder(database, env, folder, *control, cancelled, options);
          report->read += one.read;
          report->problems += one.problems;
          report->moved += one.moved;
          report->errors.insert(report->errors.end(), one.errors.begin(), one.errors.end());
          report->folders.insert(report->folders.end(), one.folders.begin(), one.folders.end());
        }
      },
      [this, report, added, wanted] {
        scan_.reset();
        scan_errors_ = report->errors;
        if (!*added) Tell("The folder " + wanted + " could not be added to the library.");
        if (watcher_) {
          for (const std::string& f : report->folders) watcher_->Watch(f);
        }
        if (!report->errors.empty()) {
          Tell("Some folders could not be read: " + report->errors.front() +
               (report->errors.size() > 1
                    ? " (and " + std::to_string(report->errors.size() - 1) + " more)"
                    : std::string()));
        }
        Refresh();
        if (wanted.empty()) WarmSearches();
        if (analysis_) analysis_->Wake();
        ScanNext();
      });
  section_.MarkDirty();
}

void Library::WarmSearches() {
  if (warmed_) return;
  warmed_ = true;
  // The shapes of search typing asks for: every track, a word that many
  // tracks match (read along the order's index) and one that few match
  // (found by the words, then sorted). Each its own read, so that a page
  // asked for meanwhile waits for one at most.
  for (const char* text : {"", "e", "qzxj"}) {
    Query q = ParseQuery(text);
    q.sort = sort_;
    s_.database.SubmitRead(
        [q](db::Connection& c) { Search(c, q, 0, 0, kWarmRows); });
  }
}

void Library::WhenQuiet(std::function<void()> fn) {
  if (pending_ == 0) {
    fn();
  } else {
    quiet_waiters_.push_back(std::move(fn));
  }
}

void Library::Answered() {
  if (--pending_ > 0) return;
  std::vector<std::function<void()>> waiters;
  waiters.swap(quiet_waiters_);
  for (auto& fn : waiters) fn();
}

void Library::OnChanges(FolderWatcher::Changes changes) {
  if (!changes.moved.empty()) {
    s_.database.Submit([moved = changes.moved](db::Connection& c) {
      for (const auto& [from, to] : moved) MovePath(c, from, to);
    });
  }
  if (changes.changed.empty()) {
    Refresh();
    return;
  }
  auto report = std::make_shared<ScanReport>();
  ScanOptions options = Options();
  s_.background.Start(
      platform::Lane::kLong, life_,
      [report, paths = std::move(changes.changed), options, &database = s_.database, &env = s_.env](
          const platform::Background::Post&, const std::atomic<bool>&) {
        *report = RefreshPaths(database, env, paths, options);
      },
      [this, report] {
        if (watcher_) {
          for (const std::string& f : report->folders) watcher_->Watch(f);
        }
        Refresh();
        if (analysis_) analysis_->Wake();
      });
}

void Library::Refresh() {
  struct Counts {
    int64_t tracks = 0, problems = 0;
    std::vector<CrateRow> crates;
    std::vector<FolderRow> folders;
  };
  Ask<Counts>(
      [](db::Connection& c) {
        Counts counts;
        counts.tracks = TrackCount(c);
        if (db::Statement* s = c.Prepare("SELECT count(*) FROM tracks WHERE problem <> ''")) {
          if (s->Step()) counts.problems = s->Int(0);
          s->Reset();
        }
        counts.crates = Crates(c);
        counts.folders = Folders(c);
        return counts;
      },
      life_.watch(),
      [this](Counts counts) {
        tracks_ = counts.tracks;
        problems_ = counts.problems;
        crates_ = std::move(counts.crates);
        folders_ = std::move(counts.folders);
        section_.MarkDirty();
        RunQuery();
      });
}

void Library::SetQuery(const std::string& text, const std::string& sort) {
  query_ = text;
  if (SortIndex(sort) >= 0) sort_ = sort;
  section_.MarkDirty();
  RunQuery(false);
}

void Library::RunQuery(bool rows_changed) {
  rows_changed_ = rows_changed_ || rows_changed;
  // One count at a time; typing faster than it answers asks once more at
  // the end, for the newest text.
  if (query_running_) {
    query_again_ = true;
    return;
  }
  query_running_ = true;
  const bool changed = std::exchange(rows_changed_, false);
  Query q = ParseQuery(query_);
  q.sort = sort_;
  const int64_t session = session_id_;
  Ask<SearchResult>([q, session](db::Connection& c) { return Search(c, q, session, 0, 0); },
                    life_.watch(),
                    [this, changed](SearchResult result) {
                      query_running_ = false;
                      results_count_ = result.count;
                      results_more_ = result.more;
                      ++results_rev_;
                      if (changed) ++results_changed_;
                      section_.MarkDirty();
                      if (query_again_) {
                        query_again_ = false;
                        RunQuery();
                      }
                    });
}

void Library::Fetch(const std::string& text, const std::string& sort, int64_t offset, int64_t limit,
                    Rows done) {
  Query q = ParseQuery(text);
  if (SortIndex(sort) >= 0) q.sort = sort;
  const int64_t session = session_id_;
  offset = std::max<int64_t>(0, offset);
  limit = std::clamp<int64_t>(limit, 0, kMaxPageRows);
  const uint64_t first_page = offset == 0 ? ++*newest_first_page_ : 0;
  // A new text typed, or the library looked at after a while (it opened):
  // the next keystrokes are near. Not the rows in view asked again as they
  // change, which the analysis itself brings every few seconds.
  if (offset == 0) {
    const int64_t now = s_.scheduler.NowMs();
    if (text != last_typed_ || now - last_first_page_ms_ >= kLookedAgainMs) {
      last_typed_ = text;
      if (analysis_) analysis_->StandAside();
    }
    last_first_page_ms_ = now;
  }
  Ask<SearchResult>(
      [q, session, offset, limit, first_page, newest = newest_first_page_](db::Connection& c) {
        if (first_page != 0 && newest->load() != first_page) {
          SearchResult skipped;
          skipped.superseded = true;
          return skipped;
        }
        return Search(c, q, session, offset, limit);
      },
      life_.watch(), std::move(done), kRead);
}

void Library::CreateCrate(const std::string& name, Done done) {
  if (name.empty() || name.size() > 200) {
    done(false, "A crate needs a name (at most 200 characters).");
    return;
  }
  Ask<int64_t>([name](db::Connection& c) { return library::CreateCrate(c, name); }, life_.watch(),
               [this, name, done](int64_t id) {
                 Refresh();
                 done(id != 0, id ? "" : "There is already a crate named " + name + ".");
               });
}

void Library::RenameCrate(int64_t id, const std::string& name, Done done) {
  if (name.empty() || name.size() > 200) {
    done(false, "A crate needs a name (at most 200 characters).");
    return;
  }
  Ask<bool>([id, name](db::Connection& c) { return library::RenameCrate(c, id, name); },
            life_.watch(),
            [this, done](bool ok) {
              Refresh();
              done(ok, ok ? "" : "No such crate, or the name is taken.");
            });
}

void Library::DeleteCrate(int64_t id, Done done) {
  Ask<bool>([id](db::Connection& c) { return library::DeleteCrate(c, id); }, life_.watch(),
            [this, done](bool ok) {
              Refresh();
              done(ok, ok ? "" : "No such crate.");
            });
}

void Library::AddToCrate(int64_t id, std::vector<std::string> paths, Done done) {
  const int64_t now = s_.now_ms();
  Ask<int64_t>([id, paths = std::move(paths),
                now](db::Connection& c) { return library::AddToCrate(c, id, paths, now); },
               life_.watch(),
               [this, done](int64_t) {
                 Refresh();
                 done(true, "");
               });
}

void Library::RemoveFromCrate(int64_t id, std::vector<std::string> paths, Done done) {
  Ask<int64_t>([id, paths = std::move(paths)](
                   db::Connection& c) { return library::RemoveFromCrate(c, id, paths); },
               life_.watch(),
               [this, done](int64_t) {
                 Refresh();
                 done(true, "");
               });
}

void Library::SetRating(const std::string& path, int rating) {
  rating = std::clamp(rating, 0, 5);
  // Asked, not just queued: the searches read on another thread, and the
  // page must see the rating once the request has settled.
  Ask<bool>(
      [path, rating](db::Connection& c) {
        library::SetRating(c, path, rating);
        return true;
      },
      life_.watch(), [this](bool) { RunQuery(true); });
}

void Library::ExportHistory(const std::string& format, std::function<void(std::string)> done) {
  const int64_t session = session_id_;
  Ask<std::vector<HistoryRow>>(
      [session](db::Connection& c) { return History(c, session); }, life_.watch(),
      [format, done](std::vector<HistoryRow> rows) {
        std::string out;
        if (format == "csv") {
          out = "played_at,deck,artist,title,length_ms,path\r\n";
          for (const HistoryRow& r : rows) {
            out += IsoTime(r.played_at) + "," + std::to_string(r.deck) + "," + CsvField(r.artist) +
                   "," + CsvField(r.title) + "," + std::to_string(r.length_ms) + "," +
                   CsvField(r.path) + "\r\n";
          }
        } else {
          out = "#EXTM3U\n";
          for (const HistoryRow& r : rows) {
            std::string label = r.artist.empty() ? r.title : r.artist + " - " + r.title;
            if (label.empty() || label == " - ")
              label = std::filesystem::path(r.path).stem().string();
            // A line break in a tag would start a line of its own.
            std::replace(label.begin(), label.end(), '\n', ' ');
            std::replace(label.begin(), label.end(), '\r', ' ');
            out += "#EXTINF:" + std::to_string(r.length_ms / 1000) + "," + label + "\n" + r.path +
                   "\n";
          }
        }
        done(std::move(out));
      });
}

bool Library::Load(const std::string& path, deck::DeckId deck, std::string* error) {
  if (!s_.env.IsRegularFile(path)) {
    *error = "Cannot open file: " + path + ": it is missing";
    return false;
  }
  return s_.load(path, deck);
}

void Library::AddToPlaylist(deck::DeckId deck, std::vector<std::string> paths) {
  s_.add_to_playlist(deck, std::move(paths));
}

void Library::CheckPlays() {
  const int64_t now = s_.scheduler.NowMs();
  const int64_t elapsed = std::clamp<int64_t>(now - last_check_ms_, 0, 2 * kPlayCheckMs);
  last_check_ms_ = now;
  for (const deck::DeckId d : deck::kBothDecks) {
    const DeckView view = s_.deck(d);
    Heard& h = heard_[d.index()];
    if (view.file != h.file) h = Heard{view.file, 0, false};
    if (view.file.empty() || h.counted || !view.playing || view.volume <= 0) continue;
    h.heard_ms += elapsed;
    if (h.heard_ms < kPlayedMs) continue;
    h.counted = true;
    const int64_t session = session_id_, at = s_.now_ms();
    Ask<bool>([session, path = view.file, d,
               at](db::Connection& c) { return RecordPlay(c, session, path, d, at); },
              life_.watch(),
              [this](bool recorded) {
                if (recorded) RunQuery();
              });
  }
}

void Library::Tell(const std::string& text) {
  platform::LogWarning(text);
  s_.messages.MsgBox(text);
}

}  // namespace quillon::library
