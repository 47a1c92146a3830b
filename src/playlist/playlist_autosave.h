// UI thread only. Keeps PL1.dat and PL2.dat close behind the play lists, so
// that a crash, a kill or a power cut loses at most the last seconds of
// edits: kDelayMs after the entries of either play list last changed (every
// change restarts the wait, so a burst of adds is one write), but never later
// than kMaxDelayMs after the first change not yet saved (steady editing is
// saved as it goes), the list files that no longer match are written on the
// worker, crash-safe. A write never
// replaces a file holding later entries (see SavedRevisions). A failure is
// shown once, until a write succeeds again, and always logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/background.h"
#include "platform/life_token.h"
#include "platform/scheduler.h"
#include "platform/ui_services.h"
#include "playlist/playlists.h"

namespace quillon::playlist {

class PlaylistAutosave {
 public:
  static constexpr int kDelayMs = 1000;
  static constexpr int kMaxDelayMs = 2000;

  PlaylistAutosave(Playlists& playlists, platform::Scheduler& scheduler,
                   platform::Background& background, platform::MessageSink& messages,
                   std::filesystem::path data_dir);
  PlaylistAutosave(const PlaylistAutosave&) = delete;
  PlaylistAutosave& operator=(const PlaylistAutosave&) = delete;

  // Start-up: Playlists::RestorePlaylists from the data folder, the files
  // read on the worker (see there). Under the manual clock they are read at
  // once: nothing there waits for real time, and the first look at the state
  // finds the lists as restored.
  bool Restore() {
    return playlists_.RestorePlaylists(data_dir_, scheduler_.manual() ? nullptr : &background_);
  }

  // Shutdown: no write is started any more (StorePlaylists writes the last
  // state; a write already on the worker cannot undo it).
  void Stop();

 private:
  void Save();
  void EntriesChanged();

  Playlists& playlists_;
  platform::Background& background_;
  platform::MessageSink& messages_;
  std::filesystem::path data_dir_;
  platform::Scheduler& scheduler_;
  platform::Timer timer_;
  // When the first change not yet handed to a write was made.
  std::optional<int64_t> first_change_ms_;
  bool stopped_ = false;
  bool failure_shown_ = false;
  // Ends with the object, or at Stop: the change hook and a write's answer
  // do nothing after either.
  platform::LifeToken life_;
};

}  // namespace quillon::playlist
