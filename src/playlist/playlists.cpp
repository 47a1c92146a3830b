#include "playlist/playlists.h"

#include "media/text_encoding.h"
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

bool Playlists::RestorePlaylists(const fs::path& data_dir) {
  bool ok = true;
  for (int i = 0; i < 2; ++i) {
    fs::path file = ListFilePath(data_dir, i);
    std::string contents, error;
    switch (env_.ReadFile(file, &contents, &error)) {
      case platform::Env::ReadResult::kMissing:
        break;
      case platform::Env::ReadResult::kFailed:
        ShowMessage(messages_, error);
        ok = false;
        continue;
      case platform::Env::ReadResult::kRead:
        AddPaths(i, ListFileEntries(contents, file.string(), env_));
        if (lists_[i].Count() > 0) lists_[i].SetCurrent(0);
        break;
    }
    restored_[i] = true;
    // What the file holds now, as far as the entries go (lines naming no
    // file are dropped at the next write).
    saved_->MarkSaved(i, lists_[i].Revision());
  }
  return ok;
}

std::vector<ListFileSave> Playlists::PendingSaves(const fs::path& data_dir,
                                                  bool changed_only) const {
  std::vector<ListFileSave> saves;
  for (int i = 0; i < 2; ++i) {
    const Playlist& list = lists_[i];
    if (!restored_[i] && list.Count() == 0) continue;
    if (changed_only && saved_->Holds(i, list.Revision())) continue;
    saves.push_back(ListFileSave{i, list.Revision(), ListFilePath(data_dir, i),
                                 FormatListFile(list.Paths()), saved_, &env_});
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
