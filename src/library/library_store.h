// The database's threads only: every function takes the connection a
// db::Database task is given (Search, a read, also on its reading thread:
// db::Database::SubmitRead). The library's reads and writes, each a fixed
// statement with its values bound (see library_schema.h for the tables).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "deck/deck_id.h"
#include "library/library_query.h"
#include "library/track_tags.h"

namespace quillon::library {

struct FolderRow {
  int64_t id = 0;
  std::string path;
  bool scanning = false;
  int64_t generation = 0;
};

// A file as a scan found it: its stamp always, its tags when it was new or
// changed (`read` false: only seen again).
struct ScannedFile {
  std::string path;
  int64_t size_bytes = 0;
  int64_t mtime_ns = 0;
  uint64_t identity = 0;
  bool read = false;
  TrackTags tags;
  std::string problem;  // why its tags could not be read
};

struct KnownStamp {
  int64_t size_bytes = 0;
  int64_t mtime_ns = 0;
  int64_t seen = 0;
};

struct TrackRow {
  int64_t id = 0;
  std::string path, artist, title, album, genre, key, format, comment;
  int year = 0;
  double bpm = 0;
  int64_t length_ms = 0;
  int bitrate_kbps = 0;
  std::optional<double> loudness_lufs;
  bool missing = false;
  bool has_cover = false;
  int play_count = 0;
  int rating = 0;
  int64_t added_at = 0;
  int64_t last_played = 0;
};

// A search counts its matches only this far past the page asked for.
inline constexpr int64_t kCountAhead = 1000;
// From this many matches a page is read along the order's index.
inline constexpr int64_t kReadAlongOrderFrom = 2000;

struct SearchResult {
  // How many match; with `more`, at least this many (see Search).
  int64_t count = 0;
  bool more = false;
  // Not run: a newer search's first page was asked for before it began.
  bool superseded = false;
  std::vector<TrackRow> rows;
};

struct CrateRow {
  int64_t id = 0;
  std::string name;
  int64_t tracks = 0;
};

struct HistoryRow {
  int64_t played_at = 0;  // ms since the epoch
  int deck = 0;
  std::string path, artist, title;
  int64_t length_ms = 0;
};

// Folders. Adding a folder already there, or inside one, gives that one's id
// (and `inside` true).
int64_t AddFolder(db::Connection& c, const std::string& path, int64_t now_ms, bool* inside);
std::vector<FolderRow> Folders(db::Connection& c);
void SetFolderError(db::Connection& c, int64_t folder_id, const std::string& error);

// Scans. Begin takes up a scan cut short (same generation) or starts the next.
// The first scan of an empty library sets the orders' indexes aside: EndScan
// builds them when the scan ends whole or is stopped (a scan cut short by the
// program ending has them built when the database is next opened).
int64_t BeginScan(db::Connection& c, int64_t folder_id);
bool EndScan(db::Connection& c);
std::map<std::string, KnownStamp> KnownStamps(db::Connection& c, int64_t folder_id);
// One batch of a scan in one transaction; false when it was not stored.
bool WriteBatch(db::Connection& c, int64_t folder_id, int64_t generation,
                const std::vector<ScannedFile>& files, int64_t now_ms);
// Ends a whole scan: tracks of the folder it did not see are missing, and a
// track new in this scan that is a missing one moved (same identity, or same
// size and file name) takes the old row's place, keeping its plays, crates,
// history and analysis. Returns how many were matched so.
int64_t FinishScan(db::Connection& c, int64_t folder_id, int64_t generation, int64_t scan_start_ms);

// Changes seen while running. A file or folder gone: its tracks are missing.
void MarkMissingUnder(db::Connection& c, const std::string& path);
// A file or folder renamed: the tracks keep their rows under the new name.
void MovePath(db::Connection& c, const std::string& from, const std::string& to);

int64_t TrackCount(db::Connection& c);

// Search (see library_query.h). `session_id` is the current set's.
SearchResult Search(db::Connection& c, const Query& query, int64_t session_id, int64_t offset,
                    int64_t limit);
std::optional<TrackRow> TrackByPath(db::Connection& c, const std::string& path);

// Crates. Names are unique regardless of letter case; 0 when refused.
int64_t CreateCrate(db::Connection& c, const std::string& name);
bool RenameCrate(db::Connection& c, int64_t crate_id, const std::string& name);
bool DeleteCrate(db::Connection& c, int64_t crate_id);
// Adds tracks by path (paths not in the library are skipped); how many added.
int64_t AddToCrate(db::Connection& c, int64_t crate_id, const std::vector<std::string>& paths,
                   int64_t now_ms);
int64_t RemoveFromCrate(db::Connection& c, int64_t crate_id, const std::vector<std::string>& paths);
std::vector<CrateRow> Crates(db::Connection& c);

// History.
int64_t StartSession(db::Connection& c, int64_t now_ms);
// A track that has really played: counted, and entered in the session's
// history. False when the path is not in the library.
bool RecordPlay(db::Connection& c, int64_t session_id, const std::string& path, deck::DeckId deck,
                int64_t now_ms);
std::vector<HistoryRow> History(db::Connection& c, int64_t session_id);
void SetRating(db::Connection& c, const std::string& path, int rating);

// Tracks not yet analysed (present ones), oldest first; and the result.
std::vector<std::string> TracksToAnalyse(db::Connection& c, int64_t limit);
int64_t CountToAnalyse(db::Connection& c);
struct AnalysedTrack {
  bool ok = false;  // false: the file could not be analysed (not asked again)
  double bpm = 0;
  std::string key;  // wheel notation, empty for none
  std::optional<double> loudness_lufs;
};
// Marks the track analysed and fills its columns: the tempo and key where
// its tags gave none (a tag other programs wrote stands), the loudness.
bool StoreAnalysis(db::Connection& c, const std::string& path, const AnalysedTrack& track);

}  // namespace quillon::library
