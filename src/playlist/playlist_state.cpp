#include "playlist/playlist_state.h"

#include <array>

#include "media/text_encoding.h"

namespace quillon::playlist {

nlohmann::json PlaylistSummaryJson(const Playlist& list) {
  nlohmann::json played = nlohmann::json::array();
  for (int p = 0; p < list.PlayedSize(); ++p) {
    if (list.Played(p)) played.push_back(p);
  }
  return {{"count", list.Count()},           {"current", list.Current()},
          {"selected", list.Selected()},     {"played", std::move(played)},
          {"playedSize", list.PlayedSize()}, {"repeat", list.Repeat()},
          {"random", list.Random()},         {"rev", list.Revision()}};
}

nlohmann::json PlaylistEntriesJson(const Playlist& list) {
  nlohmann::json paths = nlohmann::json::array();
  for (const std::string& path : list.Paths()) paths.push_back(media::ValidUtf8(path));
  return {{"rev", list.Revision()}, {"labels", list.Labels()}, {"paths", std::move(paths)}};
}

void RegisterPlaylistState(Playlists& playlists, platform::StateTree& tree) {
  platform::StateSection summary = tree.AddSection("playlists", [&playlists] {
    return nlohmann::json::array(
        {PlaylistSummaryJson(playlists[0]), PlaylistSummaryJson(playlists[1])});
  });
  std::array<platform::StateSection, 2> entries;
  for (int i = 0; i < 2; ++i) {
    entries[i] = tree.AddSection(kEntriesSection[i],
                                 [&playlists, i] { return PlaylistEntriesJson(playlists[i]); });
  }
  playlists.AddChangeHook([summary, entries](int index, bool entries_changed) {
    summary.MarkDirty();
    if (entries_changed) entries[index].MarkDirty();
  });
}

}  // namespace quillon::playlist
