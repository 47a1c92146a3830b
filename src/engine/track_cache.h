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
  // Tests: how tracks opened from now on open their decoders.
  void SetDecoderOpener(DecoderOpener opener) { opener_ = std::move(opener); }

  // Live tracks and the bytes of audio they hold.
  int LiveTracks() const;
  size_t MemoryBytes() const;

 private:
  // Path, modification time in ns, size in bytes.
  using Key = std::tuple<std::string, int64_t, int64_t>;
  DecoderPool& pool_;
  DecoderOpener opener_ = OpenDecoder;
  std::map<Key, std::weak_ptr<Track>> entries_;
};

}  // namespace quillon::engine
