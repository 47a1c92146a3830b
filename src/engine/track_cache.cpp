#include "engine/track_cache.h"

#include <sys/stat.h>

namespace quillon::engine {

std::shared_ptr<Track> TrackCache::Open(const std::string& path, std::string* error) {
  struct stat st {};
  const bool found = ::stat(path.c_str(), &st) == 0;
  const int64_t mtime_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  const Key key{path, mtime_ns, int64_t{st.st_size}};
  if (found) {
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      if (std::shared_ptr<Track> track = it->second.lock()) return track;
    }
  }
  // Dead entries go whenever a new track comes in, so the map stays small.
  std::erase_if(entries_, [](const auto& entry) { return entry.second.expired(); });
  std::shared_ptr<Track> track = Track::Open(path, pool_, error, opener_);
  if (track && found) entries_[key] = track;
  return track;
}

int TrackCache::LiveTracks() const {
  int live = 0;
  for (const auto& [key, track] : entries_) live += track.expired() ? 0 : 1;
  return live;
}

size_t TrackCache::MemoryBytes() const {
  size_t bytes = 0;
  for (const auto& [key, weak] : entries_) {
    if (auto track = weak.lock()) bytes += track->MemoryBytes();
  }
  return bytes;
}

}  // namespace quillon::engine
