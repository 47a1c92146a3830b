// A folder's scan, run on the Background long lane's worker (never the UI
// thread): walks the folder through the Env, reads the tags of files new or
// changed since the last scan, and stores what it found in batches, each in
// its own transaction, so that a scan cut short at any moment (kill -9, Stop)
// loses at most the batch in flight and the next one takes it up (files the
// interrupted scan stored are not read again).
//
// Folders reached twice (a loop of symbolic links) are walked once; a folder
// that cannot be read is noted and the walk goes on; a file that is not audio
// is stored with its problem and never offered in a search.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "library/library_store.h"
#include "platform/env.h"

namespace quillon::library {

// Shared between the UI thread (reads, Stop) and the worker.
struct ScanControl {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> done{0};
  std::atomic<int64_t> total{0};
};

struct ScanReport {
  bool finished = false;             // walked and stored whole (not stopped)
  int64_t read = 0;                  // files whose tags were read
  int64_t problems = 0;              // files that are not audio or could not be read
  int64_t moved = 0;                 // new files known again as missing tracks moved
  std::vector<std::string> errors;   // folders that could not be read
  std::vector<std::string> folders;  // every folder walked (to watch)
};

struct ScanOptions {
  // Files per transaction: a scan cut short loses at most one batch.
  int batch_files = 2000;
  // Threads reading tags at once (0: one per core, at most 4). Reading is
  // open, a few reads and TagLib's parsing: it runs on the cores while the
  // database thread stores the previous batch.
  int tag_readers = 0;
  // Called on the worker after each stored batch (to post progress).
  std::function<void()> on_progress;
  // Wall time in ms since the epoch (dates added).
  std::function<int64_t()> now_ms;
};

// How many threads read tags at once under `options`.
int TagReaderCount(const ScanOptions& options);

// Worker thread. Scans `folder` whole. Waits on the database thread for each
// batch, so the caller must not be that thread or the UI thread.
ScanReport ScanFolder(db::Database& database, platform::Env& env, const FolderRow& folder,
                      ScanControl& control, const std::atomic<bool>& cancelled,
                      const ScanOptions& options);

// Worker thread. Brings the given files and folders (changes the watcher
// saw) up to date: a file there is read when new or changed, a name that is
// gone has its tracks marked missing, a folder there is scanned whole.
ScanReport RefreshPaths(db::Database& database, platform::Env& env,
                        const std::vector<std::string>& paths, const ScanOptions& options);

// Runs `work` on the database thread and waits for its result (a default
// value when the task threw).
template <typename T>
T CallDatabase(db::Database& database, std::function<T(db::Connection&)> work) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> result = promise->get_future();
  database.Submit([promise, work = std::move(work)](db::Connection& c) {
    bool set = false;
    struct Answer {
      const std::shared_ptr<std::promise<T>>& p;
      bool& set;
      ~Answer() {
        if (!set) p->set_value(T{});
      }
    } answer{promise, set};
    T value = work(c);
    set = true;
    promise->set_value(std::move(value));
  });
  return result.get();
}

}  // namespace quillon::library
