// Any thread (no shared state). What a music file says about itself, read
// with TagLib through the program's Env: every tag format TagLib knows (ID3v2
// of every version, ID3v1, Vorbis comments in Ogg, FLAC and Opus, MP4 atoms,
// the ID3 and INFO chunks of WAV and AIFF), whatever text encoding it used,
// as UTF-8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "library/audio_files.h"
#include "platform/env.h"

namespace quillon::library {

struct TrackTags {
  std::string title, artist, album, genre, comment;
  int year = 0;
  int track_number = 0;
  double bpm = 0;   // 0 when no tag says
  std::string key;  // wheel notation ("8A"), empty when no tag says
  int64_t length_ms = 0;
  int bitrate_kbps = 0;
  int sample_rate = 0;
  std::string format;  // lower-case extension: "mp3", "flac", ...
  bool has_cover = false;
};

// Reads the tags and audio properties of `path`. False with `error` (a text
// for the user) when the file cannot be read or is not audio TagLib knows.
bool ReadTrackTags(platform::Env& env, const std::filesystem::path& path, TrackTags* tags,
                   std::string* error);
// The same for a file already opened (for reading) under the name `path`.
bool ReadTrackTags(std::unique_ptr<platform::OpenedFile> file, const std::string& path,
                   TrackTags* tags, std::string* error);

// A key as tags write it ("Am", "F#m", "Dbmaj", "A minor", "8A", "08B") in
// wheel notation ("8A" minor, "8B" major), or empty when it names no key.
std::string KeyToWheel(std::string_view text);

}  // namespace quillon::library
