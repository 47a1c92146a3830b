// Any thread. Fixtures for media and playlist tests and benchmarks: small files
// that look like MP3 files to the tag reader and the header scan, generated
// into a fresh temporary folder.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillon::testing {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // Give back permissions that tests took away, so that removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct TagFields {
  std::string title, artist, album, year, comment;  // bytes as stored (ISO-8859-1)
  int genre = 0;
};

// A 128-byte ID3v1 tag with NUL-padded fields.
inline std::string Id3v1Tag(const TagFields& f) {
  std::string tag(128, '\0');
  tag.replace(0, 3, "TAG");
  auto put = [&](size_t offset, size_t size, const std::string& text) {
    tag.replace(offset, std::min(size, text.size()), text.substr(0, size));
  };
  put(3, 30, f.title);
  put(33, 30, f.artist);
  put(63, 30, f.album);
  put(93, 4, f.year);
  put(97, 30, f.comment);
  tag[127] = static_cast<char>(f.genre);
  return tag;
}

// One MPEG 1 Layer III frame (128 kbit/s, 44100 Hz, 418 bytes: header
// FF FB 90 04 and zeros).
inline std::string Mp3Frame() {
  std::string frame(418, '\0');
  frame.replace(0, 4, "\xFF\xFB\x90\x04");
  return frame;
}

// A small file that reads as an MP3: one frame, then the tag when given.
inline std::string Mp3File(const TagFields* tag = nullptr) {
  return Mp3Frame() + (tag ? Id3v1Tag(*tag) : std::string());
}

inline std::string TaggedMp3(const std::string& artist, const std::string& title) {
  TagFields f;
  f.artist = artist;
  f.title = title;
  return Mp3File(&f);
}

}  // namespace quillon::testing
