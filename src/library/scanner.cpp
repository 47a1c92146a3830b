#include "library/scanner.h"

#include <algorithm>
#include <future>
#include <set>
#include <thread>

namespace quillon::library {

namespace {

bool Hidden(const std::string& name) { return !name.empty() && name.front() == '.'; }

// Walks `root`: the audio files under it and the folders walked. Paths are
// joined as text: a path object per entry cost more than the listing.
void Walk(platform::Env& env, const std::filesystem::path& root, std::vector<std::string>* files,
          ScanReport* report, ScanControl* control, const std::atomic<bool>& cancelled) {
  std::set<std::string> visited;
  std::vector<std::string> stack{root.string()};
  std::vector<platform::Env::DirEntry> entries;
  while (!stack.empty()) {
    if (cancelled || (control && control->stop)) return;
    std::string dir = std::move(stack.back());
    stack.pop_back();
    const std::string identity = env.FolderIdentity(dir);
    // A folder reached again through a link is walked once.
    if (!identity.empty() && !visited.insert(identity).second) continue;
    std::string error;
    if (!env.ListDir(dir, &entries, &error)) {
      report->errors.push_back(error);
      continue;
    }
    const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + '/';
    for (const auto& e : entries) {
      if (Hidden(e.name)) continue;
      if (e.type == platform::Env::FileType::kDirectory) {
        stack.push_back(prefix + e.name);
      } else if (e.type == platform::Env::FileType::kRegular && HasAudioExtension(e.name)) {
        files->push_back(prefix + e.name);
      }
    }
    report->folders.push_back(std::move(dir));
    if (control) control->total = static_cast<int64_t>(files->size());
  }
}

ScannedFile Examine(platform::Env& env, const std::string& path, const KnownStamp* known,
                    int64_t generation, bool* skip, ScanReport* report) {
  ScannedFile f;
  f.path = path;
  *skip = false;
  platform::FileStamp stamp;
  std::string error;
  // A file known already is looked at first: most are unchanged, and not
  // opened. A new one is opened at once, its stamp taken from the open file
  // (one that will not open is looked at by name, and fails as before).
  std::unique_ptr<platform::OpenedFile> file;
  if (!known) file = env.OpenFile(path, platform::Env::OpenMode::kRead, &error);
  if (!(file ? file->Stamp(&stamp, &error) : env.StampOf(path, &stamp, &error))) {
    f.read = true;
    f.problem = error;
    ++report->problems;
    return f;
  }
  f.size_bytes = stamp.size_bytes;
  f.mtime_ns = stamp.mtime_ns;
  f.identity = stamp.identity;
  if (known && known->size_bytes == stamp.size_bytes && known->mtime_ns == stamp.mtime_ns) {
    // Unchanged; seen already by the scan this one takes up.
    *skip = known->seen == generation;
    return f;
  }
  f.read = true;
  ++report->read;
  const bool read = file ? ReadTrackTags(std::move(file), path, &f.tags, &f.problem)
                         : ReadTrackTags(env, path, &f.tags, &f.problem);
  if (!read) ++report->problems;
  return f;
}

// Examines files[first, end) on `readers` threads (the caller's among them):
// the files new or changed since the scan this one takes up, in their order.
std::vector<ScannedFile> ExamineAll(platform::Env& env, const std::vector<std::string>& files,
                                    size_t first, size_t end,
                                    const std::map<std::string, KnownStamp>& known,
                                    int64_t generation, int readers, ScanControl& control,
                                    const std::atomic<bool>& cancelled, ScanReport* report) {
  const size_t n = end - first;
  std::vector<ScannedFile> out(n);
  std::vector<char> keep(n, 0);
  std::vector<ScanReport> reports(static_cast<size_t>(readers));
  std::atomic<size_t> next{0};
  auto work = [&](ScanReport* mine) {
    for (size_t i; (i = next.fetch_add(1)) < n;) {
      if (cancelled || control.stop) return;
      const std::string& path = files[first + i];
      auto it = known.find(path);
      bool skip = false;
      out[i] =
          Examine(env, path, it == known.end() ? nullptr : &it->second, generation, &skip, mine);
      keep[i] = !skip;
      ++control.done;
    }
  };
  std::vector<std::thread> helpers;
  for (int r = 1; r < readers && static_cast<size_t>(r) < n; ++r) {
    helpers.emplace_back(work, &reports[static_cast<size_t>(r)]);
  }
  work(&reports[0]);
  for (std::thread& t : helpers) t.join();
  for (const ScanReport& r : reports) {
    report->read += r.read;
    report->problems += r.problems;
  }
  std::vector<ScannedFile> kept;
  kept.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // A file not reached (stopped) has no path and is left for the next scan.
    if (keep[i] && !out[i].path.empty()) kept.push_back(std::move(out[i]));
  }
  return kept;
}

// Stores `files` (the previous batch's write must be waited for first: at
// most one batch is in flight).
void Store(db::Database& database, int64_t folder_id, int64_t generation,
           std::vector<ScannedFile>* files, int64_t now_ms, std::future<bool>* in_flight) {
  if (in_flight->valid()) in_flight->get();
  auto promise = std::make_shared<std::promise<bool>>();
  *in_flight = promise->get_future();
  database.Submit(
      [promise, folder_id, generation, now_ms, batch = std::move(*files)](db::Connection& c) {
        promise->set_value(WriteBatch(c, folder_id, generation, batch, now_ms));
      });
  files->clear();
}

}  // namespace

