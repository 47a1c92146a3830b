#include "library/library_store.h"

#include <array>
#include <filesystem>
#include <string>

namespace quillon::library {
namespace {

constexpr const char* kRowColumns =
    "t.id, t.path, t.artist, t.title, t.album, t.genre, t.key, t.format, t.comment, t.year, "
    "t.bpm, t.length_ms, t.bitrate_kbps, t.loudness_lufs, t.missing, t.has_cover, t.play_count, "
    "t.rating, t.added_at, t.last_played";

TrackRow ReadRow(db::Statement& s) {
  TrackRow r;
  r.id = s.Int(0);
  r.path = s.Text(1);
  r.artist = s.Text(2);
  r.title = s.Text(3);
  r.album = s.Text(4);
  r.genre = s.Text(5);
  r.key = s.Text(6);
  r.format = s.Text(7);
  r.comment = s.Text(8);
  r.year = static_cast<int>(s.Int(9));
  r.bpm = s.Real(10);
  r.length_ms = s.Int(11);
  r.bitrate_kbps = static_cast<int>(s.Int(12));
  if (!s.IsNull(13)) r.loudness_lufs = s.Real(13);
  r.missing = s.Int(14) != 0;
  r.has_cover = s.Int(15) != 0;
  r.play_count = static_cast<int>(s.Int(16));
  r.rating = static_cast<int>(s.Int(17));
  r.added_at = s.Int(18);
  r.last_played = s.Int(19);
  return r;
}

// The conditions of a search, each present only when the query uses it, so
// that an index can serve it (a bpm range the bpm index, words the FTS
// index). Parameters as Query holds them (see library_query.h); the keys are
// ?10..?13. Unreadable files are kept for their message but never offered.
enum Part : unsigned {
  kWords = 1,
  kBpm = 2,
  kKeys = 4,
  kGenre = 8,
  kUnplayed = 16,
  kCrate = 32,
};
constexpr std::array<const char*, 6> kParts = {
    " AND t.id IN (SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ?1)",
    " AND t.bpm BETWEEN ?2 AND ?3",
    " AND t.key IN (?10, ?11, ?12, ?13)",
    " AND t.genre LIKE ?5 ESCAPE '\\'",
    " AND t.id NOT IN (SELECT track_id FROM history WHERE session_id = ?6)",
    " AND t.id IN (SELECT track_id FROM crate_tracks WHERE crate_id = ?7)",
};

unsigned PartsOf(const Query& q) {
  unsigned parts = 0;
  if (!q.fts.empty()) parts |= kWords;
  if (q.bpm_min > 0 || q.bpm_max > 0) parts |= kBpm;
  if (!q.keys.empty()) parts |= kKeys;
  if (!q.genre_like.empty()) parts |= kGenre;
  if (q.unplayed) parts |= kUnplayed;
  if (q.crate_id != 0) parts |= kCrate;
  return parts;
}

// "+" keeps a term from choosing the index: nearly every track is readable,
// so the problem index would find them all; and with a bpm range, its index
// finds the few tracks in it and the words are checked against them, which
// costs less than fetching every track whose words match a short prefix.
constexpr const char* kWordsChecked =
    " AND +t.id IN (SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ?1)";

std::string Where(unsigned parts) {
  std::string out = " WHERE +t.problem = ''";
  for (size_t i = 0; i < kParts.size(); ++i) {
    if (!(parts & (1u << i))) continue;
    out += (i == 0 && (parts & kBpm)) ? kWordsChecked : kParts[i];
  }
  return out;
}

// ORDER BY of each name of SortNames(), in its order, and the index that
// holds rows in that order (library_schema.h): a page of a large result is
// read along it, stopping at the page's end, instead of sorting every match.
struct Order {
  const char* by;
  const char* index;
};
constexpr std::array<Order, 15> kOrder = {{
    {"t.artist COLLATE NOCASE %, t.title COLLATE NOCASE %", "tracks_artist"},
    {"t.title COLLATE NOCASE %, t.artist COLLATE NOCASE %", "tracks_title_artist"},
    {"t.album COLLATE NOCASE %, t.track_number %", "tracks_album"},
    {"t.genre COLLATE NOCASE %", "tracks_genre"},
    {"t.bpm %", "tracks_bpm"},
    {"CAST(t.key AS INTEGER) %, t.key %", "tracks_key"},
    {"t.length_ms %", "tracks_length"},
    {"t.loudness_lufs %", "tracks_loudness"},
    {"t.bitrate_kbps %", "tracks_bitrate"},
    {"t.format %", "tracks_format"},
    {"t.added_at %", "tracks_added"},
    {"t.play_count %", "tracks_plays"},
    {"t.last_played %", "tracks_last_played"},
    {"t.rating %", "tracks_rating"},
    {"t.year %", "tracks_year"},
}};

// The trigger that indexes a new track's words (library_schema.h).
constexpr const char* kWordsTrigger = "tracks_fts_insert";

std::string Ordered(const char* order, bool descending) {
  std::string out;
  for (const char* p = order; *p; ++p) {
    if (*p == '%') {
      out += descending ? "DESC" : "ASC";
    } else {
      out += *p;
    }
  }
  return out + ", t.id " + (descending ? "DESC" : "ASC");
}

db::Statement& BindQuery(db::Statement& s, const Query& q, int64_t session_id) {
  s.Bind(1, std::string_view(q.fts))
      .Bind(2, q.bpm_min > 0 ? q.bpm_min : 0.0)
      .Bind(3, q.bpm_max > 0 ? q.bpm_max : 1e9)
      .Bind(5, std::string_view(q.genre_like))
      .Bind(6, session_id)
      .Bind(7, q.crate_id);
  // ",8A,7A,9A,8B," as four values (a shorter list repeats its first).
  std::vector<std::string_view> keys;
  std::string_view rest(q.keys);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view key = rest.substr(0, comma);
    if (!key.empty()) keys.push_back(key);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  for (int i = 0; i < 4; ++i) {
    s.Bind(10 + i, keys.empty() ? std::string_view()
                                : keys[std::min<size_t>(static_cast<size_t>(i), keys.size() - 1)]);
  }
  return s;
}

bool Inside(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
          (folder.back() == '/' || path[folder.size()] == '/'));
}

}  // namespace

