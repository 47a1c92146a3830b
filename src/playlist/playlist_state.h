// UI thread only. The play lists in the state tree.
//
// A play list of 30,000 entries is a few megabytes of JSON, so its entries
// are kept apart from the small fields and pushed only when they change:
//
//   playlists:  [ {count, current, selected:[positions], played:[positions
//                  whose flag is set], playedSize, repeat, random, rev}, {...} ]
//               index 0 = playlist A; changes with any change of either list
//   playlistA:  {rev, labels:[...], paths:[...]}   changes only when playlist
//   playlistB:  {rev, labels:[...], paths:[...]}   A's (B's) entries change
//
// `rev` is the entries' revision: a page whose playlistA.rev differs from
// playlists[0].rev has not received the entries yet. Paths are for showing:
// bytes that are not UTF-8 are shown as U+FFFD.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/state_tree.h"
#include "playlist/playlists.h"

namespace quillon::playlist {

inline constexpr const char* kEntriesSection[2] = {"playlistA", "playlistB"};

nlohmann::json PlaylistSummaryJson(const Playlist& list);
nlohmann::json PlaylistEntriesJson(const Playlist& list);

// Adds the three sections and marks them from the play lists' change hook.
// Both objects must outlive the tree's use of the sections.
void RegisterPlaylistState(Playlists& playlists, platform::StateTree& tree);

}  // namespace quillon::playlist
