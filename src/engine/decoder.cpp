#include "engine/decoder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/headerless_formats.h"

namespace quillon::engine {
namespace {

// Containers that libsndfile reads, by their leading bytes. Anything else is
// offered to libmpg123 first (MPEG audio has no fixed magic: it may start with
// an ID3v2 tag, a frame sync, or junk that the decoder skips).
bool LooksLikeSndfileContainer(const unsigned char* head, size_t size) {
  static constexpr const char* kMagics[] = {"RIFF", "RIFX", "RF64", "FORM", "fLaC",
                                            "OggS", "caff", ".snd", "wvpk", "BW64"};
  if (size < 4) return false;
  for (const char* magic : kMagics) {
    if (std::memcmp(head, magic, 4) == 0) return true;
  }
  return false;
}

}  // namespace

std::string OpenError(const std::string& path, const std::string& reason) {
  return "Cannot open file: " + path + ": " + reason;
}

std::string FirstReadError(const std::string& path) {
  return OpenError(path, "no audio could be decoded (the file is damaged or truncated)");
}

std::unique_ptr<Decoder> OpenDecoder(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& reason) -> std::unique_ptr<Decoder> {
    if (error) *error = OpenError(path, reason);
    return nullptr;
  };
  if (path.empty()) return fail("no file name");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
  // A FIFO or a device would block the opening thread forever.
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (st.st_size == 0) return fail("the file is empty");

  unsigned char head[16] = {};
  size_t head_size = 0;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    head_size = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
  } else {
    return fail(std::strerror(errno));
  }

  std::string reason;
  if (LooksLikeSndfileContainer(head, head_size)) {
    if (auto decoder = OpenSndfileDecoder(path, &reason)) return decoder;
    return fail(reason);
  }
  // Headerless data has no magic to find: its extension is all there is. A
  // container under such a name (a WAV saved as .raw) was taken above.
  std::unique_ptr<Decoder> (*headerless)(const std::string&, std::string*) = nullptr;
  switch (HeaderlessFormatOf(path)) {
    case HeaderlessFormat::kRawPcm:
      headerless = OpenRawPcmDecoder;
      break;
    case HeaderlessFormat::kVox:
      headerless = OpenVoxDecoder;
      break;
    case HeaderlessFormat::kG726:
      headerless = OpenG726Decoder;
      break;
    case HeaderlessFormat::kNone:
      break;
  }
  if (headerless) {
    if (auto decoder = headerless(path, &reason)) return decoder;
    return fail(reason);
  }
  if (auto decoder = OpenMpg123Decoder(path, &reason)) return decoder;
  // Formats without a magic that libsndfile still knows (raw-ish AU variants,
  // SD2, ...) get a second chance; the MPEG reason is the one worth showing.
  std::string sndfile_reason;
  if (auto decoder = OpenSndfileDecoder(path, &sndfile_reason)) return decoder;
  return fail(reason);
}

}  // namespace quillon::engine