int64_t AddFolder(db::Connection& c, const std::string& path, int64_t now_ms, bool* inside) {
  *inside = false;
  for (const FolderRow& f : Folders(c)) {
    if (Inside(path, f.path)) {
      *inside = true;
      return f.id;
    }
  }
  db::Connection::Transaction t(c);
  db::Statement* s = c.Prepare("INSERT INTO library_folders (path, added_at) VALUES (?1, ?2)");
  if (!s || !s->Bind(1, std::string_view(path)).Bind(2, now_ms).Run()) return 0;
  db::Statement* id = c.Prepare("SELECT id FROM library_folders WHERE path = ?1");
  if (!id || !id->Bind(1, std::string_view(path)).Step()) return 0;
  const int64_t folder_id = id->Int(0);
  id->Reset();
  // Folders inside the new one become part of it.
  std::vector<int64_t> absorbed;
  for (const FolderRow& f : Folders(c)) {
    if (f.id != folder_id && Inside(f.path, path)) absorbed.push_back(f.id);
  }
  for (int64_t old : absorbed) {
    db::Statement* move = c.Prepare("UPDATE tracks SET folder_id = ?1 WHERE folder_id = ?2");
    db::Statement* drop = c.Prepare("DELETE FROM library_folders WHERE id = ?1");
    if (!move || !drop || !move->Bind(1, folder_id).Bind(2, old).Run() ||
        !drop->Bind(1, old).Run()) {
      return 0;
    }
  }
  return t.Commit() ? folder_id : 0;
}

