#include "engine/track_cache.h"

#include <sys/stat.h>

namespace quillon::engine {

std::shared_ptr<Track> TrackCache::Live(const std::string& path, Key* key, bool* found) const {
  struct stat st {};
  *found = ::stat(path.c_str(), &st) == 0;
  const int64_t mtime_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  *key = Key{path, mtime_ns, int64_t{st.st_size}};
  if (!*found) return nullptr;
  auto it = entries_.find(*key);
  return it != entries_.end() ? it->second.lock() : nullptr;
}

std::shared_ptr<Track> TrackCache::Open(const std::string& path, std::string* error) {
  Key key;
  bool found = false;
  if (std::shared_ptr<Track> track = Live(path, &key, &found)) return track;
  // Dead entries go whenever a new track comes in, so the map stays small.
  std::erase_if(entries_, [](const auto& entry) { return entry.second.expired(); });
  std::shared_ptr<Track> track = Track::Open(path, pool_, error, opener_);
  if (track && found) entries_[key] = track;
  return track;
}

bool TrackCache::StatedLength(const std::string& path, int64_t* frames, int* rate,
                              std::string* error) const {
  Key key;
  bool found = false;
  if (std::shared_ptr<Track> track = Live(path, &key, &found)) {
    *frames = track->StatedFrames();
    *rate = track->rate();
    return true;
  }
  const std::unique_ptr<Decoder> decoder = opener_(path, error);
  if (!decoder) return false;
  *frames = decoder->info().length_frames;
  *rate = decoder->info().rate;
  return true;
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
