// The program's one store: quillon.db in the data folder, an SQLite database
// in WAL mode that holds the analysis results (and, later, the library and
// its history).
//
// Database (UI thread only, except where noted) owns one thread that owns the
// connection: every query runs there, in the order submitted, and answers
// come back to the UI thread through the io_context. The UI thread only
// queues work and runs the answers; it never waits on SQLite.
//
// Opening happens on that thread before the first task runs: the file is
// opened (made when missing), checked (PRAGMA quick_check), given back any
// index a bulk load cut short had set aside (Connection::Defer), and brought
// to the newest schema, one migration at a time (PRAGMA user_version counts
// the migrations applied). A file that is not a database, fails its check, stays
// locked by another program past the busy timeout, or cannot be opened is
// set aside as quillon.db.damaged-<n> (its -wal, -shm and -journal files
// alike), the user is told once through the message sink, and a new file is
// made. A database that cannot be kept on disk at all (the file made by a
// newer version, which is left untouched, or no new file can be made) is
// kept in memory for the run, and the user is told so. A file found damaged
// later, while a query runs, is set aside and made anew the same way.
//
// Reads that must never wait behind a write (the library's searches as the
// user types) have a thread of their own. While no write runs, a read uses
// the writer's connection, whose cache is warm (the writer's next task waits
// for it); while one runs, a second connection, read-only: WAL lets it read
// beside the writer, and a write's commit or checkpoint never holds it up.
// Each read task runs in one read transaction: it sees every write committed
// before it began and none after, whatever the writer does meanwhile. The
// reading connection follows the writer's file: opened once the writer has
// opened (and migrated) it, made again after the file was set aside, and
// absent while the data lives in memory (another connection could not see
// it), when a read waits for the write in hand instead.
#pragma once

#include <sqlite3.h>

#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/life_token.h"
#include "platform/ui_services.h"

namespace quillon::db {

class Connection;

// A prepared statement of the database thread, reset and unbound whenever
// Connection::Prepare hands it out. Values go in only as bound parameters.
class Statement {
 public:
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1.
  Statement& Bind(int index, int64_t value);
  Statement& Bind(int index, double value);
  Statement& Bind(int index, std::string_view text);
  // True while there is a row to read; false at the end or on an error (then
  // logged and noted on the connection).
  bool Step();
  // Steps to the end; false on an error.
  bool Run();
  // Ends a read early: a statement left on a row holds its snapshot.
  void Reset();
  int64_t Int(int column) const;
  double Real(int column) const;
  std::string Text(int column) const;
  bool IsNull(int column) const;

 private:
  friend class Connection;
  Statement(Connection& connection, sqlite3_stmt* statement)
      : connection_(connection), statement_(statement) {}

  Connection& connection_;
  sqlite3_stmt* statement_;
};

// Database thread only. The open connection, as tasks see it.
class Connection {
 public:
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // A statement of fixed text (never text built from input), prepared once
  // per connection and kept. Null, with the error logged, when it does not
  // prepare.
  Statement* Prepare(const char* sql);
  // Runs fixed statements that return no rows; false (logged) on an error.
  bool Exec(const char* sql);
  // Rows the last INSERT, UPDATE or DELETE that ended changed.
  int64_t Changes() const;

  // Indexes and triggers set aside while many rows go in at once, to be made
  // again in one pass at the end by RestoreDeferred (far cheaper than keeping
  // them row by row). Each one's definition is kept in `meta` by the same
  // transaction that drops it, so a load cut short (kill -9) leaves it
  // recorded, and the next open makes it again before anything else. Both
  // run inside the caller's transaction; names not there (or set aside
  // already) are skipped.
  bool Defer(const std::vector<std::string>& names);
  bool HasDeferred();
  bool IsDeferred(std::string_view name);
  bool RestoreDeferred();

  // A transaction that rolls back unless committed.
  class Transaction {
   public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    bool ok() const { return open_; }
    bool Commit();

   private:
    Connection& connection_;
    bool open_;
  };

  // True when the data lives only in memory for this run.
  bool in_memory() const { return in_memory_; }
  // True for the read-only connection (Database::SubmitRead), which refuses
  // every write.
  bool read_only() const { return read_only_; }

 private:
  friend class Database;
  friend class Statement;
  Connection(sqlite3* handle, bool in_memory, bool read_only = false)
      : handle_(handle), in_memory_(in_memory), read_only_(read_only) {}
  // Notes an error code: a damaged file asks the database to set it aside.
  void Note(int code);

  sqlite3* handle_;
  bool in_memory_;
  bool read_only_;
  bool damaged_ = false;
  std::string damage_;
  std::map<std::string, std::unique_ptr<Statement>, std::less<>> statements_;
};

struct DatabaseOptions {
  // How long a query waits for another connection's lock before the file
  // counts as locked.
  int busy_timeout_ms = 3000;
};

class Database {
 public:
  static constexpr const char* kFileName = "quillon.db";