std::vector<FolderRow> Folders(db::Connection& c) {
  std::vector<FolderRow> out;
  db::Statement* s =
      c.Prepare("SELECT id, path, scanning, generation FROM library_folders ORDER BY id");
  if (!s) return out;
  while (s->Step()) out.push_back({s->Int(0), s->Text(1), s->Int(2) != 0, s->Int(3)});
  return out;
}

void SetFolderError(db::Connection& c, int64_t folder_id, const std::string& error) {
  if (db::Statement* s = c.Prepare("UPDATE library_folders SET error = ?2 WHERE id = ?1")) {
    s->Bind(1, folder_id).Bind(2, std::string_view(error)).Run();
  }
}

int64_t BeginScan(db::Connection& c, int64_t folder_id) {
  db::Connection::Transaction t(c);
  db::Statement* s = c.Prepare(
      "UPDATE library_folders SET generation = generation + (1 - scanning), scanning = 1 "
      "WHERE id = ?1 RETURNING generation");
  if (!t.ok() || !s || !s->Bind(1, folder_id).Step()) return 0;
  const int64_t generation = s->Int(0);
  s->Run();
  // The first scan of an empty library fills it at once: the orders'
  // indexes are built whole when it ends (EndScan) instead of row by row,
  // and the words of each batch are indexed in one statement (WriteBatch)
  // instead of by the trigger row by row, several times cheaper each.
  db::Statement* empty = c.Prepare("SELECT NOT EXISTS (SELECT 1 FROM tracks)");
  if (!empty || !empty->Step()) return 0;
  const bool first = empty->Int(0) != 0;
  empty->Reset();
  if (first) {
    std::vector<std::string> names;
    for (const Order& o : kOrder) names.emplace_back(o.index);
    names.emplace_back("tracks_problem");
    // The folder's and the stamps' indexes serve only the scan's end
    // (FinishScan), after they are built again.
    names.emplace_back("tracks_folder");
    names.emplace_back("tracks_stamp");
    names.emplace_back(kWordsTrigger);
    if (!c.Defer(names)) return 0;
  }
  return t.Commit() ? generation : 0;
}

bool EndScan(db::Connection& c) {
  if (!c.HasDeferred()) return true;
  db::Connection::Transaction t(c);
  return t.ok() && c.RestoreDeferred() && t.Commit();
}

std::map<std::string, KnownStamp> KnownStamps(db::Connection& c, int64_t folder_id) {
  std::map<std::string, KnownStamp> out;
  db::Statement* s = c.Prepare(
      "SELECT path, size_bytes, mtime_ns, seen FROM tracks WHERE folder_id = ?1 AND missing = 0");
  if (!s) return out;
  s->Bind(1, folder_id);
  while (s->Step()) out.emplace(s->Text(0), KnownStamp{s->Int(1), s->Int(2), s->Int(3)});
  return out;
}

