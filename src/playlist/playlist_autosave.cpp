#include "playlist/playlist_autosave.h"

#include <algorithm>

#include "platform/log.h"

namespace quillon::playlist {

PlaylistAutosave::PlaylistAutosave(Playlists& playlists, platform::Scheduler& scheduler,
                                   platform::Background& background,
                                   platform::MessageSink& messages, std::filesystem::path data_dir)
    : playlists_(playlists),
      background_(background),
      messages_(messages),
      data_dir_(std::move(data_dir)),
      scheduler_(scheduler),
      timer_(
          scheduler, [this] { Save(); }, kDelayMs) {
  playlists_.AddChangeHook([this, alive = life_.watch()](int, bool entries_changed) {
    if (alive.alive() && entries_changed && !stopped_) EntriesChanged();
  });
}

void PlaylistAutosave::EntriesChanged() {
  const int64_t now = scheduler_.NowMs();
  if (!first_change_ms_) first_change_ms_ = now;
  const int64_t left = kMaxDelayMs - (now - *first_change_ms_);
  // (Re)starts the wait, cut short so that the first change is saved in time.
  timer_.SetInterval(static_cast<int>(std::clamp<int64_t>(left, 1, kDelayMs)));
  timer_.SetEnabled(true);
}

void PlaylistAutosave::Stop() {
  stopped_ = true;
  life_.End();
  timer_.SetEnabled(false);
}

void PlaylistAutosave::Save() {
  timer_.SetEnabled(false);
  first_change_ms_.reset();
  std::vector<ListFileSave> saves = playlists_.PendingSaves(data_dir_, true);
  if (saves.empty()) return;
  auto write = [this, alive = life_.watch(), saves = std::move(saves)](
                   const platform::Background::Post& post, const std::atomic<bool>&) {
    std::string failure;
    for (const ListFileSave& save : saves) {
      std::string error;
      if (!save.Write(&error) && failure.empty()) failure = error;
    }
    post([this, alive, failure] {
      if (!alive.alive()) return;
      if (failure.empty()) {
        failure_shown_ = false;
        return;
      }
      platform::LogError("play list not saved: " + failure);
      if (!failure_shown_) ShowMessage(messages_, failure);
      failure_shown_ = true;
    });
  };
  background_.Start(platform::Lane::kInteractive, life_, std::move(write));
}

}  // namespace quillon::playlist
