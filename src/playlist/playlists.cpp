#include "playlist/playlists.h"

#include <algorithm>
#include <unordered_map>

#include "media/text_encoding.h"
#include "platform/log.h"
#include "playlist/list_file.h"

namespace quillon::playlist {
namespace fs = std::filesystem;

void ShowMessage(platform::MessageSink& messages, const std::string& text) {
  messages.MsgBox(media::ValidUtf8(text));
}

bool SavedRevisions::WriteIfNewer(int index, uint64_t revision,
                                  const std::function<bool()>& write) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<uint64_t>& saved = saved_.at(index);
  if (saved && *saved > revision) return true;
  if (!write()) return false;
  saved = revision;
  return true;
}

void SavedRevisions::MarkSaved(int index, uint64_t revision) {
  std::lock_guard<std::mutex> lock(mutex_);
  saved_.at(index) = revision;
}

bool SavedRevisions::Holds(int index, uint64_t revision) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return saved_.at(index) == revision;
}

bool ListFileSave::Write(std::string* error) const {
  return saved->WriteIfNewer(index, revision,
                             [&] { return env->WriteFileAtomically(path, text, error); });
}

Playlists::Playlists(platform::MessageSink& messages, platform::Env& env)
    : messages_(messages), env_(env) {
  for (int i = 0; i < 2; ++i) {
    lists_[i].SetChangeHook([this, i](bool entries_changed) {
      for (const ChangeHook& hook : on_change_) hook(i, entries_changed);
    });
  }
}

void Playlists::ADDFiletoObjX(int index, const std::string& path) {
  if (AddOne(index, path) == AddResult::kFull) ShowFull(index);
}

namespace {

// One file, one spelling: "//m/a.mp3" and "/m/./a.mp3" are "/m/a.mp3", for the
// duplicate rule and in the list file.
std::string StoredPath(const std::string& path) {
  return path.empty() ? path : LexicalPath(path);
}

}  // namespace

AddResult Playlists::AddOne(int index, const std::string& given) {
  Playlist& list = lists_.at(index);
  const std::string path = StoredPath(given);
  // The duplicate test comes first: a file already listed is not read again.
  if (list.Contains(path)) return AddResult::kDuplicate;
  if (list.Full()) return AddResult::kFull;
  return AddPrepared(index, PrepareEntry(path, env_));
}

AddResult Playlists::AddPrepared(int index, const PreparedEntry& entry) {
  Playlist& list = lists_.at(index);
  std::string path = StoredPath(entry.path);
  if (list.Contains(path)) return AddResult::kDuplicate;
  if (list.Full()) return AddResult::kFull;
  if (!entry.error.empty()) {
    ShowMessage(messages_, entry.error);
    return AddResult::kFailed;
  }
  if (waiting_paths_[index].erase(path) > 0) {
    std::vector<Waiting>& waiting = waiting_[index];
    waiting.erase(std::find_if(waiting.begin(), waiting.end(),
                               [&](const Waiting& w) { return w.path == path; }));
  }
  list.Append(std::move(path), entry.label);
  return AddResult::kAdded;
}

void Playlists::ShowFull(int index) {
  ShowMessage(messages_, std::string("Play list ") + Letter(index) + " is full: it holds at most " +
                             std::to_string(kMaxEntries) + " entries.");
}

void Playlists::ResetPlayed() {
  for (Playlist& list : lists_) {
    if (list.Count() > 0) list.ResetPlayedFlags();
  }
}

void Playlists::AddPaths(int index, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (AddOne(index, path) == AddResult::kFull) {
      ShowFull(index);
      return;
    }
  }
}

bool Playlists::AddListFile(int index, const std::string& list_path, std::string* error) {
  std::vector<std::string> paths;
  if (!ReadListFileEntries(list_path, &paths, error, env_)) return false;
  AddPaths(index, paths);
  return true;
}

bool Playlists::WriteListFile(int index, const std::string& path, std::string* error) const {
  return env_.WriteFileAtomically(path, FormatListFile(lists_.at(index).Paths()), error);
}

fs::path Playlists::ListFilePath(const fs::path& data_dir, int index) {
  return data_dir / (index == 0 ? "PL1.dat" : "PL2.dat");
}

namespace {

// How many batches of restored entries reach the UI thread: few enough
// pushes of a growing list, and each one short.
constexpr size_t kRestoreBatch = 2000;
// Set-aside paths kept in memory from one list file at most; a file of junk
// full paths past this is not kept whole (what is dropped is logged).
constexpr size_t kMaxSetAsideBytes = 64u << 20;

}  // namespace

