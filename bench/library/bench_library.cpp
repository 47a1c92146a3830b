// The library on a generated collection of 100,000 tagged files (MP3 with
// ID3v2.3 in Latin-1 and UTF-16, ID3v2.4 in UTF-8, ID3v1 alone; FLAC and Ogg
// with Vorbis comments): the first scan against `find` over the same tree,
// search as the user types, and the memory the open library takes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../bench_report.h"
#include "db/database.h"
#include "engine/fixtures.h"
#include "library/library_fixtures.h"
#include "library/library_store.h"
#include "library/scanner.h"
#include "library/track_tags.h"

namespace {

using namespace quillon;
using Clock = std::chrono::steady_clock;

// CPU time of the whole process: on a shared, loaded machine it shows the
// work a step costs apart from the time spent waiting for a core.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

uint64_t state = 0x9E3779B97F4A7C15ULL;
uint64_t Next() {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

const char* kSyllables[] = {"ka",  "lo",  "mi",  "ran", "te",  "vo",  "zu",  "bel",
                            "dor", "fen", "gar", "hil", "jo",  "kis", "lum", "mor",
                            "nel", "pa",  "qui", "ros", "sa",  "tor", "ul",  "ven",
                            "wil", "xa",  "yor", "zen", "bri", "cla", "dru", "ely"};
const char* kGenres[] = {"House",      "Deep House",  "Techno",    "Minimal",
                         "Trance",     "Drum & Bass", "Dubstep",   "Disco",
                         "Funk",       "Soul",        "Hip-Hop",   "Electro",
                         "Ambient",    "Breaks",      "Garage",    "Progressive House",
                         "Tech House", "Acid",        "Downtempo", "Jungle"};
const char* kKeys[] = {"Am", "Em", "Bm", "F#m", "C#m", "G#m", "D#m", "Bbm", "Fm", "Cm", "Gm", "Dm",
                       "C",  "G",  "D",  "A",   "E",   "B",   "F#",  "Db",  "Ab", "Eb", "Bb", "F"};

std::string Word() {
  std::string w;
  const int n = 2 + static_cast<int>(Next() % 2);
  for (int i = 0; i < n; ++i) w += kSyllables[Next() % std::size(kSyllables)];
  w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
  return w;
}

std::string Words(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + Word();
  return out;
}

long RssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Every regular file under `root`, walked as find walks it (the type from
// the folder's entries, no stat).
void ListFiles(const std::string& root, std::vector<std::string>* out) {
  DIR* d = opendir(root.c_str());
  if (!d) return;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (e->d_type == DT_DIR) {
      ListFiles(root + "/" + name, out);
    } else if (e->d_type == DT_REG) {
      out->push_back(root + "/" + name);
    }
  }
  closedir(d);
}

// Runs `each` on every file on `threads` threads, taking files in turn.
template <typename F>
void OnThreads(const std::vector<std::string>& files, int threads, F each) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < files.size();) each(files[i]);
  };
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  for (std::thread& t : helpers) t.join();
}

