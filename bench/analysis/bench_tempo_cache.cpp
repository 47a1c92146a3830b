// Benchmark of the tempo cache in the database, against the targets of its
// issue: with 100,000 cached tracks, a lookup as a track load makes it (asked
// on the UI thread, answered on it) costs <= 1 ms at the 99th percentile, and
// the UI thread spends next to nothing on it (it only queues the question
// and runs the answer). Every path has the same length, the shape that made
// the old text file's scan slowest. Exits non-zero when a target is missed.
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../bench_clock.h"
#include "../bench_report.h"
#include "analysis/tempo_cache.h"
#include "db/database.h"
#include "engine/fixtures.h"

namespace {

using quillon::analysis::FileStamp;
using quillon::analysis::TempoCache;
using quillon::bench::all_met;
using quillon::bench::Clock;
using quillon::bench::CpuSeconds;
using quillon::bench::Figure;
using quillon::bench::Seconds;
using quillon::bench::Target;

constexpr int kEntries = 100000;
constexpr int kLookups = 20000;

class Silent : public quillon::platform::MessageSink {
 public:
  void MsgBox(const std::string& text) override { std::printf("  message: %s\n", text.c_str()); }
};

FileStamp StampOf(int i) {
  char path[96];
  std::snprintf(path, sizeof path, "/home/dj/Music/Artist %05d/Album %03d/%06d - Title.mp3", i / 10,
                i % 1000, i);
  return {path, 4000000 + i, 1700000000000000000LL + 1000LL * i};
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main() {
  quillon::testing::TempDir dir;
  boost::asio::io_context io;
  Silent messages;
  std::printf("tempo cache in the database (%d entries, %d lookups)\n", kEntries, kLookups);
  {
    quillon::db::Database database(dir.path(), io, messages);
    const Clock::time_point start = Clock::now();
    database.Submit([](quillon::db::Connection& connection) {
      quillon::db::Connection::Transaction transaction(connection);
      for (int i = 0; i < kEntries; ++i) {
        TempoCache::Put(connection, StampOf(i), {120.0 + i % 50, 10.0, 0.9});
      }
      transaction.Commit();
    });
    database.Drain();
    Figure("filling the database (s)", Seconds(start), "s");
  }

  const Clock::time_point opening = Clock::now();
  quillon::db::Database database(dir.path(), io, messages);
  TempoCache cache(database, dir.path());
  database.Drain();
  Figure("opening it with its check, on its own thread (ms)", 1000 * Seconds(opening), "ms");

  quillon::platform::LifeToken life;
  std::vector<double> latency_ms;
  std::vector<double> ui_call_ms;
  latency_ms.reserve(kLookups);
  ui_call_ms.reserve(kLookups);
  double ui_cpu = 0;
  int found = 0;
  uint32_t seed = 12345;
  for (int n = 0; n < kLookups; ++n) {
    seed = seed * 1664525u + 1013904223u;
    const FileStamp stamp = StampOf(static_cast<int>(seed % kEntries));
    // One track in fifty is new and is stored, as its analysis would.
    if (n % 50 == 0) cache.Store(StampOf(kEntries + n), {128, 0, 1});
    const double cpu_before = CpuSeconds();
    const Clock::time_point asked = Clock::now();
    Clock::time_point answered;
    cache.Find(stamp, life.watch(), [&](TempoCache::Answer answer) {
      answered = Clock::now();
      found += answer.has_value() ? 1 : 0;
    });
    ui_call_ms.push_back(1000 * Seconds(asked));
    io.restart();
    io.run_one();  // sleeps until the answer is posted, then runs it
    ui_cpu += CpuSeconds() - cpu_before;
    latency_ms.push_back(1000 * std::chrono::duration<double>(answered - asked).count());
  }
  Figure("lookups answered with a tempo", found, "");
  Figure("lookup, asked to answered on the UI thread, p50 (ms)", Percentile(latency_ms, 0.5), "ms");
  const double p99 = Percentile(latency_ms, 0.99);
  Target("lookup, asked to answered on the UI thread, p99 (ms)", p99, "ms", p99 <= 1.0, "<= 1 ms");
  Figure("UI thread: queueing the question, p99 (ms)", Percentile(ui_call_ms, 0.99), "ms");
  const double ui_per_lookup_ms = 1000 * ui_cpu / kLookups;
  Target("UI thread CPU time per lookup, question and answer (ms)", ui_per_lookup_ms, "ms",
         ui_per_lookup_ms <= 0.05, "<= 0.05 ms: only the post");
  return all_met ? 0 : 1;
}