bool WriteBatch(db::Connection& c, int64_t folder_id, int64_t generation,
                const std::vector<ScannedFile>& files, int64_t now_ms) {
  db::Connection::Transaction t(c);
  if (!t.ok()) return false;
  // While the first scan fills the library, the words of the rows it adds
  // are indexed for the whole batch at once (see BeginScan), and a file is
  // added by a plain insert: nearly every one is new, and the full upsert
  // (with the triggers its update would fire) costs a third more a row.
  int64_t last_id = -1;
  const bool filling = c.IsDeferred(kWordsTrigger);
  if (filling) {
    db::Statement* last = c.Prepare("SELECT coalesce(max(id), 0) FROM tracks");
    if (!last || !last->Step()) return false;
    last_id = last->Int(0);
    last->Reset();
  }
  // The values ?1..?22 of both ways a file's row is written.
  constexpr const char* kInsert =
      "INSERT INTO tracks (path, folder_id, size_bytes, mtime_ns, identity, seen, title, artist,"
      " album, genre, comment, year, track_number, bpm, key, length_ms, bitrate_kbps,"
      " sample_rate, format, has_cover, added_at, problem)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18,"
      " ?19, ?20, ?21, ?22)";
  static const std::string insert_new = std::string(kInsert) + " ON CONFLICT (path) DO NOTHING";
  static const std::string upsert =
      std::string(kInsert) +
      " ON CONFLICT (path) DO UPDATE SET folder_id = excluded.folder_id,"
      " analysed = CASE WHEN size_bytes = excluded.size_bytes AND mtime_ns = excluded.mtime_ns"
      " THEN analysed ELSE 0 END,"
      " size_bytes = excluded.size_bytes, mtime_ns = excluded.mtime_ns,"
      " identity = excluded.identity, seen = excluded.seen, title = excluded.title,"
      " artist = excluded.artist, album = excluded.album, genre = excluded.genre,"
      " comment = excluded.comment, year = excluded.year, track_number = excluded.track_number,"
      // A tag's tempo and key win; without one, what the analysis found
      // stays while the file is the same, and goes with a changed file
      // (analysed again).
      " bpm = CASE WHEN excluded.bpm > 0 THEN excluded.bpm WHEN analysed <> 0 AND"
      " size_bytes = excluded.size_bytes AND mtime_ns = excluded.mtime_ns THEN bpm ELSE 0 END,"
      " key = CASE WHEN excluded.key <> '' THEN excluded.key WHEN analysed <> 0 AND"
      " size_bytes = excluded.size_bytes AND mtime_ns = excluded.mtime_ns THEN key ELSE '' END,"
      " loudness_lufs = CASE WHEN size_bytes = excluded.size_bytes AND"
      " mtime_ns = excluded.mtime_ns THEN loudness_lufs END,"
      " length_ms = excluded.length_ms,"
      " bitrate_kbps = excluded.bitrate_kbps, sample_rate = excluded.sample_rate,"
      " format = excluded.format, has_cover = excluded.has_cover, missing = 0,"
      " problem = excluded.problem";
  // Each prepared once for the batch, reset before each row.
  db::Statement* new_row = filling ? c.Prepare(insert_new.c_str()) : nullptr;
  db::Statement* any_row = nullptr;
  auto store = [&](db::Statement* s, const ScannedFile& f) {
    if (!s) return false;
    s->Reset();
    const TrackTags& g = f.tags;
    return s->Bind(1, std::string_view(f.path))
        .Bind(2, folder_id)
        .Bind(3, f.size_bytes)
        .Bind(4, f.mtime_ns)
        .Bind(5, static_cast<int64_t>(f.identity))
        .Bind(6, generation)
        .Bind(7, std::string_view(g.title))
        .Bind(8, std::string_view(g.artist))
        .Bind(9, std::string_view(g.album))
        .Bind(10, std::string_view(g.genre))
        .Bind(11, std::string_view(g.comment))
        .Bind(12, int64_t{g.year})
        .Bind(13, int64_t{g.track_number})
        .Bind(14, g.bpm)
        .Bind(15, std::string_view(g.key))
        .Bind(16, g.length_ms)
        .Bind(17, int64_t{g.bitrate_kbps})
        .Bind(18, int64_t{g.sample_rate})
        .Bind(19, std::string_view(g.format))
        .Bind(20, int64_t{g.has_cover})
        .Bind(21, now_ms)
        .Bind(22, std::string_view(f.problem))
        .Run();
  };
  db::Statement* seen = nullptr;
  for (const ScannedFile& f : files) {
    if (!f.read) {
      if (!seen) {
        seen =
            c.Prepare("UPDATE tracks SET seen = ?2, missing = 0, folder_id = ?3 WHERE path = ?1");
      }
      if (!seen) return false;
      seen->Reset();
      if (!seen->Bind(1, std::string_view(f.path)).Bind(2, generation).Bind(3, folder_id).Run()) {
        return false;
      }
      continue;
    }
    if (filling) {
      if (!store(new_row, f)) return false;
      if (c.Changes() > 0) continue;
      // There already (a change the watcher stored meanwhile).
    }
    if (!any_row) any_row = c.Prepare(upsert.c_str());
    if (!store(any_row, f)) return false;
  }
  if (last_id >= 0) {
    db::Statement* words = c.Prepare(
        "INSERT INTO tracks_fts (rowid, artist, title, album, genre, comment)"
        " SELECT id, artist, title, album, genre, comment FROM tracks WHERE id > ?1");
    if (!words || !words->Bind(1, last_id).Run()) return false;
  }
  return t.Commit();
}

