// UI thread only.
//
// The tracks in memory, keyed by path and the file's modification time and
// size: a deck and its effect copies that open the same file share one
// decoded buffer, and a file rewritten since (a tag edited in place) is
// decoded afresh. The cache holds no track alive by itself.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "engine/track.h"

namespace quillon::engine {

class DecoderPool;

class TrackCache {
 public:
  explicit TrackCache(DecoderPool& pool) : pool_(pool) {}

  // The shared track for `path`, opened now if no live one matches.
  std::shared_ptr<Track> Open(const std::string& path, std::string* error);
  // The length `path` states (Track::StatedFrames) and its rate: a live
  // track's, or read from the file's header, nothing decoded. False with
  // *error when the file cannot be opened.
  bool StatedLength(const std::string& path, int64_t* frames, int* rate,
                    std::string* error) const;
  // Tests: how tracks opened from now on open their decoders.
  void SetDecoderOpener(DecoderOpener opener) { opener_ = std::move(opener); }

  // Live tracks and the bytes of audio they hold.
  int LiveTracks() const;
  size_t MemoryBytes() const;

 private:
  // Path, modification time in ns, size in bytes.
  using Key = std::tuple<std::string, int64_t, int64_t>;
  // The live track for `path` as the file is now, if any; *key and *found
  // (the file exists) for what comes next.
  std::shared_ptr<Track> Live(const std::string& path, Key* key, bool* found) const;
  DecoderPool& pool_;
  DecoderOpener opener_ = OpenDecoder;
  std::map<Key, std::weak_ptr<Track>> entries_;
};

}  // namespace quillon::engine