bool Playlists::ReadRestoreItems(const fs::path& file, platform::Env& env,
                                 const std::atomic<bool>* cancelled,
                                 const std::function<void(std::vector<RestoreItem>)>& emit,
                                 std::string* error) {
  std::error_code ec;
  const fs::path list_dir = fs::absolute(file, ec).parent_path();
  std::unordered_set<std::string> seen;
  std::vector<RestoreItem> batch;
  int shown = 0;
  size_t aside_bytes = 0, dropped = 0, long_lines = 0;
  const bool read = ForEachListLine(
      file.string(), env,
      [&](std::string_view line) {
        if (cancelled && *cancelled) return false;
        std::optional<std::string> path = ListLineToPath(line, list_dir, env);
        bool aside = false;
        if (!path) {
          // Only what is not there at all waits: a drive not plugged in.
          path = FullPathOfLine(line);
          if (!path || env.TypeOf(*path) != platform::Env::FileType::kMissing) return true;
          aside = true;
        }
        if (!seen.insert(*path).second) return true;
        if (!aside && shown >= kMaxEntries) aside = true;
        if (aside) {
          if (aside_bytes + path->size() > kMaxSetAsideBytes) {
            ++dropped;
            return true;
          }
          aside_bytes += path->size();
          batch.push_back(RestoreItem{PreparedEntry{std::move(*path), "", ""}, true});
        } else {
          ++shown;
          batch.push_back(RestoreItem{PrepareEntry(*path, env), false});
        }
        if (batch.size() >= kRestoreBatch) {
          emit(std::move(batch));
          batch.clear();
        }
        return true;
      },
      &long_lines, error);
  if (!batch.empty()) emit(std::move(batch));
  if (long_lines > 0 || dropped > 0) {
    platform::LogWarning(file.string() + ": " + std::to_string(long_lines) +
                         " lines longer than " + std::to_string(kMaxListLineBytes) +
                         " bytes skipped, " + std::to_string(dropped) +
                         " missing entries past what is kept aside dropped");
  }
  return read;
}

bool Playlists::OpenForRestore(int index, const fs::path& file) {
  // Opening is what the start-up step waits for: a file that cannot be
  // opened ends start-up; reading it may take long and does not.
  if (env_.TypeOf(file) == platform::Env::FileType::kMissing) {
    restored_[index] = true;
    saved_->MarkSaved(index, lists_[index].Revision());
    return false;
  }
  std::string error;
  if (!env_.OpenFile(file, platform::Env::OpenMode::kRead, &error)) {
    ShowMessage(messages_, error);
    return false;
  }
  restoring_[index] = true;
  restore_after_[index].clear();
  return true;
}

void Playlists::ApplyRestoreItems(int index, const std::vector<RestoreItem>& items) {
  for (const RestoreItem& item : items) {
    if (item.set_aside) {
      KeepAside(index, item.entry.path);
      continue;
    }
    switch (AddPrepared(index, item.entry)) {
      case AddResult::kAdded:
        restore_after_[index] = lists_[index].Path(lists_[index].Count() - 1);
        break;
      case AddResult::kDuplicate:
        break;
      case AddResult::kFull:    // entries added while the file was read
      case AddResult::kFailed:  // its tag cannot be read now (shown)
        KeepAside(index, LexicalPath(item.entry.path));
        break;
    }
  }
}

void Playlists::KeepAside(int index, std::string path) {
  if (lists_[index].Contains(path) || !waiting_paths_[index].insert(path).second) return;
  waiting_[index].push_back(Waiting{std::move(path), restore_after_[index]});
}

void Playlists::FinishRestore(int index) {
  restoring_[index] = false;
  restored_[index] = true;
  if (lists_[index].Count() > 0) lists_[index].SetCurrent(0);
  // What the file holds now, as far as the entries go (lines naming nothing
  // are dropped at the next write).
  saved_->MarkSaved(index, lists_[index].Revision());
}

void Playlists::ShowSetAside() {
  std::string counts;
  for (int i = 0; i < 2; ++i) {
    const size_t n = waiting_[i].size();
    if (n == 0) continue;
    if (!counts.empty()) counts += " and ";
    counts += std::to_string(n) + (n == 1 ? " entry" : " entries") + " of play list " + Letter(i);
  }
  if (counts.empty()) return;
  ShowMessage(messages_, "Set aside: " + counts +
                             " (files not found, or more than a list holds: " +
                             std::to_string(kMaxEntries) +
                             "). They stay in the list files and come back when they can.");
}