namespace {

// Moves old row `old_id` onto the file of new row `new_id`, which goes.
bool Merge(db::Connection& c, int64_t old_id, int64_t new_id, const std::string& old_path,
           const std::string& new_path) {
  db::Statement* copy = c.Prepare(
      "UPDATE tracks SET (folder_id, size_bytes, mtime_ns, identity, seen, title, artist, album,"
      " genre, comment, year, track_number, key, length_ms, bitrate_kbps, sample_rate, format,"
      " has_cover, problem, missing) = (SELECT folder_id, size_bytes, mtime_ns, identity, seen,"
      " title, artist, album, genre, comment, year, track_number, key, length_ms, bitrate_kbps,"
      " sample_rate, format, has_cover, problem, 0 FROM tracks WHERE id = ?2) WHERE id = ?1");
  db::Statement* drop = c.Prepare("DELETE FROM tracks WHERE id = ?1");
  db::Statement* rename = c.Prepare("UPDATE tracks SET path = ?2 WHERE id = ?1");
  if (!copy || !copy->Bind(1, old_id).Bind(2, new_id).Run()) return false;
  if (!drop || !drop->Bind(1, new_id).Run()) return false;
  if (!rename || !rename->Bind(1, old_id).Bind(2, std::string_view(new_path)).Run()) return false;
  // The analysis is kept by path, size and time; a moved file keeps the
  // latter two.
  if (db::Statement* a = c.Prepare("UPDATE OR REPLACE analysis SET path = ?2 WHERE path = ?1")) {
    a->Bind(1, std::string_view(old_path)).Bind(2, std::string_view(new_path)).Run();
  }
  return true;
}

}  // namespace

int64_t FinishScan(db::Connection& c, int64_t folder_id, int64_t generation,
                   int64_t scan_start_ms) {
  db::Connection::Transaction t(c);
  if (!t.ok()) return 0;
  db::Statement* gone =
      c.Prepare("UPDATE tracks SET missing = 1 WHERE folder_id = ?1 AND seen < ?2 AND missing = 0");
  if (!gone || !gone->Bind(1, folder_id).Bind(2, generation).Run()) return 0;
  struct Fresh {
    int64_t id, size;
    uint64_t identity;
    std::string path;
  };
  std::vector<Fresh> fresh;
  // Only those a missing track could be (one of their size is missing):
  // after a first scan, none.
  db::Statement* s = c.Prepare(
      "SELECT id, size_bytes, identity, path FROM tracks f WHERE folder_id = ?1 AND seen = ?2"
      " AND added_at >= ?3 AND play_count = 0 AND missing = 0 AND EXISTS (SELECT 1 FROM tracks"
      " WHERE missing = 1 AND size_bytes = f.size_bytes)");
  if (!s) return 0;
  s->Bind(1, folder_id).Bind(2, generation).Bind(3, scan_start_ms);
  while (s->Step()) {
    fresh.push_back({s->Int(0), s->Int(1), static_cast<uint64_t>(s->Int(2)), s->Text(3)});
  }
  int64_t matched = 0;
  for (const Fresh& f : fresh) {
    db::Statement* m =
        c.Prepare("SELECT id, path, identity FROM tracks WHERE missing = 1 AND size_bytes = ?1");
    if (!m) return 0;
    m->Bind(1, f.size);
    const std::string name = std::filesystem::path(f.path).filename().string();
    int64_t old_id = 0;
    std::string old_path;
    while (m->Step()) {
      const uint64_t identity = static_cast<uint64_t>(m->Int(2));
      const std::string path = m->Text(1);
      const bool same_file = identity != 0 && identity == f.identity;
      if (same_file || std::filesystem::path(path).filename() == name) {
        old_id = m->Int(0);
        old_path = path;
        if (same_file) break;
      }
    }
    m->Reset();
    if (old_id == 0) continue;
    if (!Merge(c, old_id, f.id, old_path, f.path)) return 0;
    ++matched;
  }
  db::Statement* end = c.Prepare("UPDATE library_folders SET scanning = 0 WHERE id = ?1");
  if (!end || !end->Bind(1, folder_id).Run()) return 0;
  return t.Commit() ? matched : 0;
}

