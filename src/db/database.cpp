#include "db/database.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cstdlib>
#include <future>
#include <iterator>

#include "library/library_schema.h"
#include "platform/event_guard.h"
#include "platform/log.h"

namespace quillon::db {
namespace {

// The schema, one migration a step; PRAGMA user_version counts the steps a
// file has had. A step is never changed once released: a new one is added.
constexpr const char* kMigrations[] = {
    // 1. `analysis` keeps what the analysis found, one row per file as it was
    // then: a file rewritten since has another size or time and is analysed
    // afresh. `analyser` names the version of the analysis that made the row,
    // so that a better one can redo older rows. `meta` keeps one-off facts
    // (which old files were imported).
    R"sql(
      CREATE TABLE meta (
        key TEXT PRIMARY KEY NOT NULL,
        value TEXT NOT NULL
      ) WITHOUT ROWID;
      CREATE TABLE analysis (
        path TEXT NOT NULL,
        size_bytes INTEGER NOT NULL,
        mtime_ns INTEGER NOT NULL,
        analyser INTEGER NOT NULL,
        bpm REAL NOT NULL,
        first_beat_ms REAL NOT NULL,
        confidence REAL NOT NULL,
        PRIMARY KEY (path, size_bytes, mtime_ns)
      ) WITHOUT ROWID;
    )sql",
    // 2. The music library (library/library_schema.h).
    library::kLibraryMigration,
    // 3. The analysis beyond the tempo (grid, beats, downbeat, key,
    // loudness) as JSON text; null in the rows of the first analyser.
    // `user_tempo` keeps the tempo and grid the user set for a file (by
    // octave, tap or nudge), which wins over any analysis of it; `source`
    // is "user" or "tap".
    R"sql(
      ALTER TABLE analysis ADD COLUMN result TEXT;
      CREATE TABLE user_tempo (
        path TEXT NOT NULL,
        size_bytes INTEGER NOT NULL,
        mtime_ns INTEGER NOT NULL,
        bpm REAL NOT NULL,
        first_beat_ms REAL NOT NULL,
        source TEXT NOT NULL,
        PRIMARY KEY (path, size_bytes, mtime_ns)
      ) WITHOUT ROWID;
    )sql",
    // 4. Indexes for the library's orders (library/library_schema.h).
    library::kLibraryOrderMigration,
    // 5. An index of the tracks not analysed yet (library/library_schema.h).
    library::kLibraryAnalysisMigration,
};

constexpr const char* kSideFiles[] = {"-wal", "-shm", "-journal"};

bool IsDamage(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool IsLock(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Runs one fixed statement and reads the first column of its first row.
int Single(sqlite3* handle, const char* sql, std::string* value) {
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr);
  if (code == SQLITE_OK) {
    code = sqlite3_step(statement);
    if (code == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      if (value) *value = text ? reinterpret_cast<const char*>(text) : "";
      code = SQLITE_OK;
    } else if (code == SQLITE_DONE) {
      if (value) value->clear();
      code = SQLITE_OK;
    }
  }
  sqlite3_finalize(statement);
  return code;
}

// The keys of `meta` that hold a deferred index's or trigger's definition.
constexpr const char* kDeferredPrefix = "deferred:";
constexpr const char* kDeferredKeys = "key >= 'deferred:' AND key < 'deferred;'";

// Makes again every index and trigger set aside (Connection::Defer), inside
// the caller's transaction. Each definition is one CREATE statement as
// SQLite itself wrote it; anything else found there is never run (logged and
// dropped). Returns an SQLite code.
int RestoreDeferredSchema(sqlite3* handle) {
  std::vector<std::string> definitions;
  sqlite3_stmt* statement = nullptr;
  const std::string select = std::string("SELECT value FROM meta WHERE ") + kDeferredKeys;
  int code = sqlite3_prepare_v2(handle, select.c_str(), -1, &statement, nullptr);
  while (code == SQLITE_OK && (code = sqlite3_step(statement)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    definitions.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    code = SQLITE_OK;
  }
  sqlite3_finalize(statement);
  if (code != SQLITE_DONE) return code;
  for (const std::string& sql : definitions) {
    const char* tail = nullptr;
    statement = nullptr;
    const bool create = sql.rfind("CREATE INDEX ", 0) == 0 ||
                        sql.rfind("CREATE UNIQUE INDEX ", 0) == 0 ||
                        sql.rfind("CREATE TRIGGER ", 0) == 0;
    code = create ? sqlite3_prepare_v2(handle, sql.c_str(), static_cast<int>(sql.size()),
                                       &statement, &tail)
                  : SQLITE_OK;
    if (code != SQLITE_OK) return code;
    if (!create || !statement || (tail && *tail)) {
      platform::LogWarning(
          "database: a set-aside definition that is no index or trigger is "
          "dropped unrun: " +
          sql.substr(0, 80));
      sqlite3_finalize(statement);
      continue;
    }
    code = sqlite3_step(statement) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(handle);
    sqlite3_finalize(statement);
    if (code != SQLITE_OK) return code;
  }
  const std::string clear = std::string("DELETE FROM meta WHERE ") + kDeferredKeys;
  code = sqlite3_exec(handle, clear.c_str(), nullptr, nullptr, nullptr);
  return code;
}

// Brings the schema from the version the file has to the newest, each step
// in its own transaction. Returns an SQLite code.
int Migrate(sqlite3* handle) {
  for (;;) {
    int code = sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) return code;
    // Read inside the transaction: another program may have migrated meanwhile.
    std::string version_text;
    code = Single(handle, "PRAGMA user_version", &version_text);
    const int version = code == SQLITE_OK ? std::atoi(version_text.c_str()) : 0;
    // What a load cut short (kill -9) set aside is made again before anything
    // else, a step of the schema included. (`meta` comes with the first step.)
    if (code == SQLITE_OK && version >= 1) code = RestoreDeferredSchema(handle);
    if (code == SQLITE_OK && version >= SchemaVersion()) {
      return sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
    }
    if (code == SQLITE_OK) {
      code = sqlite3_exec(handle, kMigrations[version], nullptr, nullptr, nullptr);
    }
    if (code == SQLITE_OK) {
      // The number is the program's own, not input.
      const std::string set = "PRAGMA user_version = " + std::to_string(version + 1);
      code = sqlite3_exec(handle, set.c_str(), nullptr, nullptr, nullptr);
    }
    if (code == SQLITE_OK) code = sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
      sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
      return code;
    }
  }
}

}  // namespace

