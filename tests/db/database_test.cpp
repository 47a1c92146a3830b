#include "db/database.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "engine/fixtures.h"
#include "platform/fault_env.h"

namespace quillon::testing {
namespace {

class Messages : public platform::MessageSink {
 public:
  void MsgBox(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

// A second connection, as another program would hold one.
class RawConnection {
 public:
  explicit RawConnection(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &handle_), SQLITE_OK);
  }
  ~RawConnection() { sqlite3_close(handle_); }
  void Exec(const char* sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(handle_, sql, nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
  }

 private:
  sqlite3* handle_ = nullptr;
};

struct DatabaseRig {
  std::unique_ptr<db::Database> Open(platform::Env& env = platform::Env::Default(),
                                     int busy_timeout_ms = 3000) {
    return std::make_unique<db::Database>(dir.path(), io, messages, env,
                                          db::DatabaseOptions{busy_timeout_ms});
  }
  // Runs what the database has posted to the UI thread so far.
  void Settle(db::Database& database) {
    database.Drain();
    io.restart();
    io.poll();
  }
  std::string File(const std::string& suffix = "") const {
    return dir.File(std::string(db::Database::kFileName) + suffix);
  }

  TempDir dir;
  boost::asio::io_context io;
  Messages messages;
};

// Runs `work` on the database thread and returns what it gives.
template <typename T>
T OnDatabase(db::Database& database, std::function<T(db::Connection&)> work) {
  T out{};
  database.Submit([&](db::Connection& connection) { out = work(connection); });
  database.Drain();
  return out;
}

// The same on the reading thread: on the writer's connection while it is
// idle, or (`writer_held`) on the read-only one, with a write running.
template <typename T>
T OnReader(db::Database& database, std::function<T(db::Connection&)> work,
           bool writer_held = false) {
  T out{};
  std::promise<void> release, holding;
  if (writer_held) {
    database.Submit([&, held = release.get_future().share()](db::Connection&) {
      holding.set_value();
      held.wait();
    });
    holding.get_future().wait();
  }
  std::promise<void> read;
  database.SubmitRead([&](db::Connection& connection) {
    out = work(connection);
    read.set_value();
  });
  read.get_future().wait();
  if (writer_held) release.set_value();
  database.Drain();
  return out;
}

std::string FirstText(db::Connection& c, const char* sql) {
  db::Statement* statement = c.Prepare(sql);
  if (!statement || !statement->Step()) return "<none>";
  std::string value = statement->Text(0);
  statement->Reset();
  return value;
}

std::string Text(db::Database& database, const char* sql) {
  return OnDatabase<std::string>(database, [sql](db::Connection& c) { return FirstText(c, sql); });
}

bool InMemory(db::Database& database) {
  return OnDatabase<bool>(database, [](db::Connection& c) { return c.in_memory(); });
}

// Writes a row and reads it back in the same run, on both connections.
bool KeepsARow(db::Database& database, const std::string& value) {
  OnDatabase<bool>(database, [&](db::Connection& c) {
    db::Statement* put = c.Prepare("INSERT OR REPLACE INTO meta (key, value) VALUES ('k', ?1)");
    return put && put->Bind(1, std::string_view(value)).Run();
  });
  const char* get = "SELECT value FROM meta WHERE key = 'k'";
  auto read = [&](db::Connection& c) { return FirstText(c, get); };
  // (Data in memory has no second connection: its reads wait for the writer.)
  return Text(database, get) == value && OnReader<std::string>(database, read) == value &&
         (InMemory(database) || OnReader<std::string>(database, read, true) == value);
}

TEST(Database, ANewFileHasTheNewestSchemaInWalModeAndKeepsItsRowsAcrossRuns) {
  DatabaseRig rig;
  {
    auto database = rig.Open();
    EXPECT_EQ(Text(*database, "PRAGMA user_version"), std::to_string(db::SchemaVersion()));
    EXPECT_EQ(Text(*database, "PRAGMA journal_mode"), "wal");
    EXPECT_FALSE(InMemory(*database));
    EXPECT_TRUE(KeepsARow(*database, "kept"));
    rig.Settle(*database);
  }
  auto again = rig.Open();
  EXPECT_EQ(Text(*again, "SELECT value FROM meta WHERE key = 'k'"), "kept");
  rig.Settle(*again);
  EXPECT_TRUE(rig.messages.texts.empty());
}

// Indexes and triggers set aside for a load are made again in one pass, by
// the load's end or, when it was cut short (kill -9), by the next open; a
// definition there that is anything but one index or trigger is never run.
TEST(Database, IndexesSetAsideForALoadAreMadeAgainByItsEndOrTheNextOpen) {
  const char* kIndexed =
      "SELECT group_concat(artist) FROM (SELECT artist FROM tracks INDEXED BY tracks_artist"
      " ORDER BY artist COLLATE NOCASE, title COLLATE NOCASE)";
  const char* kWords = "SELECT group_concat(rowid) FROM tracks_fts WHERE tracks_fts MATCH 'zed'";
  for (const bool cut_short : {false, true}) {
    SCOPED_TRACE(cut_short ? "cut short" : "ended");
    DatabaseRig rig;
    auto database = rig.Open();
    EXPECT_TRUE(OnDatabase<bool>(*database, [&](db::Connection& c) {
      db::Connection::Transaction t(c);
      return c.Defer({"tracks_artist", "tracks_fts_insert", "no_such_index"}) && c.HasDeferred() &&
             c.Exec(
                 "INSERT INTO tracks (id, path, artist) VALUES (1, '/z', 'Zed'), (2, '/a', "
                 "'abe')") &&
             (cut_short || c.RestoreDeferred()) && t.Commit();
    }));
    EXPECT_EQ(Text(*database, "SELECT count(*) FROM sqlite_master WHERE name = 'tracks_artist'"),
              cut_short ? "0" : "1");
    if (cut_short) {
      rig.Settle(*database);
      database = rig.Open();
    }
    EXPECT_EQ(Text(*database, "SELECT count(*) FROM meta WHERE key LIKE 'deferred:%'"), "0");
    EXPECT_EQ(Text(*database, kIndexed), "abe,Zed");
    // The trigger is back: a row added now is searched; the ones added while
    // it was aside are the load's to index.
    EXPECT_TRUE(OnDatabase<bool>(*database, [](db::Connection& c) {
      return c.Exec("INSERT INTO tracks (id, path, artist) VALUES (3, '/y', 'Zed')");
    }));
    EXPECT_EQ(Text(*database, kWords), "3");
    rig.Settle(*database);
    EXPECT_TRUE(rig.messages.texts.empty());
  }
  DatabaseRig rig;
  rig.Settle(*rig.Open());
  {
    RawConnection raw(rig.File());
    raw.Exec("INSERT INTO meta (key, value) VALUES ('deferred:x', 'DROP TABLE tracks')");
  }
  auto database = rig.Open();
  EXPECT_EQ(Text(*database, "SELECT count(*) FROM tracks"), "0");
  EXPECT_EQ(Text(*database, "SELECT count(*) FROM meta WHERE key LIKE 'deferred:%'"), "0");
  rig.Settle(*database);
  EXPECT_TRUE(rig.messages.texts.empty());
}

TEST(Database, AFileThatCannotBeUsedIsSetAsideAndMadeAnew) {
  struct Case {
    const char* name;
    const char* said;    // in the message
    bool earlier_aside;  // a quillon.db.damaged-1 is there already
  };
  const std::string junk(3000, 'j');
  for (const Case& c : {Case{"junk", "damaged", false}, Case{"scribbled", "damaged", true},
                        Case{"locked", "locked by another program", false}}) {
    SCOPED_TRACE(c.name);
    DatabaseRig rig;
    std::unique_ptr<RawConnection> holder;
    const std::string name = c.name;
    if (name == "junk") {
      WriteBytes(rig.File(), junk);
    } else {
      RawConnection maker(rig.File());
      maker.Exec(
          "CREATE TABLE t (a TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1"
          " FROM n WHERE i < 2000) INSERT INTO t SELECT printf('%0200d', i) FROM n;");
    }
    if (name == "scribbled") {
      // The header stays; every page after the first is overwritten.
      std::string bytes = ReadBytes(rig.File());
      for (size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
      WriteBytes(rig.File(), bytes);
    }
    if (name == "locked") {
      holder = std::make_unique<RawConnection>(rig.File());
      holder->Exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; INSERT INTO t VALUES ('x');");
    }
    if (c.earlier_aside) WriteBytes(rig.File(".damaged-1"), "older");
    const std::string before = ReadBytes(rig.File());
    const std::string aside = rig.File(c.earlier_aside ? ".damaged-2" : ".damaged-1");

    auto database = rig.Open(platform::Env::Default(), 50);
    rig.Settle(*database);
    ASSERT_EQ(rig.messages.texts.size(), 1u);
    EXPECT_NE(rig.messages.texts[0].find(c.said), std::string::npos) << rig.messages.texts[0];
    EXPECT_NE(rig.messages.texts[0].find("set aside as " +
                                         std::filesystem::path(aside).filename().string()),
              std::string::npos)
        << rig.messages.texts[0];
    EXPECT_TRUE(ReadBytes(aside) == before);
    if (c.earlier_aside) {
      EXPECT_EQ(ReadBytes(rig.File(".damaged-1")), "older");
    }
    // The new file is whole, on disk, and stays usable in the next run.
    EXPECT_FALSE(InMemory(*database));
    EXPECT_EQ(Text(*database, "PRAGMA user_version"), std::to_string(db::SchemaVersion()));
    EXPECT_TRUE(KeepsARow(*database, "fresh"));
    database.reset();
    holder.reset();
    auto again = rig.Open();
    EXPECT_EQ(Text(*again, "SELECT value FROM meta WHERE key = 'k'"), "fresh");
    rig.Settle(*again);
    EXPECT_EQ(rig.messages.texts.size(), 1u);
  }
}

// Found by the writer or by a read, the damage sets the file aside once,
// and both connections go on with the new file.
TEST(Database, DamageFoundWhileRunningSetsTheFileAsideOnce) {
  for (const bool by_read : {false, true}) {
    SCOPED_TRACE(by_read ? "found by a read" : "found by the writer");
    DatabaseRig rig;
    auto database = rig.Open();
    OnDatabase<bool>(*database, [](db::Connection& c) {
      return c.Exec(
          "CREATE TABLE t (a TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1"
          " FROM n WHERE i < 2000) INSERT INTO t SELECT printf('%0200d', i) FROM n;"
          " PRAGMA wal_checkpoint(TRUNCATE);");
    });
    EXPECT_EQ(OnReader<std::string>(
                  *database,
                  [](db::Connection& c) { return FirstText(c, "SELECT count(*) FROM t"); }, true),
              "2000");
    // Every page after the first overwritten under the open connections,
    // whose caches are then let go so that they read them.
    std::string bytes = ReadBytes(rig.File());
    for (size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    WriteBytes(rig.File(), bytes);
    auto read_all = [](db::Connection& c) {
      return c.Exec("PRAGMA shrink_memory") && c.Exec("SELECT sum(length(a)) FROM t");
    };
    if (by_read) {
      EXPECT_TRUE(OnReader<bool>(
          *database, [&](db::Connection& c) { return c.read_only() && !read_all(c); }, true));
    } else {
      OnDatabase<bool>(*database, read_all);
    }
    // Another read of the damaged file before the writer has set it aside
    // says nothing new.
    OnReader<bool>(*database, read_all, true);
    rig.Settle(*database);
    ASSERT_EQ(rig.messages.texts.size(), 1u);
    EXPECT_NE(rig.messages.texts[0].find("damaged"), std::string::npos) << rig.messages.texts[0];
    EXPECT_TRUE(ReadBytes(rig.File(".damaged-1")) == bytes);
    EXPECT_FALSE(InMemory(*database));
    EXPECT_TRUE(KeepsARow(*database, "after"));
    rig.Settle(*database);
    EXPECT_EQ(rig.messages.texts.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(rig.File(".damaged-2")));
  }
}

// A read never waits for the writer: it runs while a write task holds the
// writer's thread, and sees what was committed before it began, not what
// the writer does meanwhile. Its connection refuses writes.
TEST(Database, ReadsRunBesideTheWriterOnWhatWasCommitted) {
  DatabaseRig rig;
  auto database = rig.Open();
  EXPECT_TRUE(KeepsARow(*database, "before"));
  std::promise<void> release, wrote;
  database->Submit([&, held = release.get_future().share()](db::Connection& c) {
    c.Exec("BEGIN IMMEDIATE; UPDATE meta SET value = 'during' WHERE key = 'k'");
    wrote.set_value();
    held.wait();
    c.Exec("COMMIT");
  });
  wrote.get_future().wait();
  std::promise<std::string> read;
  std::future<std::string> answer = read.get_future();
  database->SubmitRead([&](db::Connection& c) {
    const bool refused = !c.Exec("INSERT INTO meta (key, value) VALUES ('r', 'x')");
    read.set_value(FirstText(c, "SELECT value FROM meta WHERE key = 'k'") +
                   (c.read_only() && refused ? " (read only)" : " (writable)"));
  });
  // Waits with the writer still held: a read queued behind it would never come.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(answer.get(), "before (read only)");
  release.set_value();
  database->Drain();  // the write committed
  EXPECT_EQ(OnReader<std::string>(*database,
                                  [](db::Connection& c) {
                                    return FirstText(c, "SELECT value FROM meta WHERE key = 'k'");
                                  }),
            "during");
  rig.Settle(*database);
}

TEST(Database, AFileThatMustStayIsLeftAsItIsAndTheRunKeepsItsRowsInMemory) {
  struct Case {
    const char* name;
    const char* said;
  };
  for (const Case& c :
       {Case{"cannot be renamed", "could not be set aside"}, Case{"newer", "newer version"}}) {
    SCOPED_TRACE(c.name);
    DatabaseRig rig;
    platform::FaultEnv env(platform::Env::Default());
    if (std::string(c.name) == "newer") {
      RawConnection maker(rig.File());
      const std::string set = "PRAGMA user_version = " + std::to_string(db::SchemaVersion() + 1);
      maker.Exec(set.c_str());
    } else {
      WriteBytes(rig.File(), "not a database at all");
      env.Fail(platform::FaultEnv::Op::kRename);
    }
    const std::string before = ReadBytes(rig.File());
    {
      auto database = rig.Open(env);
      rig.Settle(*database);
      ASSERT_EQ(rig.messages.texts.size(), 1u);
      EXPECT_NE(rig.messages.texts[0].find(c.said), std::string::npos) << rig.messages.texts[0];
      EXPECT_NE(rig.messages.texts[0].find("in memory"), std::string::npos);
      EXPECT_TRUE(InMemory(*database));
      EXPECT_TRUE(KeepsARow(*database, "for this run"));
    }
    EXPECT_TRUE(ReadBytes(rig.File()) == before);
    EXPECT_FALSE(std::filesystem::exists(rig.File(".damaged-1")));
  }
}

TEST(Database, QueryAnswersOnTheUiThreadOnlyWhileTheAskerLives) {
  DatabaseRig rig;
  auto database = rig.Open();
  std::vector<std::string> answers;
  auto ask = [&](platform::LifeToken& asker, const std::string& tag) {
    database->Query<std::string>(
        [tag](db::Connection&) { return tag; }, asker.watch(),
        [&answers](std::string answer) { answers.push_back(std::move(answer)); });
  };
  platform::LifeToken alive;
  {
    platform::LifeToken gone;
    ask(gone, "gone");
    ask(alive, "alive");
    database->Drain();
    EXPECT_TRUE(answers.empty());  // nothing runs on the UI thread until it turns
  }
  rig.Settle(*database);
  EXPECT_EQ(answers, std::vector<std::string>{"alive"});
}

}  // namespace
}  // namespace quillon::testing