  using Options = DatabaseOptions;

  // A library of 100,000 tracks and its indexes is some 60 MB: a cache of up
  // to 32 MB per connection keeps a search's pages and a scan's index pages
  // in memory instead of reading them again (taken only as pages are used).
  static constexpr int kCacheKib = 32768;

  // Starts the thread and opens the file there. `messages` hears on the UI
  // thread of a file set aside; `ui` and `messages` outlive the object.
  Database(std::filesystem::path data_dir, boost::asio::io_context& ui,
           platform::MessageSink& messages, platform::Env& env, Options options = {});
  // Runs every task already submitted, then closes the file.
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  using Task = std::function<void(Connection&)>;
  using UiTask = std::function<void()>;

  // Any thread. Queues `task` for the database thread.
  void Submit(Task task);
  // Any thread. Queues `task`, which only reads, for the reading thread (see
  // above): in order with the other reads, in no order with Submit's tasks,
  // seeing every write whose answer came back before it was queued. It is
  // given the writer's connection or the read-only one.
  void SubmitRead(Task task);
  // Any thread. Runs `task` on the UI thread later (guarded by the caller's
  // life token where it touches its owner).
  void PostToUi(UiTask task);
  // Runs `work` on the database thread, then `done` with its result on the UI
  // thread unless `watch` has ended by then.
  template <typename T>
  void Query(std::function<T(Connection&)> work, platform::LifeToken::Watch watch,
             std::function<void(T)> done) {
    Submit(Answering<T>(std::move(work), std::move(watch), std::move(done)));
  }
  // Query on the reading thread (SubmitRead).
  template <typename T>
  void Read(std::function<T(Connection&)> work, platform::LifeToken::Watch watch,
            std::function<void(T)> done) {
    SubmitRead(Answering<T>(std::move(work), std::move(watch), std::move(done)));
  }

  // Any thread but the database's own tasks. Returns once every task (and
  // read) submitted before has run: for tests and benchmarks, and never on
  // the UI thread of the program.
  void Drain();

  const std::filesystem::path& file() const { return file_; }

 private:
  // Tasks in the order queued, and the thread that runs them.
  class Lane {
   public:
    void Push(Task task);
    // Waits for the next task; false once stopping with none left.
    bool Pop(Task* task);
    void Stop();

   private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
  };

  template <typename T>
  Task Answering(std::function<T(Connection&)> work, platform::LifeToken::Watch watch,
                 std::function<void(T)> done) {
    return [this, work = std::move(work), watch = std::move(watch),
            done = std::move(done)](Connection& connection) mutable {
      T result = work(connection);
      PostToUi(
          [watch = std::move(watch), done = std::move(done), result = std::move(result)]() mutable {
            if (watch.alive()) done(std::move(result));
          });
    };
  }

  void Run();
  void RunReads();
  // Database thread: the connection now open is the one the reads follow.
  void Publish();
  // Holding `writing_`: sets a file found damaged aside and opens anew.
  void RecoverIfDamaged();
  // Reading thread: a read-only connection to the file, or null (logged).
  std::unique_ptr<Connection> OpenReader();
  void Open();
  // Sets the file aside and makes a new one (or one in memory), and tells
  // the user why: the file `problem` (a phrase: "is locked by ...").
  void Recover(const std::string& problem);
  // Opens `file_`, checks it and migrates it. Null with `problem` when it
  // cannot be used, and `set_aside` when the file itself is at fault.
  std::unique_ptr<Connection> TryOpen(std::string* problem, bool* set_aside);
  std::unique_ptr<Connection> OpenInMemory();
  // Renames the file and its side files aside; the aside name, or empty with
  // `error`.
  std::filesystem::path SetAside(std::string* error);
  void Tell(std::string text);

  std::filesystem::path file_;
  boost::asio::io_context& ui_;
  platform::MessageSink& messages_;
  platform::Env& env_;
  Options options_;
  platform::LifeToken life_;

  Lane writes_, reads_;
  // Held while the writer's connection is in use: by the database thread for
  // each task, by the reading thread for a read while no task runs.
  std::mutex writing_;
  std::unique_ptr<Connection> connection_;  // under writing_
  // Which connection the writer has open (counted up at each open; 0 before
  // the first) and whether it is on disk, for the reading thread.
  std::mutex opened_mutex_;
  std::condition_variable opened_cv_;
  int64_t opened_ = 0;
  bool opened_on_disk_ = false;
  std::thread thread_, read_thread_;
};

// The schema's version once every migration has run.
int SchemaVersion();

}  // namespace quillon::db
