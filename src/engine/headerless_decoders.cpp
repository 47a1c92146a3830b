// Decoders of the headerless formats (see headerless_formats.h): raw 16-bit
// stereo PCM read straight from the file, and G.726 through spandsp. VOX is
// libsndfile's (OpenVoxDecoder in sndfile_decoder.cpp).
#include <fcntl.h>
#include <spandsp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/decoder.h"
#include "engine/headerless_formats.h"

namespace quillon::engine {

std::string LowerExtension(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return {};
  }
  std::string ext(path.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

HeaderlessFormat HeaderlessFormatOf(std::string_view path) {
  const std::string ext = LowerExtension(path);
  if (ext == "pcm" || ext == "raw") return HeaderlessFormat::kRawPcm;
  if (ext == "vox") return HeaderlessFormat::kVox;
  if (ext == "g726") return HeaderlessFormat::kG726;
  return HeaderlessFormat::kNone;
}

namespace {

// A file read with pread at an offset of our own, so that a seek is free.
class RawFile {
 public:
  ~RawFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open(const std::string& path, std::string* reason) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
      *reason = std::strerror(errno);
      return false;
    }
    size_ = st.st_size;
    return true;
  }
  int64_t size() const { return size_; }
  // Reads up to `bytes` at `offset`; fewer at the end of the file or on an
  // error (the stream then ends there).
  int64_t ReadAt(void* out, int64_t bytes, int64_t offset) const {
    int64_t done = 0;
    while (done < bytes) {
      const ssize_t got = ::pread(fd_, static_cast<char*>(out) + done,
                                  static_cast<size_t>(bytes - done), offset + done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += got;
    }
    return done;
  }

 private:
  int fd_ = -1;
  int64_t size_ = 0;
};

class RawPcmDecoder final : public Decoder {
 public:
  bool Open(const std::string& path, std::string* reason) {
    static_assert(std::endian::native == std::endian::little,
                  "raw PCM is little-endian and read as it stands into memory");
    if (!file_.Open(path, reason)) return false;
    if (file_.size() < 4) {
      *reason = "the file holds no whole frame of 16-bit stereo audio";
      return false;
    }
    info_.rate = kRawPcmRate;
    info_.file_channels = 2;
    info_.length_frames = file_.size() / 4;
    info_.length_exact = true;
    info_.format = "Raw PCM";
    return true;
  }

  int64_t Read(int16_t* out, int64_t frames) override {
    frames = std::min(frames, info_.length_frames - frame_);
    if (frames <= 0) return 0;
    const int64_t got = file_.ReadAt(out, 4 * frames, 4 * frame_) / 4;
    frame_ += got;
    return got;
  }

  bool Seek(int64_t frame) override {
    if (frame < 0 || frame > info_.length_frames) return false;
    frame_ = frame;
    return true;
  }

 private:
  RawFile file_;
  int64_t frame_ = 0;
};

// G.726 is a running prediction: a sample depends on every code before it,
// so the stream decodes in order only (the track serves seeks from what is
// decoded).
class G726Decoder final : public Decoder {
 public:
  static constexpr int kSamplesPerByte = 2;  // 4-bit codes at 32 kbit/s

  ~G726Decoder() override {
    if (state_) g726_free(state_);
  }

  bool Open(const std::string& path, std::string* reason) {
    if (!file_.Open(path, reason)) return false;
    state_ = g726_init(nullptr, kG726BitRate, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    if (!state_) {
      *reason = "the G.726 decoder could not be set up";
      return false;
    }
    info_.rate = kG726Rate;
    info_.file_channels = 1;
    info_.length_frames = file_.size() * kSamplesPerByte;
    info_.length_exact = true;
    info_.format = "G.726";
    info_.seeks_exact = false;
    return true;
  }

  int64_t Read(int16_t* out, int64_t frames) override {
    int64_t total = 0;
    while (total < frames) {
      if (decoded_at_ == decoded_) {
        const int64_t got = file_.ReadAt(codes_, kChunkBytes, offset_);
        if (got <= 0) break;
        offset_ += got;
        decoded_ = g726_decode(state_, mono_, codes_, static_cast<int>(got));
        decoded_at_ = 0;
        if (decoded_ <= 0) break;
      }
      const int n = static_cast<int>(std::min<int64_t>(decoded_ - decoded_at_, frames - total));
      for (int i = 0; i < n; ++i) {
        out[2 * (total + i)] = out[2 * (total + i) + 1] = mono_[decoded_at_ + i];
      }
      decoded_at_ += n;
      total += n;
    }
    return total;
  }

  // Only back to the start, where the predictor's state is known.
  bool Seek(int64_t frame) override {
    if (frame != 0) return false;
    g726_init(state_, kG726BitRate, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    offset_ = 0;
    decoded_ = decoded_at_ = 0;
    return true;
  }

 private:
  static constexpr int kChunkBytes = 2048;
  RawFile file_;
  g726_state_t* state_ = nullptr;
  int64_t offset_ = 0;
  int decoded_ = 0;     // samples in mono_
  int decoded_at_ = 0;  // the next one to hand out
  uint8_t codes_[kChunkBytes];
  int16_t mono_[kChunkBytes * kSamplesPerByte];
};

}  // namespace

std::unique_ptr<Decoder> OpenRawPcmDecoder(const std::string& path, std::string* reason) {
  return OpenAs<RawPcmDecoder>(path, reason);
}

std::unique_ptr<Decoder> OpenG726Decoder(const std::string& path, std::string* reason) {
  return OpenAs<G726Decoder>(path, reason);
}

}  // namespace quillon::engine