int SchemaVersion() { return static_cast<int>(std::size(kMigrations)); }

// Statement.

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::Bind(int index, int64_t value) {
  sqlite3_bind_int64(statement_, index, value);
  return *this;
}

Statement& Statement::Bind(int index, double value) {
  sqlite3_bind_double(statement_, index, value);
  return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
  sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                    SQLITE_TRANSIENT);
  return *this;
}

bool Statement::Step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code != SQLITE_DONE) {
    platform::LogWarning(std::string("database: ") + sqlite3_errmsg(connection_.handle_));
    connection_.Note(code);
    sqlite3_reset(statement_);
  }
  return false;
}

bool Statement::Run() {
  for (;;) {
    const int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW) continue;
    if (code == SQLITE_DONE) return true;
    platform::LogWarning(std::string("database: ") + sqlite3_errmsg(connection_.handle_));
    connection_.Note(code);
    sqlite3_reset(statement_);
    return false;
  }
}

void Statement::Reset() { sqlite3_reset(statement_); }

int64_t Statement::Int(int column) const { return sqlite3_column_int64(statement_, column); }

double Statement::Real(int column) const { return sqlite3_column_double(statement_, column); }

std::string Statement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement_, column)))
              : std::string();
}

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

// Connection.

Connection::~Connection() {
  statements_.clear();
  sqlite3_close_v2(handle_);
}

Statement* Connection::Prepare(const char* sql) {
  auto found = statements_.find(std::string_view(sql));
  if (found != statements_.end()) {
    sqlite3_reset(found->second->statement_);
    sqlite3_clear_bindings(found->second->statement_);
    return found->second.get();
  }
  sqlite3_stmt* statement = nullptr;
  const int code =
      sqlite3_prepare_v3(handle_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (code != SQLITE_OK) {
    platform::LogWarning(std::string("database: ") + sqlite3_errmsg(handle_));
    Note(code);
    sqlite3_finalize(statement);
    return nullptr;
  }
  auto made = std::unique_ptr<Statement>(new Statement(*this, statement));
  Statement* out = made.get();
  statements_.emplace(std::string(sql), std::move(made));
  return out;
}

bool Connection::Exec(const char* sql) {
  const int code = sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr);
  if (code == SQLITE_OK) return true;
  platform::LogWarning(std::string("database: ") + sqlite3_errmsg(handle_));
  Note(code);
  return false;
}

int64_t Connection::Changes() const { return sqlite3_changes64(handle_); }

