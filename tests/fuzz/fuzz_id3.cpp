// The tag reader, the setters, SaveTag and the header scan on arbitrary file
// contents, with the results checked against the bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_file.h"
#include "media/cls_id3.h"
#include "media/text_encoding.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

bool IsHeaderAt(const std::string& bytes, size_t i) {
  return i + 1 < bytes.size() && static_cast<uint8_t>(bytes[i]) == 0xFF &&
         static_cast<uint8_t>(bytes[i + 1]) >= 0xF3 && static_cast<uint8_t>(bytes[i + 1]) <= 0xFB;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quillon::media::clsID3;
  static const std::string path =
      (quillon::fuzz::ScratchDir("quillon-fuzz-id3") / "f.mp3").string();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  quillon::fuzz::WriteBytes(path, bytes);

  clsID3 id3;
  Check(id3.SetFileName(path), "a readable file reads");
  bool tagged = size >= 128 && std::memcmp(data + size - 128, "TAG", 3) == 0;
  Check(id3.FileName() == (tagged ? path : "FALSE"), "FileName tells whether a tag was read");
  for (const std::string& text :
       {id3.Title(), id3.Artist(), id3.Album(), id3.Comment(), id3.Year()}) {
    Check(quillon::media::ValidUtf8(text) == text, "fields are UTF-8");
  }
  if (tagged) {
    // Setters take any text; SaveTag writes the 128 bytes and nothing else,
    // and never into a file that is only a tag.
    id3.SetTitle(bytes.substr(0, 40));
    id3.SetGenre(size > 0 ? data[0] * 3 - 200 : 0);
    std::string error;
    Check(id3.SaveTag(&error).empty() && error.empty(), "saving a tagged file succeeds");
    const std::string after = quillon::fuzz::ReadBytes(path);
    Check(after.size() == size, "the size stays");
    Check(after.compare(0, size - 128, bytes, 0, size - 128) == 0, "the audio stays");
    if (size > 128) {
      Check(std::memcmp(after.data() + size - 128, id3.TagImage().data(), 128) == 0,
            "the tag is the image");
    } else {
      Check(after == bytes && id3.FileName().empty(), "a bare tag is not written");
    }
  }

  const std::string scanned = quillon::fuzz::ReadBytes(path);  // as SaveTag left it
  id3.GetMPEGInfo(path);
  const auto& info = id3.Info();
  Check(info.FileSize == static_cast<int64_t>(size), "FileSize");
  size_t first = 0;
  while (first < size && !IsHeaderAt(scanned, first)) ++first;
  Check(info.Header == (first < size ? static_cast<int64_t>(first) + 1 : 0), "first header wins");
  Check(info.BitStr.size() <= 32, "bit text of four bytes");
  return 0;
}