void MarkMissingUnder(db::Connection& c, const std::string& path) {
  if (db::Statement* s =
          c.Prepare("UPDATE tracks SET missing = 1 WHERE missing = 0 AND (path = ?1 OR"
                    " substr(path, 1, length(?1) + 1) = ?1 || '/')")) {
    s->Bind(1, std::string_view(path)).Run();
  }
}

void MovePath(db::Connection& c, const std::string& from, const std::string& to) {
  db::Connection::Transaction t(c);
  const char* kTracks =
      "UPDATE OR REPLACE tracks SET path = ?2 || substr(path, length(?1) + 1), missing = 0"
      " WHERE path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/'";
  if (db::Statement* s = c.Prepare(kTracks)) {
    s->Bind(1, std::string_view(from)).Bind(2, std::string_view(to)).Run();
  }
  if (db::Statement* a =
          c.Prepare("UPDATE OR REPLACE analysis SET path = ?2 || substr(path, length(?1) + 1)"
                    " WHERE path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/'")) {
    a->Bind(1, std::string_view(from)).Bind(2, std::string_view(to)).Run();
  }
  t.Commit();
}

int64_t TrackCount(db::Connection& c) {
  db::Statement* s = c.Prepare("SELECT count(*) FROM tracks WHERE problem = ''");
  if (!s || !s->Step()) return 0;
  const int64_t n = s->Int(0);
  s->Reset();
  return n;
}

SearchResult Search(db::Connection& c, const Query& query, int64_t session_id, int64_t offset,
                    int64_t limit) {
  SearchResult out;
  int sort = SortIndex(query.sort);
  if (sort < 0) sort = 0;
  const bool descending = !query.sort.empty() && query.sort.front() == '-';
  const unsigned parts = PartsOf(query);
  const std::string where = Where(parts);
  // The count: exact where an index knows it at once (every track, or words
  // alone), else counted only as far as kCountAhead rows past this page, so
  // a short prefix over a large collection never counts it all; `more`
  // says there are further rows, and a later page counts further.
  db::Statement* count = nullptr;
  int64_t cap = 0;
  if (parts == 0) {
    count = c.Prepare("SELECT count(*) FROM tracks WHERE problem = ''");
  } else if (parts == kWords) {
    // The index alone knows how many match; unreadable files have no words.
    count = c.Prepare("SELECT count(*) FROM tracks_fts WHERE tracks_fts MATCH ?1");
    if (count) count->Bind(1, std::string_view(query.fts));
  } else {
    const std::string sql = "SELECT count(*) FROM (SELECT 1 FROM tracks t" + where + " LIMIT ?20)";
    count = c.Prepare(sql.c_str());
    cap = std::max<int64_t>(0, offset) + std::max<int64_t>(0, limit) + kCountAhead;
    if (count) BindQuery(*count, query, session_id).Bind(20, cap);
  }
  if (!count) return out;
  if (count->Step()) out.count = count->Int(0);
  count->Reset();
  out.more = cap > 0 && out.count >= cap;
  if (limit <= 0) return out;
  // Many matches: read along the order's index until the page is full. Few:
  // let the words or a filter's index find them, then sort those.
  // (Not while the first scan fills the library: the orders' indexes are
  // built at its end.)
  const bool along_order = (out.more || out.count >= kReadAlongOrderFrom) && !c.HasDeferred();
  const std::string sql = std::string("SELECT ") + kRowColumns + " FROM tracks t" +
                          (along_order ? std::string(" INDEXED BY ") + kOrder[sort].index : "") +
                          where + " ORDER BY " + Ordered(kOrder[sort].by, descending) +
                          " LIMIT ?8 OFFSET ?9";
  db::Statement* rows = c.Prepare(sql.c_str());
  if (!rows) return out;
  BindQuery(*rows, query, session_id).Bind(8, limit).Bind(9, offset);
  while (rows->Step()) out.rows.push_back(ReadRow(*rows));
  return out;
}