bool Connection::Defer(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // Prepared anew each time: reset, with its values unbound.
    Statement* find = Prepare(
        "SELECT type, sql FROM sqlite_master WHERE name = ?1 AND type IN ('index', 'trigger')"
        " AND sql IS NOT NULL");
    Statement* keep = Prepare("INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)");
    if (!find || !keep) return false;
    if (!find->Bind(1, std::string_view(name)).Step()) continue;  // not there
    const std::string type = find->Text(0);
    const std::string sql = find->Text(1);
    find->Reset();
    if (!keep->Bind(1, std::string_view(kDeferredPrefix + name))
             .Bind(2, std::string_view(sql))
             .Run()) {
      return false;
    }
    // The name is one of the schema's own (found above), quoted as SQL asks.
    std::string quoted = "\"";
    for (char ch : name) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    quoted += '"';
    const std::string drop = (type == "index" ? "DROP INDEX " : "DROP TRIGGER ") + quoted;
    if (!Exec(drop.c_str())) return false;
  }
  return true;
}

bool Connection::HasDeferred() {
  static const std::string sql =
      std::string("SELECT 1 FROM meta WHERE ") + kDeferredKeys + " LIMIT 1";
  Statement* s = Prepare(sql.c_str());
  if (!s) return false;
  const bool any = s->Step();
  s->Reset();
  return any;
}

bool Connection::IsDeferred(std::string_view name) {
  Statement* s = Prepare("SELECT 1 FROM meta WHERE key = 'deferred:' || ?1");
  if (!s) return false;
  const bool deferred = s->Bind(1, name).Step();
  s->Reset();
  return deferred;
}

bool Connection::RestoreDeferred() {
  const int code = RestoreDeferredSchema(handle_);
  if (code == SQLITE_OK) return true;
  platform::LogWarning(std::string("database: ") + sqlite3_errmsg(handle_));
  Note(code);
  return false;
}

void Connection::Note(int code) {
  if (!in_memory_ && IsDamage(code) && !damaged_) {
    damaged_ = true;
    damage_ = sqlite3_errstr(code);
  }
}

Connection::Transaction::Transaction(Connection& connection)
    : connection_(connection), open_(connection.Exec("BEGIN IMMEDIATE")) {}