// The least any scan that reads tags must do: walk the tree, and open every
// file and read its first 4 KB (where the tags of most files begin), on as
// many threads as the scan reads tags with. On warm caches find reads only
// the folders; this reads every file besides.
double FloorSeconds(const std::string& root, int threads) {
  auto t = Clock::now();
  std::vector<std::string> files;
  ListFiles(root, &files);
  std::atomic<int64_t> bytes{0};
  OnThreads(files, threads, [&bytes](const std::string& path) {
    char block[4096];
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t n = ::pread(fd, block, sizeof block, 0);
    if (n > 0) bytes += n;
    ::close(fd);
  });
  return bytes > 0 ? Seconds(t) : 0;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class Messages : public platform::MessageSink {
 public:
  void MsgBox(const std::string& text) override {
    std::fprintf(stderr, "message: %s\n", text.c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
  std::printf("library: %d generated files\n", files);
  testing::TempDir dir;
  // With QUILLON_BENCH_LIBRARY_HOME the collection and its quillon.db are
  // made there and kept, and the program stops after the first scan: the
  // page's benchmark (bench/library_page.mjs) runs the program on them.
  const char* keep = std::getenv("QUILLON_BENCH_LIBRARY_HOME");
  const std::string home = keep ? std::string(keep) : dir.path();
  const std::string root = home + "/music";

  // Templates: an Ogg Vorbis file from the encoder, tagged per file by TagLib.
  testing::Tone tone;
  tone.seconds = 0.05;
  const std::string ogg_template = dir.File("template.ogg");
  if (!testing::WriteTone(ogg_template, testing::AudioFormat::kOgg, tone)) return 1;
  const std::string ogg_bytes = testing::ReadBytes(ogg_template);
  std::vector<std::string> artists;
  for (int i = 0; i < 3000; ++i) artists.push_back(Words(1 + static_cast<int>(Next() % 2)));

  auto generated = Clock::now();
  for (int i = 0; i < files; ++i) {
    const std::string folder = root + "/" + std::to_string(i / 100);
    if (i % 100 == 0) std::filesystem::create_directories(folder);
    const std::string artist = artists[Next() % artists.size()];
    const std::string title = Words(1 + static_cast<int>(Next() % 3));
    const std::string album = Words(2);
    const std::string genre = kGenres[Next() % std::size(kGenres)];
    const std::string bpm = std::to_string(70 + Next() % 110);
    const std::string key = kKeys[Next() % std::size(kKeys)];
    const int kind = i % 20;
    std::string path = folder + "/" + std::to_string(i);
    if (kind <= 10) {
      const int version = kind <= 6 ? 3 : 4;
      const auto encoding = kind == 6   ? testing::TextEncoding::kUtf16Bom
                            : kind <= 5 ? testing::TextEncoding::kLatin1
                                        : testing::TextEncoding::kUtf8;
      // A few names with letters beyond ASCII, as real collections have.
      const std::string shown = kind == 6 ? artist + " \xC3\x89t\xC3\xA9" : artist;
      testing::WriteBytes(path + ".mp3", testing::Id3v2Tag(version, encoding,
                                                           {{"TPE1", shown},
                                                            {"TIT2", title},
                                                            {"TALB", album},
                                                            {"TCON", genre},
                                                            {"TBPM", bpm},
                                                            {"TKEY", key}}) +
                                             testing::Mp3Audio(2));
    } else if (kind <= 12) {
      testing::WriteBytes(
          path + ".mp3",
          testing::Mp3Audio(2) + testing::Id3v1Bytes(title, artist, album, "2001", "", 1, 13));
    } else if (kind <= 16) {
      testing::WriteBytes(path + ".flac",
                          testing::FlacStub({"ARTIST=" + artist, "TITLE=" + title, "ALBUM=" + album,
                                             "GENRE=" + genre, "BPM=" + bpm, "INITIALKEY=" + key},
                                            200));
    } else {
      testing::WriteBytes(path + ".ogg", ogg_bytes);
      testing::SetTags(path + ".ogg", {{"ARTIST", artist},
                                       {"TITLE", title},
                                       {"ALBUM", album},
                                       {"GENRE", genre},
                                       {"BPM", bpm},
                                       {"INITIALKEY", key}});
    }
  }
  bench::Figure("generating the collection", Seconds(generated), "s");

  // find over the same tree, its pages cached as the scan will find them.
  const std::string find = "find '" + root + "' -type f > /dev/null";
  if (std::system(find.c_str()) != 0) return 1;
  std::vector<double> find_s;
  for (int i = 0; i < 3; ++i) {
    auto t = Clock::now();
    if (std::system(find.c_str()) != 0) return 1;
    find_s.push_back(Seconds(t));
  }
  const double find_best = *std::min_element(find_s.begin(), find_s.end());
  bench::Figure("find over the tree (best of 3)", find_best, "s");

  library::ScanOptions options;
  const int readers = library::TagReaderCount(options);
  std::vector<double> floor_s;
  for (int i = 0; i < 3; ++i) floor_s.push_back(FloorSeconds(root, readers));
  const double floor_best = *std::min_element(floor_s.begin(), floor_s.end());
  bench::Figure("threads reading tags", readers, "");
  bench::Figure("floor: walk, open and read 4 KB of each file (best of 3)", floor_best, "s");
  bench::Figure("floor time / find time", floor_best / find_best, "x");

  // The tags alone, read as the scan reads them but not stored: what the
  // scan costs beyond them is the database's.
  {
    std::vector<std::string> files;
    ListFiles(root, &files);
    auto t = Clock::now();
    const double cpu = CpuSeconds();
    OnThreads(files, readers, [](const std::string& path) {
      library::TrackTags tags;
      std::string error;
      platform::FileStamp stamp;
      auto file = platform::Env::Default().OpenFile(path, platform::Env::OpenMode::kRead, &error);
      if (file && file->Stamp(&stamp, &error)) {
        library::ReadTrackTags(std::move(file), path, &tags, &error);
      }
    });
    const double s = Seconds(t);
    bench::Figure("tag reads alone (not stored)", s, "s");
    bench::Figure("tag reads alone, CPU time of all threads", CpuSeconds() - cpu, "s");
    bench::Figure("tag reads alone time / find time", s / find_best, "x");
  }

  boost::asio::io_context io;
  Messages messages;
  const long rss_before_kb = RssKb();
  auto database = std::make_unique<db::Database>(home, io, messages, platform::Env::Default());
  const int64_t folder_id = library::CallDatabase<int64_t>(*database, [&](db::Connection& c) {
    bool inside = false;
    return library::AddFolder(c, root, 1, &inside);
  });
  library::FolderRow folder{folder_id, root, false, 0};
  library::ScanControl control;
  std::atomic<bool> never{false};
  int64_t now = 1;
  options.now_ms = [&now] { return ++now; };
  auto database_cpu = [&database] {
    return library::CallDatabase<double>(*database,
                                         [](db::Connection&) { return ThreadCpuSeconds(); });
  };
  const double scan_database_cpu = database_cpu();
  auto scanned = Clock::now();
  const double scan_cpu = CpuSeconds();
  library::ScanReport report =
      library::ScanFolder(*database, platform::Env::Default(), folder, control, never, options);
  const double scan_s = Seconds(scanned);
  bench::Figure("first scan, CPU time of all threads", CpuSeconds() - scan_cpu, "s");
  bench::Figure("first scan, CPU time of the database thread", database_cpu() - scan_database_cpu,
                "s");
  const int64_t tracks = library::CallDatabase<int64_t>(
      *database, [](db::Connection& c) { return library::TrackCount(c); });
  bench::Figure("tracks stored", static_cast<double>(tracks), "");
  bench::Figure("files whose tags could not be read", static_cast<double>(report.problems), "");
  bench::Figure("first scan", scan_s, "s");
  bench::Figure("first scan rate", files / scan_s, "files/s");
  bench::Target("first scan time / find time", scan_s / find_best, "x", scan_s / find_best <= 5,
                "<= 5");
  bench::Figure("first scan time / floor time", scan_s / floor_best, "x");
  if (keep) return 0;
  auto rescanned = Clock::now();
  library::ScanFolder(*database, platform::Env::Default(), folder, control, never, options);
  bench::Figure("second scan (nothing changed)", Seconds(rescanned), "s");

  // Search as you type: every prefix of names in the collection, plain and
  // with the DJ filters, each keystroke a count and the first page of 50.
  std::vector<std::string> typed;
  for (int i = 0; i < 60; ++i) typed.push_back(artists[Next() % artists.size()]);
  for (int i = 0; i < 20; ++i) typed.push_back(Word() + " " + Word());
  std::vector<double> keystroke_ms, keystroke_cpu_ms;
  const char* prefixes[] = {"", "bpm:120-126 ", "key:8A ", "genre:house "};
  const char* sorts[] = {"artist", "-bpm", "title"};
  int n = 0;
  for (const std::string& text : typed) {
    const std::string prefix = prefixes[n % std::size(prefixes)];
    const std::string sort = sorts[n % std::size(sorts)];
    ++n;
    for (size_t len = 1; len <= text.size(); ++len) {
      library::Query q = library::ParseQuery(prefix + text.substr(0, len));
      q.sort = sort;
      auto t = Clock::now();
      const double cpu = CpuSeconds();
      library::SearchResult r = library::CallDatabase<library::SearchResult>(
          *database, [&](db::Connection& c) { return library::Search(c, q, 0, 0, 50); });
      keystroke_ms.push_back(Seconds(t) * 1000);
      keystroke_cpu_ms.push_back((CpuSeconds() - cpu) * 1000);
    }
  }
  bench::Figure("keystrokes timed", static_cast<double>(keystroke_ms.size()), "");
  bench::Figure("search per keystroke, median", Percentile(keystroke_ms, 0.5), "ms");
  const double p99 = Percentile(keystroke_ms, 0.99);
  bench::Target("search per keystroke, p99 (100,000 tracks)", p99, "ms", p99 <= 20, "<= 20 ms");
  bench::Figure("search per keystroke, worst", Percentile(keystroke_ms, 1.0), "ms");
  bench::Figure("search per keystroke, CPU time, p99", Percentile(keystroke_cpu_ms, 0.99), "ms");

  const long rss_after_kb = RssKb();
  const double open_mb = static_cast<double>(rss_after_kb - rss_before_kb) / 1024.0;
  bench::Target("memory of the open library (resident, after scan and search)", open_mb, "MB",
                open_mb <= 150, "<= 150 MB");
  database.reset();
  return bench::all_met ? 0 : 1;
}
