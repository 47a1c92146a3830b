// UI thread only. One play list: entries (a full path and a label at the same
// position), the current entry, the selection, the played flags and the
// repeat and random flags. Every change is announced to the owner's change
// hook, which marks the state tree.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace quillon::playlist {

// Positions are 16-bit signed numbers in the system's rules: a play list holds
// at most this many entries, and adding past it is refused.
inline constexpr int kMaxEntries = 32767;

class Playlist {
 public:
  // `entries_changed` is true when entries were added or removed.
  using ChangeHook = std::function<void(bool entries_changed)>;

  Playlist() = default;
  Playlist(const Playlist&) = delete;
  Playlist& operator=(const Playlist&) = delete;

  int Count() const { return static_cast<int>(paths_.size()); }
  bool Full() const { return Count() >= kMaxEntries; }
  const std::string& Path(int position) const { return paths_.at(position); }
  const std::string& Label(int position) const { return labels_.at(position); }
  const std::vector<std::string>& Paths() const { return paths_; }
  const std::vector<std::string>& Labels() const { return labels_; }
  // Exact text, letter case included.
  bool Contains(const std::string& path) const { return path_set_.count(path) > 0; }

  // Appends an entry; it becomes the current entry and the played flags are
  // resized to the new count (kept flags stay, the new one is false). The
  // caller has made sure that the path is not there yet and the list is not
  // full.
  void Append(std::string path, std::string label);
  // Removes one entry. The played flags stay where they are (they belong to
  // positions, not entries), except the flag of the position the removal
  // frees (the last one), which is cleared: an entry added later starts
  // unplayed.
  void RemoveAt(int position);
  // Removes every entry and clears the flags of the positions it frees.
  void Clear();

  // The current entry: -1 for none.
  int Current() const { return current_; }
  // Makes `position` (-1..Count()-1) the current entry and selects it alone,
  // as moving the focus in a list does.
  void SetCurrent(int position);
  // Positions in ascending order.
  const std::vector<int>& Selected() const { return selected_; }
  bool AnySelected() const { return !selected_.empty(); }
  // The selection as the page sets it. Returns false, changing nothing, when
  // a position is out of range (`current` may be -1).
  bool SetSelection(std::vector<int> selected, int current);

  // Played flags belong to positions; a position past the flags reads false.
  bool Played(int position) const;
  void SetPlayed(int position, bool played);
  int PlayedSize() const { return static_cast<int>(played_.size()); }
  // Exactly as many flags as entries, every one false.
  void ResetPlayedFlags();

  bool Repeat() const { return repeat_; }
  void SetRepeat(bool repeat);
  bool Random() const { return random_; }
  void SetRandom(bool random);

  // Changes whenever entries are added or removed.
  uint64_t Revision() const { return revision_; }

  void SetChangeHook(ChangeHook hook) { on_change_ = std::move(hook); }

 private:
  void Changed(bool entries_changed);
  // Clears the played flags of positions from..to-1.
  void ClearPlayed(int from, int to);

  std::vector<std::string> paths_;
  std::vector<std::string> labels_;
  std::unordered_set<std::string> path_set_;
  int current_ = -1;
  std::vector<int> selected_;
  std::vector<bool> played_ = std::vector<bool>(2, false);  // two flags at start-up
  bool repeat_ = true;
  bool random_ = false;
  uint64_t revision_ = 0;
  ChangeHook on_change_;
};

}  // namespace quillon::playlist
