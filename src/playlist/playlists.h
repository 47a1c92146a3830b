// UI thread only. The two play lists (index 0 = playlist A, fed to Deck 1,
// shown in obj1; index 1 = playlist B, Deck 2, obj2), the one way entries
// enter them (ADDFiletoObjX), their list files and their persistence in
// PL1.dat and PL2.dat. Failures are shown through the MessageSink.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui_services.h"
#include "playlist/playlist.h"
#include "playlist/prepared_entry.h"

namespace quillon::playlist {

enum class AddResult {
  kAdded,
  kDuplicate,  // the path is there already: nothing changes, nothing is shown
  kFull,       // kMaxEntries reached: nothing changes
  kFailed,     // the file's tag could not be read: its error was shown
};

// Shows `text` in a message box. File names on this platform are bytes: any
// that are not UTF-8 show as U+FFFD, so that the page can always be sent it.
void ShowMessage(platform::MessageSink& messages, const std::string& text);

class Playlists {
 public:
  using ChangeHook = std::function<void(int index, bool entries_changed)>;

  explicit Playlists(platform::MessageSink& messages);
  Playlists(const Playlists&) = delete;
  Playlists& operator=(const Playlists&) = delete;

  Playlist& operator[](int index) { return lists_.at(index); }
  const Playlist& operator[](int index) const { return lists_.at(index); }
  // "A" or "B".
  static const char* Letter(int index) { return index == 0 ? "A" : "B"; }

  // Adds `path` at the end of play list `index` unless it is there already
  // (exact text); the label comes from the file's tag. The new entry becomes
  // current. A full play list shows a message and takes nothing.
  void ADDFiletoObjX(int index, const std::string& path);
  // The same in steps, for callers that add many: no message for kFull (the
  // caller says it once). AddPrepared takes an entry made beforehand.
  AddResult AddOne(int index, const std::string& path);
  AddResult AddPrepared(int index, const PreparedEntry& entry);
  void ShowFull(int index);
  // ADDFiletoObjX for each path in order; a full play list is said once and
  // ends the run.
  void AddPaths(int index, const std::vector<std::string>& paths);

  // Both play lists' played flags cleared and sized to their counts; an
  // empty play list's flags are left as they are.
  void ResetPlayed();

  // Adds every line of the list file that names an existing file, in order
  // (the last one added is then current). Returns false with `error` when the
  // file cannot be read; stops, with a message, when the play list is full.
  bool AddListFile(int index, const std::string& list_path, std::string* error);
  // Writes play list `index` as a list file, crash-safe (temporary file and
  // rename). Returns false with `error` on failure.
  bool WriteListFile(int index, const std::string& path, std::string* error) const;

  // Start-up: fills playlist A from `data_dir`/PL1.dat and B from PL2.dat,
  // each when it exists, and makes each one's first entry current. A file
  // that cannot be read is shown as a message and the other one is still
  // read. Returns false when either failed.
  bool RestorePlaylists(const std::filesystem::path& data_dir);
  // Shutdown: writes PL1.dat and PL2.dat, crash-safe. A file that was not
  // read in this run (its read failed, or start-up never got to it) is left as
  // it is while its play list is empty, so a failed start never costs the
  // user's play lists. Failures are shown; returns false when either failed.
  bool StorePlaylists(const std::filesystem::path& data_dir);
  static std::filesystem::path ListFilePath(const std::filesystem::path& data_dir, int index);

  // Called for every change of either play list.
  void SetChangeHook(ChangeHook hook) { on_change_ = std::move(hook); }

 private:
  platform::MessageSink& messages_;
  std::array<Playlist, 2> lists_;
  std::array<bool, 2> restored_{false, false};
  ChangeHook on_change_;
};

}  // namespace quillon::playlist