int TagReaderCount(const ScanOptions& options) {
  if (options.tag_readers > 0) return options.tag_readers;
  return static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 4));
}

ScanReport ScanFolder(db::Database& database, platform::Env& env, const FolderRow& folder,
                      ScanControl& control, const std::atomic<bool>& cancelled,
                      const ScanOptions& options) {
  ScanReport report;
  const int64_t start_ms = options.now_ms();
  const int64_t folder_id = folder.id;
  const int64_t generation = CallDatabase<int64_t>(
      database, [folder_id](db::Connection& c) { return BeginScan(c, folder_id); });
  if (generation == 0) return report;
  std::vector<std::string> files;
  Walk(env, folder.path, &files, &report, &control, cancelled);
  // In the order of their names, the rows go in at the end of the paths'
  // index rather than all over it (half the cost of a row), and a folder's
  // files are read together.
  std::sort(files.begin(), files.end());
  std::map<std::string, KnownStamp> known;
  database.Submit([&known, folder_id](db::Connection& c) { known = KnownStamps(c, folder_id); });
  database.Drain();
  std::vector<ScannedFile> batch;
  std::future<bool> in_flight;
  const int readers = TagReaderCount(options);
  for (size_t first = 0; first < files.size();) {
    if (cancelled || control.stop) break;
    const size_t end = std::min(files.size(), first + static_cast<size_t>(options.batch_files));
    std::vector<ScannedFile> read =
        ExamineAll(env, files, first, end, known, generation, readers, control, cancelled, &report);
    for (ScannedFile& f : read) batch.push_back(std::move(f));
    first = end;
    // The batch is stored while the next one's tags are read.
    Store(database, folder_id, generation, &batch, options.now_ms(), &in_flight);
    if (options.on_progress) options.on_progress();
  }
  const bool whole = !(cancelled || control.stop);
  if (in_flight.valid()) in_flight.get();
  std::string error = report.errors.empty() ? "" : report.errors.front();
  if (report.errors.size() > 1) {
    error += " (and " + std::to_string(report.errors.size() - 1) + " more folders)";
  }
  if (whole) {
    report.moved = CallDatabase<int64_t>(database, [=](db::Connection& c) {
      EndScan(c);
      SetFolderError(c, folder_id, error);
      return FinishScan(c, folder_id, generation, start_ms);
    });
    report.finished = true;
  } else if (!cancelled) {
    // Stopped by the user: what was stored is searched along every order's
    // index. (A program closing leaves them to its next start.)
    CallDatabase<bool>(database, [](db::Connection& c) { return EndScan(c); });
  }
  if (options.on_progress) options.on_progress();
  return report;
}

ScanReport RefreshPaths(db::Database& database, platform::Env& env,
                        const std::vector<std::string>& paths, const ScanOptions& options) {
  ScanReport report;
  std::vector<FolderRow> folders;
  database.Submit([&folders](db::Connection& c) { folders = Folders(c); });
  database.Drain();
  auto folder_of = [&](const std::string& path) -> int64_t {
    for (const FolderRow& f : folders) {
      if (path.compare(0, f.path.size(), f.path) == 0) return f.id;
    }
    return 0;
  };
  const std::atomic<bool> never{false};
  for (const std::string& path : paths) {
    const int64_t folder_id = folder_of(path);
    if (folder_id == 0) continue;
    switch (env.TypeOf(path)) {
      case platform::Env::FileType::kMissing:
        database.Submit([path](db::Connection& c) { MarkMissingUnder(c, path); });
        break;
      case platform::Env::FileType::kRegular: {
        if (!IsAudioFileName(path)) break;
        bool skip = false;
        std::vector<ScannedFile> one;
        one.push_back(Examine(env, path, nullptr, 0, &skip, &report));
        // Seen by the folder's current generation, so the next whole scan
        // does not count it missing.
        database.Submit(
            [one = std::move(one), folder_id, now = options.now_ms()](db::Connection& c) {
              int64_t generation = 0;
              for (const FolderRow& f : Folders(c)) {
                if (f.id == folder_id) generation = f.generation;
              }
              WriteBatch(c, folder_id, generation, one, now);
            });
        break;
      }
      case platform::Env::FileType::kDirectory: {
        std::vector<std::string> files;
        Walk(env, path, &files, &report, nullptr, never);
        std::vector<ScannedFile> batch;
        for (const std::string& file : files) {
          bool skip = false;
          batch.push_back(Examine(env, file, nullptr, 0, &skip, &report));
        }
        database.Submit(
            [batch = std::move(batch), folder_id, now = options.now_ms()](db::Connection& c) {
              int64_t generation = 0;
              for (const FolderRow& f : Folders(c)) {
                if (f.id == folder_id) generation = f.generation;
              }
              WriteBatch(c, folder_id, generation, batch, now);
            });
        break;
      }
      case platform::Env::FileType::kOther:
        break;
    }
  }
  database.Drain();
  if (options.on_progress) options.on_progress();
  return report;
}

}  // namespace quillon::library
