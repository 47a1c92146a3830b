// Any thread (constants only). The file names the engine plays, by
// extension: what the library's scan takes and what the file dialogs offer
// as "All audio files". Header only, so that any part may use it.
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillon::library {

// WAV, AIFF, FLAC, Ogg Vorbis and Opus, CAF, AU, WavPack, W64 and RF64
// through libsndfile; MPEG audio through libmpg123.
inline constexpr std::array<std::string_view, 18> kAudioExtensions = {
    "wav", "mp3", "flac", "ogg", "oga", "opus", "aif", "aiff", "aifc",
    "mp2", "mp1", "caf",  "au",  "snd", "wv",   "w64", "rf64", "bwf"};

// Whether the file name `name` (no folder) ends in one of them.
inline bool HasAudioExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  // A name that is only a dot and letters (".mp3") has no extension.
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot < 2) return false;
  const std::string_view ext = name.substr(dot + 1);
  return std::any_of(kAudioExtensions.begin(), kAudioExtensions.end(), [ext](std::string_view e) {
    return e.size() == ext.size() &&
           std::equal(e.begin(), e.end(), ext.begin(), [](char a, char b) {
             return a == std::tolower(static_cast<unsigned char>(b));
           });
  });
}

inline bool IsAudioFileName(const std::filesystem::path& path) {
  return HasAudioExtension(path.filename().string());
}

// Headerless data the engine plays by its extension alone; offered in the
// dialogs, but not taken by the library's scan (no tags, no way to tell such
// a file from any other data).
inline constexpr std::array<std::string_view, 4> kHeaderlessExtensions = {"pcm", "raw", "vox",
                                                                          "g726"};

// "*.wav;*.mp3;..." for a dialog's filter: every extension the engine plays.
inline std::string AudioFilePatterns() {
  std::string out;
  auto add = [&out](std::string_view ext) {
    if (!out.empty()) out += ';';
    out += "*.";
    out += ext;
  };
  for (std::string_view ext : kAudioExtensions) add(ext);
  for (std::string_view ext : kHeaderlessExtensions) add(ext);
  return out;
}

}  // namespace quillon::library
