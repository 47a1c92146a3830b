#include "analysis/tempo_cache.h"

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "platform/log.h"

namespace quillon::analysis {
namespace {

// The `meta` row that says Tempo.dat was imported.
constexpr const char* kImportedKey = "imported Tempo.dat";

struct OldEntry {
  FileStamp stamp;
  TempoEstimate estimate;
};

std::optional<OldEntry> ParseLine(const std::string& line) {
  // Five numbers, each ended by a tab, then the path.
  std::array<std::string, 5> fields;
  size_t at = 0;
  for (std::string& field : fields) {
    const size_t tab = line.find('\t', at);
    if (tab == std::string::npos || tab == at) return std::nullopt;
    field = line.substr(at, tab - at);
    at = tab + 1;
  }
  if (at >= line.size()) return std::nullopt;
  char* end = nullptr;
  bool ok = true;
  auto real = [&](const std::string& field) {
    const double value = std::strtod(field.c_str(), &end);
    ok = ok && *end == '\0' && std::isfinite(value);
    return value;
  };
  auto whole = [&](const std::string& field) {
    const long long value = std::strtoll(field.c_str(), &end, 10);
    ok = ok && *end == '\0';
    return static_cast<int64_t>(value);
  };
  OldEntry entry;
  entry.estimate = {real(fields[0]), real(fields[1]), real(fields[2])};
  entry.stamp = {line.substr(at), whole(fields[3]), whole(fields[4])};
  if (!ok) return std::nullopt;
  return entry;
}

// Database thread.
void Import(db::Connection& connection, const std::filesystem::path& file, platform::Env& env) {
  db::Statement* imported = connection.Prepare("SELECT 1 FROM meta WHERE key = ?1");
  if (!imported) return;
  imported->Bind(1, std::string_view(kImportedKey));
  const bool done = imported->Step();
  imported->Reset();
  if (done) return;
  std::string contents;
  std::string error;
  switch (env.ReadFile(file, &contents, &error)) {
    case platform::Env::ReadResult::kMissing:
      return;
    case platform::Env::ReadResult::kFailed:
      platform::LogWarning("tempo cache: " + error);
      return;
    case platform::Env::ReadResult::kRead:
      break;
  }
  db::Connection::Transaction transaction(connection);
  if (!transaction.ok()) return;
  std::istringstream in(contents);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    std::optional<OldEntry> entry = ParseLine(line);
    if (entry && TempoCache::Put(connection, entry->stamp, entry->estimate)) ++count;
  }
  db::Statement* mark = connection.Prepare("INSERT INTO meta (key, value) VALUES (?1, ?2)");
  if (!mark || !mark->Bind(1, std::string_view(kImportedKey)).Bind(2, file.string()).Run()) return;
  if (transaction.Commit()) {
    platform::LogInfo("tempo cache: imported " + std::to_string(count) + " entries of " +
                      file.string());
  }
}

}  // namespace

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{path, int64_t{st.st_size},
                   int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

TempoCache::TempoCache(db::Database& database, const std::filesystem::path& data_dir,
                       platform::Env& env)
    : database_(database) {
  database_.Submit([file = data_dir / kOldFileName, &env](db::Connection& connection) {
    Import(connection, file, env);
  });
}

std::shared_future<TempoCache::Answer> TempoCache::Find(const FileStamp& stamp,
                                                        platform::LifeToken::Watch watch,
                                                        std::function<void(Answer)> done) {
  auto promise = std::make_shared<std::promise<Answer>>();
  std::shared_future<Answer> future = promise->get_future().share();
  database_.Submit([&database = database_, stamp, watch = std::move(watch), done = std::move(done),
                    promise](db::Connection& connection) mutable {
    Answer answer;
    try {
      answer = Lookup(connection, stamp);
    } catch (const std::exception& e) {
      platform::LogWarning(std::string("tempo cache: ") + e.what());
    }
    database.PostToUi([watch = std::move(watch), done = std::move(done), answer] {
      if (watch.alive() && done) done(answer);
    });
    promise->set_value(answer);
  });
  return future;
}

void TempoCache::Store(const FileStamp& stamp, const TempoEstimate& estimate) {
  database_.Submit([stamp, estimate](db::Connection& connection) {
    db::Connection::Transaction transaction(connection);
    if (transaction.ok() && Put(connection, stamp, estimate)) transaction.Commit();
  });
}

TempoCache::Answer TempoCache::Lookup(db::Connection& connection, const FileStamp& stamp) {
  db::Statement* query = connection.Prepare(
      "SELECT bpm, first_beat_ms, confidence FROM analysis"
      " WHERE path = ?1 AND size_bytes = ?2 AND mtime_ns = ?3 AND analyser = ?4");
  if (!query) return std::nullopt;
  query->Bind(1, std::string_view(stamp.path))
      .Bind(2, stamp.size_bytes)
      .Bind(3, stamp.mtime_ns)
      .Bind(4, int64_t{kAnalyser});
  if (!query->Step()) return std::nullopt;
  const TempoEstimate found{query->Real(0), query->Real(1), query->Real(2)};
  query->Reset();
  return found;
}

bool TempoCache::Put(db::Connection& connection, const FileStamp& stamp,
                     const TempoEstimate& estimate) {
  // SQLite keeps NaN as NULL, which the table refuses.
  if (!std::isfinite(estimate.bpm) || !std::isfinite(estimate.first_beat_ms) ||
      !std::isfinite(estimate.confidence)) {
    return false;
  }
  db::Statement* others = connection.Prepare(
      "DELETE FROM analysis WHERE path = ?1 AND (size_bytes <> ?2 OR mtime_ns <> ?3)");
  db::Statement* put = connection.Prepare(
      "INSERT OR REPLACE INTO analysis"
      " (path, size_bytes, mtime_ns, analyser, bpm, first_beat_ms, confidence)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!others || !put) return false;
  if (!others->Bind(1, std::string_view(stamp.path))
           .Bind(2, stamp.size_bytes)
           .Bind(3, stamp.mtime_ns)
           .Run()) {
    return false;
  }
  return put->Bind(1, std::string_view(stamp.path))
      .Bind(2, stamp.size_bytes)
      .Bind(3, stamp.mtime_ns)
      .Bind(4, int64_t{kAnalyser})
      .Bind(5, estimate.bpm)
      .Bind(6, estimate.first_beat_ms)
      .Bind(7, estimate.confidence)
      .Run();
}

}  // namespace quillon::analysis