std::optional<TrackRow> TrackByPath(db::Connection& c, const std::string& path) {
  static const std::string sql =
      std::string("SELECT ") + kRowColumns + " FROM tracks t WHERE t.path = ?1";
  db::Statement* s = c.Prepare(sql.c_str());
  if (!s || !s->Bind(1, std::string_view(path)).Step()) return std::nullopt;
  TrackRow row = ReadRow(*s);
  s->Reset();
  return row;
}

int64_t CreateCrate(db::Connection& c, const std::string& name) {
  db::Statement* s = c.Prepare("INSERT OR IGNORE INTO crates (name) VALUES (?1) RETURNING id");
  if (!s || !s->Bind(1, std::string_view(name)).Step()) return 0;
  const int64_t id = s->Int(0);
  s->Run();
  return id;
}

bool RenameCrate(db::Connection& c, int64_t crate_id, const std::string& name) {
  db::Statement* s = c.Prepare("UPDATE OR IGNORE crates SET name = ?2 WHERE id = ?1 RETURNING id");
  if (!s || !s->Bind(1, crate_id).Bind(2, std::string_view(name)).Step()) return false;
  s->Run();
  return true;
}

bool DeleteCrate(db::Connection& c, int64_t crate_id) {
  db::Connection::Transaction t(c);
  db::Statement* tracks = c.Prepare("DELETE FROM crate_tracks WHERE crate_id = ?1");
  db::Statement* crate = c.Prepare("DELETE FROM crates WHERE id = ?1 RETURNING id");
  if (!tracks || !crate || !tracks->Bind(1, crate_id).Run()) return false;
  if (!crate->Bind(1, crate_id).Step()) return false;
  crate->Run();
  return t.Commit();
}

int64_t AddToCrate(db::Connection& c, int64_t crate_id, const std::vector<std::string>& paths,
                   int64_t now_ms) {
  db::Connection::Transaction t(c);
  int64_t added = 0;
  for (const std::string& path : paths) {
    db::Statement* s = c.Prepare(
        "INSERT OR IGNORE INTO crate_tracks (crate_id, track_id, added_at)"
        " SELECT c.id, t.id, ?3 FROM crates c, tracks t WHERE c.id = ?1 AND t.path = ?2"
        " RETURNING track_id");
    if (!s) return 0;
    s->Bind(1, crate_id).Bind(2, std::string_view(path)).Bind(3, now_ms);
    while (s->Step()) ++added;
  }
  return t.Commit() ? added : 0;
}

int64_t RemoveFromCrate(db::Connection& c, int64_t crate_id,
                        const std::vector<std::string>& paths) {
  db::Connection::Transaction t(c);
  int64_t removed = 0;
  for (const std::string& path : paths) {
    db::Statement* s = c.Prepare(
        "DELETE FROM crate_tracks WHERE crate_id = ?1 AND track_id IN"
        " (SELECT id FROM tracks WHERE path = ?2) RETURNING track_id");
    if (!s) return 0;
    s->Bind(1, crate_id).Bind(2, std::string_view(path));
    while (s->Step()) ++removed;
  }
  return t.Commit() ? removed : 0;
}

std::vector<CrateRow> Crates(db::Connection& c) {
  std::vector<CrateRow> out;
  db::Statement* s = c.Prepare(
      "SELECT c.id, c.name, (SELECT count(*) FROM crate_tracks k WHERE k.crate_id = c.id)"
      " FROM crates c ORDER BY c.name COLLATE NOCASE");
  if (!s) return out;
  while (s->Step()) out.push_back({s->Int(0), s->Text(1), s->Int(2)});
  return out;
}