bool Playlists::RestorePlaylists(const fs::path& data_dir, platform::Background* background) {
  bool ok = true;
  std::vector<int> to_read;
  for (int i = 0; i < 2; ++i) {
    fs::path file = ListFilePath(data_dir, i);
    if (OpenForRestore(i, file)) {
      to_read.push_back(i);
    } else if (!restored_[i]) {
      ok = false;
    }
  }
  if (to_read.empty()) return ok;
  if (!background) {
    for (int i : to_read) {
      std::string error;
      if (!ReadRestoreItems(ListFilePath(data_dir, i), env_, nullptr,
                            [&](std::vector<RestoreItem> items) { ApplyRestoreItems(i, items); },
                            &error)) {
        ShowMessage(messages_, error);
        ok = false;
      }
      FinishRestore(i);
    }
    ShowSetAside();
    return ok;
  }
  background->Start(
      platform::Lane::kInteractive, life_,
      // Worker thread: reads files only; what it makes goes back through `post`.
      [this, alive = life_.watch(), data_dir, to_read, &env = env_](
          const platform::Background::Post& post, const std::atomic<bool>& cancelled) {
        for (int i : to_read) {
          std::string error;
          const bool read = ReadRestoreItems(
              ListFilePath(data_dir, i), env, &cancelled, [&](std::vector<RestoreItem> items) {
                post([this, alive, i, items = std::move(items)] {
                  if (alive.alive()) ApplyRestoreItems(i, items);
                });
              },
              &error);
          if (cancelled) return;
          post([this, alive, i, read, error] {
            if (!alive.alive()) return;
            if (!read) ShowMessage(messages_, error);
            FinishRestore(i);
          });
        }
      },
      [this, alive = life_.watch()] {
        if (alive.alive()) ShowSetAside();
      });
  return ok;
}

void Playlists::ClearList(int index) {
  waiting_[index].clear();
  waiting_paths_[index].clear();
  lists_.at(index).Clear();
}

std::vector<std::string> Playlists::SetAside(int index) const {
  std::vector<std::string> paths;
  for (const Waiting& w : waiting_.at(index)) paths.push_back(w.path);
  return paths;
}

std::vector<std::string> Playlists::StoredPaths(int index) const {
  const std::vector<Waiting>& waiting = waiting_.at(index);
  const std::vector<std::string>& shown = lists_.at(index).Paths();
  if (waiting.empty()) return shown;
  std::unordered_map<std::string_view, std::vector<size_t>> after;
  for (size_t w = 0; w < waiting.size(); ++w) after[waiting[w].after].push_back(w);
  std::vector<bool> placed(waiting.size(), false);
  std::vector<std::string> out;
  out.reserve(shown.size() + waiting.size());
  const auto place = [&](std::string_view anchor) {
    auto it = after.find(anchor);
    if (it == after.end()) return;
    for (size_t w : it->second) {
      out.push_back(waiting[w].path);
      placed[w] = true;
    }
    after.erase(it);
  };
  place("");
  for (const std::string& path : shown) {
    out.push_back(path);
    place(path);
  }
  for (size_t w = 0; w < waiting.size(); ++w) {
    if (!placed[w]) out.push_back(waiting[w].path);
  }
  return out;
}

std::vector<ListFileSave> Playlists::PendingSaves(const fs::path& data_dir,
                                                  bool changed_only) const {
  std::vector<ListFileSave> saves;
  for (int i = 0; i < 2; ++i) {
    const Playlist& list = lists_[i];
    if (restoring_[i] || (!restored_[i] && list.Count() == 0)) continue;
    if (changed_only && saved_->Holds(i, list.Revision())) continue;
    saves.push_back(ListFileSave{i, list.Revision(), ListFilePath(data_dir, i),
                                 FormatListFile(StoredPaths(i)), saved_, &env_});
  }
  return saves;
}

bool Playlists::StorePlaylists(const fs::path& data_dir) {
  bool ok = true;
  for (const ListFileSave& save : PendingSaves(data_dir, false)) {
    std::string error;
    if (!save.Write(&error)) {
      ShowMessage(messages_, error);
      ok = false;
    }
  }
  return ok;
}

}  // namespace quillon::playlist