Connection::Transaction::~Transaction() {
  if (open_) sqlite3_exec(connection_.handle_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool Connection::Transaction::Commit() {
  if (!open_) return false;
  open_ = false;
  if (connection_.Exec("COMMIT")) return true;
  sqlite3_exec(connection_.handle_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

// Database.

Database::Database(std::filesystem::path data_dir, boost::asio::io_context& ui,
                   platform::MessageSink& messages, platform::Env& env, Options options)
    : file_(std::move(data_dir) / kFileName),
      ui_(ui),
      messages_(messages),
      env_(env),
      options_(options),
      thread_([this] { Run(); }),
      read_thread_([this] { RunReads(); }) {}

Database::~Database() {
  // The reads first: one may still hand its task to the writer.
  reads_.Stop();
  if (read_thread_.joinable()) read_thread_.join();
  writes_.Stop();
  if (thread_.joinable()) thread_.join();
}

void Database::Lane::Push(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

bool Database::Lane::Pop(Task* task) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
  if (tasks_.empty()) return false;  // stopping, with every task run
  *task = std::move(tasks_.front());
  tasks_.pop_front();
  return true;
}

void Database::Lane::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
}

void Database::Submit(Task task) { writes_.Push(std::move(task)); }

void Database::SubmitRead(Task task) { reads_.Push(std::move(task)); }

void Database::PostToUi(UiTask task) {
  boost::asio::post(ui_, [task = std::move(task)] {
    platform::RunGuarded(task, [] { return "database answer"; });
  });
}

void Database::Drain() {
  // The reads first: a read with no reading connection goes on to the writer.
  for (Lane* lane : {&reads_, &writes_}) {
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    lane->Push([&ran](Connection&) { ran.set_value(); });
    done.wait();
  }
}

void Database::Run() {
  {
    std::lock_guard<std::mutex> hold(writing_);
    Open();
  }
  Publish();
  Task task;
  while (writes_.Pop(&task)) {
    std::lock_guard<std::mutex> hold(writing_);
    platform::RunGuarded([&] { task(*connection_); }, [] { return "database task"; });
    task = nullptr;
    RecoverIfDamaged();
  }
  std::lock_guard<std::mutex> hold(writing_);
  connection_.reset();
}

void Database::RecoverIfDamaged() {
  if (!connection_->damaged_) return;
  const std::string problem = "is damaged (" + connection_->damage_ + ")";
  connection_.reset();
  Recover(problem);
  Publish();
}

void Database::Publish() {
  {
    std::lock_guard<std::mutex> lock(opened_mutex_);
    ++opened_;
    opened_on_disk_ = !connection_->in_memory();
  }
  opened_cv_.notify_all();
}

namespace {

// Runs a read task in one read transaction: one snapshot for all its
// statements. (Within a transaction the writer left open, which no task
// does, it runs as it is.)
void RunRead(Connection& connection, sqlite3* handle, const Database::Task& task) {
  const bool begun = sqlite3_get_autocommit(handle) && connection.Exec("BEGIN");
  platform::RunGuarded([&] { task(connection); }, [] { return "database read"; });
  if (!begun) return;
  // A statement left on a row would hold the snapshot past the task, and
  // every later read of this connection would see the file as it was then.
  for (sqlite3_stmt* s = sqlite3_next_stmt(handle, nullptr); s; s = sqlite3_next_stmt(handle, s)) {
    if (sqlite3_stmt_busy(s)) sqlite3_reset(s);
  }
  if (!sqlite3_get_autocommit(handle)) sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace

void Database::RunReads() {
  std::unique_ptr<Connection> reader;
  int64_t follows = 0;  // the writer's connection `reader` was opened after
  Task task;
  while (reads_.Pop(&task)) {
    int64_t opened = 0;
    bool on_disk = false;
    {
      std::unique_lock<std::mutex> lock(opened_mutex_);
      opened_cv_.wait(lock, [this] { return opened_ != 0; });
      opened = opened_;
      on_disk = opened_on_disk_;
    }
    if (opened != follows) {
      reader.reset();
      follows = opened;
      if (on_disk) reader = OpenReader();
    }
    // The writer's connection while no write runs: its cache stays warm,
    // where the reading connection's is emptied at its next read after
    // every write of the writer's (WAL). The writer waits for the read to
    // end before its next task.
    std::unique_lock<std::mutex> idle(writing_, std::try_to_lock);
    if (idle.owns_lock()) {
      RunRead(*connection_, connection_->handle_, task);
      task = nullptr;
      RecoverIfDamaged();
      continue;
    }
    if (!reader) {
      // The data in memory, or no second connection to the file: the read
      // waits its turn among the writes.
      Submit(std::move(task));
      continue;
    }
    RunRead(*reader, reader->handle_, task);
    task = nullptr;
    if (reader->damaged_) {
      // The writer sets the file aside (unless it has already made a new
      // one); the reads go to it until then.
      Submit([this, follows, damage = reader->damage_](Connection& writer) {
        std::lock_guard<std::mutex> lock(opened_mutex_);
        if (opened_ == follows && !writer.damaged_ && !writer.in_memory()) {
          writer.damaged_ = true;
          writer.damage_ = damage;
        }
      });
      reader.reset();
    }
  }
}

std::unique_ptr<Connection> Database::OpenReader() {
  sqlite3* handle = nullptr;
  const int code = sqlite3_open_v2(file_.c_str(), &handle,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  auto reader = std::unique_ptr<Connection>(new Connection(handle, false, true));
  if (code != SQLITE_OK) {
    platform::LogWarning(std::string("database: no reading connection (") +
                         (handle ? sqlite3_errmsg(handle) : sqlite3_errstr(code)) +
                         "); reads wait behind the writes");
    return nullptr;
  }
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, options_.busy_timeout_ms);
  const std::string cache = "PRAGMA cache_size = -" + std::to_string(kCacheKib);
  Single(handle, cache.c_str(), nullptr);
  return reader;
}

void Database::Open() {
  std::string problem;
  bool set_aside = false;
  connection_ = TryOpen(&problem, &set_aside);
  if (connection_) return;
  if (set_aside) {
    Recover(problem);
    return;
  }
  connection_ = OpenInMemory();
  Tell("The database " + file_.string() + " " + problem +
       ". Analysis results are kept in memory for this run only.");
}

void Database::Recover(const std::string& problem) {
  if (env_.TypeOf(file_) == platform::Env::FileType::kMissing) {
    // Nothing there to set aside: the folder itself is at fault.
    connection_ = OpenInMemory();
    Tell("The database " + file_.string() + " " + problem +
         ". Analysis results are kept in memory for this run only.");
    return;
  }
  std::string error;
  const std::filesystem::path aside = SetAside(&error);
  if (aside.empty()) {
    connection_ = OpenInMemory();
    Tell("The database " + file_.string() + " " + problem + " and could not be set aside (" +
         error + "). Analysis results are kept in memory for this run only.");
    return;
  }
  std::string again;
  bool unused = false;
  connection_ = TryOpen(&again, &unused);
  if (connection_) {
    Tell("The database " + file_.string() + " " + problem + ". It was set aside as " +
         aside.filename().string() + " and a new one was made.");
    return;
  }
  connection_ = OpenInMemory();
  Tell("The database " + file_.string() + " " + problem + ". It was set aside as " +
       aside.filename().string() + ", but no new one could be made (it " + again +
       "). Analysis results are kept in memory for this run only.");
}

std::unique_ptr<Connection> Database::TryOpen(std::string* problem, bool* set_aside) {
  *set_aside = false;
  sqlite3* handle = nullptr;
  int code =
      sqlite3_open_v2(file_.c_str(), &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Even a failed open gives a handle to close.
  auto connection = std::unique_ptr<Connection>(new Connection(handle, false));
  auto fail = [&](int failed) -> std::unique_ptr<Connection> {
    const std::string reason =
        handle && failed != SQLITE_OK ? sqlite3_errmsg(handle) : sqlite3_errstr(failed);
    if (IsLock(failed)) {
      *problem = "is locked by another program";
      *set_aside = true;
    } else if (IsDamage(failed)) {
      *problem = "is damaged (" + reason + ")";
      *set_aside = true;
    } else {
      // A file that cannot be opened at all is set aside; a full disk, a
      // read-only file or an I/O error say nothing against the file.
      *problem = "cannot be used (" + reason + ")";
      *set_aside = (failed & 0xff) == SQLITE_CANTOPEN;
    }
    return nullptr;
  };
  if (code != SQLITE_OK) return fail(code);
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, options_.busy_timeout_ms);
  std::string value;
  if ((code = Single(handle, "PRAGMA quick_check", &value)) != SQLITE_OK) return fail(code);
  if (value != "ok") {
    // The first of the check's findings says enough.
    value = value.substr(0, std::min<size_t>(value.find('\n'), 120));
    *problem = "is damaged (" + value + ")";
    *set_aside = true;
    return nullptr;
  }
  if ((code = Single(handle, "PRAGMA user_version", &value)) != SQLITE_OK) return fail(code);
  if (std::atoi(value.c_str()) > SchemaVersion()) {
    *problem = "was made by a newer version of Quillon and is left as it is";
    return nullptr;
  }
  // WAL: readers never wait for the writer, and a commit costs one write.
  if ((code = Single(handle, "PRAGMA journal_mode = WAL", &value)) != SQLITE_OK) return fail(code);
  // In WAL mode a crash loses at most the last commits, never the file.
  if ((code = Single(handle, "PRAGMA synchronous = NORMAL", nullptr)) != SQLITE_OK) {
    return fail(code);
  }
  const std::string cache = "PRAGMA cache_size = -" + std::to_string(kCacheKib);
  if ((code = Single(handle, cache.c_str(), nullptr)) != SQLITE_OK) return fail(code);
  if ((code = Migrate(handle)) != SQLITE_OK) return fail(code);
  return connection;
}

std::unique_ptr<Connection> Database::OpenInMemory() {
  sqlite3* handle = nullptr;
  sqlite3_open_v2(":memory:", &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  auto connection = std::unique_ptr<Connection>(new Connection(handle, true));
  sqlite3_extended_result_codes(handle, 1);
  if (Migrate(handle) != SQLITE_OK) {
    platform::LogError(std::string("database in memory: ") + sqlite3_errmsg(handle));
  }
  return connection;
}

std::filesystem::path Database::SetAside(std::string* error) {
  std::filesystem::path aside;
  for (int n = 1;; ++n) {
    aside = file_;
    aside += ".damaged-" + std::to_string(n);
    if (env_.TypeOf(aside) == platform::Env::FileType::kMissing) break;
  }
  if (!env_.Rename(file_, aside, error)) return {};
  // A side file left behind would be read as part of the new database.
  for (const char* suffix : kSideFiles) {
    std::filesystem::path side = file_;
    side += suffix;
    if (env_.TypeOf(side) == platform::Env::FileType::kMissing) continue;
    std::filesystem::path side_aside = aside;
    side_aside += suffix;
    if (!env_.Rename(side, side_aside, error)) return {};
  }
  return aside;
}

void Database::Tell(std::string text) {
  platform::LogWarning(text);
  PostToUi([watch = life_.watch(), this, text = std::move(text)] {
    if (watch.alive()) messages_.MsgBox(text);
  });
}

}  // namespace quillon::db
