#include "playlist/playlists.h"

#include <system_error>

#include "media/text_encoding.h"
#include "platform/atomic_file.h"
#include "playlist/list_file.h"

namespace quillon::playlist {
namespace fs = std::filesystem;

void ShowMessage(platform::MessageSink& messages, const std::string& text) {
  messages.MsgBox(media::ValidUtf8(text));
}

Playlists::Playlists(platform::MessageSink& messages) : messages_(messages) {
  for (int i = 0; i < 2; ++i) {
    lists_[i].SetChangeHook([this, i](bool entries_changed) {
      if (on_change_) on_change_(i, entries_changed);
    });
  }
}

void Playlists::ADDFiletoObjX(int index, const std::string& path) {
  if (AddOne(index, path) == AddResult::kFull) ShowFull(index);
}

AddResult Playlists::AddOne(int index, const std::string& path) {
  Playlist& list = lists_.at(index);
  // The duplicate test comes first: a file already listed is not read again.
  if (list.Contains(path)) return AddResult::kDuplicate;
  if (list.Full()) return AddResult::kFull;
  return AddPrepared(index, PrepareEntry(path));
}

AddResult Playlists::AddPrepared(int index, const PreparedEntry& entry) {
  Playlist& list = lists_.at(index);
  if (list.Contains(entry.path)) return AddResult::kDuplicate;
  if (list.Full()) return AddResult::kFull;
  if (!entry.error.empty()) {
    ShowMessage(messages_, entry.error);
    return AddResult::kFailed;
  }
  list.Append(entry.path, entry.label);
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
  if (!ReadListFileEntries(list_path, &paths, error)) return false;
  AddPaths(index, paths);
  return true;
}

bool Playlists::WriteListFile(int index, const std::string& path, std::string* error) const {
  return platform::WriteFileAtomically(path, FormatListFile(lists_.at(index).Paths()), error);
}

fs::path Playlists::ListFilePath(const fs::path& data_dir, int index) {
  return data_dir / (index == 0 ? "PL1.dat" : "PL2.dat");
}

bool Playlists::RestorePlaylists(const fs::path& data_dir) {
  bool ok = true;
  for (int i = 0; i < 2; ++i) {
    fs::path file = ListFilePath(data_dir, i);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) {
      restored_[i] = true;
      continue;
    }
    std::string error;
    if (!AddListFile(i, file.string(), &error)) {
      ShowMessage(messages_, error);
      ok = false;
      continue;
    }
    restored_[i] = true;
    if (lists_[i].Count() > 0) lists_[i].SetCurrent(0);
  }
  return ok;
}

bool Playlists::StorePlaylists(const fs::path& data_dir) {
  bool ok = true;
  for (int i = 0; i < 2; ++i) {
    if (!restored_[i] && lists_[i].Count() == 0) continue;
    std::string error;
    if (!WriteListFile(i, ListFilePath(data_dir, i).string(), &error)) {
      ShowMessage(messages_, error);
      ok = false;
    }
  }
  return ok;
}

}  // namespace quillon::playlist
