// One thread at a time per object (the UI thread while a track opens, then a
// decoder thread).
//
// A Decoder turns one audio file into 16-bit stereo PCM frames at the file's
// own rate: mono is copied to both sides, files with more than two channels
// are mixed down (left = mean of the even-numbered channels, right = mean of
// the odd-numbered ones, so that front/surround pairs keep their sides).
// MPEG audio (layers 1, 2, 3) goes through libmpg123, gapless; everything else
// (WAV, AIFF, FLAC, Ogg Vorbis, Opus, ...) through libsndfile. The formats
// without a header (raw PCM, VOX, G.726: headerless_formats.h) are known by
// their extension.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quillon::engine {

struct DecoderInfo {
  int rate = 0;                 // frames per second
  int file_channels = 0;        // channels in the file, before the stereo mapping
  int64_t length_frames = -1;   // -1 when unknown
  bool length_exact = false;    // false: an estimate (an MPEG file without an encoder tag)
  std::string format;           // short human name, e.g. "MPEG layer 3", "WAV"
  bool seeks_exact = true;      // false: decode this stream in order only
  bool prepares_seeks = false;  // PrepareSeeks has work to do
};

class Decoder {
 public:
  virtual ~Decoder() = default;

  const DecoderInfo& info() const { return info_; }

  // Decodes up to `frames` frames into `out` (interleaved L R, 2 * frames
  // values). Returns the number of frames written; 0 means the stream ended
  // (or a fault made the rest unreadable: the file is treated as ending there).
  virtual int64_t Read(int16_t* out, int64_t frames) = 0;

  // Moves to `frame` so that the next Read starts exactly there. False when
  // the decoder cannot go there.
  virtual bool Seek(int64_t frame) = 0;

  // Does a bounded slice (about a millisecond) of work that makes later
  // seeks fast, such as indexing where the frames of a compressed stream lie.
  // Returns true while there is more to do. Leaves the read position
  // undefined: Seek before the next Read.
  virtual bool PrepareSeeks() { return false; }

 protected:
  DecoderInfo info_;
};

// Opens `path` and reads its header. On failure returns null and sets *error
// to "Cannot open file: <path>: <reason>". A missing file, something that is
// not a regular file, an empty file and a file in no known audio format all
// fail here; a file whose audio cannot be decoded at its start fails when the
// caller's first Read returns 0 (see FirstReadError).
std::unique_ptr<Decoder> OpenDecoder(const std::string& path, std::string* error);

// The message for a file that opened but yielded no audio at all.
std::string FirstReadError(const std::string& path);

// "Cannot open file: <path>: <reason>".
std::string OpenError(const std::string& path, const std::string& reason);

// How a track opens its decoders: OpenDecoder, or a stand-in in tests.
using DecoderOpener =
    std::function<std::unique_ptr<Decoder>(const std::string& path, std::string* error)>;

// Opens a known format directly; the factory above picks one by content.
std::unique_ptr<Decoder> OpenMpg123Decoder(const std::string& path, std::string* reason);
std::unique_ptr<Decoder> OpenSndfileDecoder(const std::string& path, std::string* reason);
std::unique_ptr<Decoder> OpenRawPcmDecoder(const std::string& path, std::string* reason);
std::unique_ptr<Decoder> OpenVoxDecoder(const std::string& path, std::string* reason);
std::unique_ptr<Decoder> OpenG726Decoder(const std::string& path, std::string* reason);

// A decoder of type T (with bool Open(path, reason)), or null.
template <typename T>
std::unique_ptr<Decoder> OpenAs(const std::string& path, std::string* reason) {
  auto decoder = std::make_unique<T>();
  if (!decoder->Open(path, reason)) return nullptr;
  return decoder;
}

}  // namespace quillon::engine