int64_t StartSession(db::Connection& c, int64_t now_ms) {
  db::Statement* s = c.Prepare("INSERT INTO sessions (started_at) VALUES (?1) RETURNING id");
  if (!s || !s->Bind(1, now_ms).Step()) return 0;
  const int64_t id = s->Int(0);
  s->Run();
  return id;
}

bool RecordPlay(db::Connection& c, int64_t session_id, const std::string& path, deck::DeckId deck,
                int64_t now_ms) {
  db::Connection::Transaction t(c);
  db::Statement* count = c.Prepare(
      "UPDATE tracks SET play_count = play_count + 1, last_played = ?2 WHERE path = ?1"
      " RETURNING id");
  if (!count || !count->Bind(1, std::string_view(path)).Bind(2, now_ms).Step()) return false;
  const int64_t track_id = count->Int(0);
  count->Run();
  db::Statement* h = c.Prepare(
      "INSERT INTO history (session_id, track_id, deck, played_at) VALUES (?1, ?2, ?3, ?4)");
  if (!h || !h->Bind(1, session_id)
                 .Bind(2, track_id)
                 .Bind(3, int64_t{deck.number()})
                 .Bind(4, now_ms)
                 .Run()) {
    return false;
  }
  return t.Commit();
}

std::vector<HistoryRow> History(db::Connection& c, int64_t session_id) {
  std::vector<HistoryRow> out;
  db::Statement* s = c.Prepare(
      "SELECT h.played_at, h.deck, t.path, t.artist, t.title, t.length_ms FROM history h"
      " JOIN tracks t ON t.id = h.track_id WHERE h.session_id = ?1 ORDER BY h.id");
  if (!s) return out;
  s->Bind(1, session_id);
  while (s->Step()) {
    out.push_back(
        {s->Int(0), static_cast<int>(s->Int(1)), s->Text(2), s->Text(3), s->Text(4), s->Int(5)});
  }
  return out;
}

void SetRating(db::Connection& c, const std::string& path, int rating) {
  if (db::Statement* s = c.Prepare("UPDATE tracks SET rating = ?2 WHERE path = ?1")) {
    s->Bind(1, std::string_view(path)).Bind(2, int64_t{rating}).Run();
  }
}

std::vector<std::string> TracksToAnalyse(db::Connection& c, int64_t limit) {
  std::vector<std::string> out;
  db::Statement* s = c.Prepare(
      "SELECT path FROM tracks INDEXED BY tracks_unanalysed"
      " WHERE analysed = 0 AND missing = 0 AND problem = '' ORDER BY id LIMIT ?1");
  if (!s) return out;
  s->Bind(1, limit);
  while (s->Step()) out.push_back(s->Text(0));
  return out;
}

int64_t CountToAnalyse(db::Connection& c) {
  db::Statement* s = c.Prepare(
      "SELECT count(*) FROM tracks INDEXED BY tracks_unanalysed"
      " WHERE analysed = 0 AND missing = 0 AND problem = ''");
  if (!s || !s->Step()) return 0;
  const int64_t n = s->Int(0);
  s->Reset();
  return n;
}

bool StoreAnalysis(db::Connection& c, const std::string& path, const AnalysedTrack& track) {
  db::Statement* s = c.Prepare(
      "UPDATE tracks SET analysed = ?2, bpm = CASE WHEN bpm > 0 THEN bpm ELSE ?3 END,"
      " key = CASE WHEN key <> '' THEN key ELSE ?4 END,"
      " loudness_lufs = coalesce(?5, loudness_lufs) WHERE path = ?1");
  if (!s) return false;
  s->Bind(1, std::string_view(path))
      .Bind(2, int64_t{track.ok ? 1 : 2})
      .Bind(3, track.bpm)
      .Bind(4, std::string_view(track.key));
  if (track.loudness_lufs) s->Bind(5, *track.loudness_lufs);
  return s->Run();
}

}  // namespace quillon::library
