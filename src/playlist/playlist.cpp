#include "playlist/playlist.h"

#include <algorithm>

namespace quillon::playlist {

void Playlist::Changed(bool entries_changed) {
  if (entries_changed) ++revision_;
  if (on_change_) on_change_(entries_changed);
}

void Playlist::Append(std::string path, std::string label) {
  path_set_.insert(path);
  paths_.push_back(std::move(path));
  labels_.push_back(std::move(label));
  played_.resize(paths_.size(), false);
  current_ = Count() - 1;
  selected_.assign(1, current_);
  Changed(true);
}

void Playlist::RemoveAt(int position) {
  if (position < 0 || position >= Count()) return;
  path_set_.erase(paths_[position]);
  paths_.erase(paths_.begin() + position);
  labels_.erase(labels_.begin() + position);
  // As a list box does: the focus leaves a removed entry, later ones move up.
  if (current_ == position) {
    current_ = -1;
  } else if (current_ > position) {
    --current_;
  }
  std::vector<int> kept;
  for (int p : selected_) {
    if (p != position) kept.push_back(p > position ? p - 1 : p);
  }
  selected_ = std::move(kept);
  ClearPlayed(Count(), Count() + 1);
  Changed(true);
}

void Playlist::Clear() {
  ClearPlayed(0, Count());
  paths_.clear();
  labels_.clear();
  path_set_.clear();
  current_ = -1;
  selected_.clear();
  Changed(true);
}

void Playlist::ClearPlayed(int from, int to) {
  for (int p = from; p < std::min(to, PlayedSize()); ++p) played_[p] = false;
}

void Playlist::SetCurrent(int position) {
  if (position < -1 || position >= Count()) return;
  current_ = position;
  selected_.clear();
  if (position >= 0) selected_.push_back(position);
  Changed(false);
}

bool Playlist::SetSelection(std::vector<int> selected, int current) {
  if (current < -1 || current >= Count()) return false;
  for (int p : selected) {
    if (p < 0 || p >= Count()) return false;
  }
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  selected_ = std::move(selected);
  current_ = current;
  Changed(false);
  return true;
}

bool Playlist::Played(int position) const {
  return position >= 0 && position < PlayedSize() && played_[position];
}

void Playlist::SetPlayed(int position, bool played) {
  if (position < 0 || position >= kMaxEntries) return;
  if (position >= PlayedSize()) played_.resize(position + 1, false);
  played_[position] = played;
  Changed(false);
}

void Playlist::ResetPlayedFlags() {
  played_.assign(paths_.size(), false);
  Changed(false);
}

void Playlist::SetRepeat(bool repeat) {
  repeat_ = repeat;
  Changed(false);
}

void Playlist::SetRandom(bool random) {
  random_ = random;
  Changed(false);
}

}  // namespace quillon::playlist
