// MPEG audio (layers 1, 2 and 3) through libmpg123.
//
// Gapless decoding strips the encoder delay and padding when the file carries
// an encoder (Xing/LAME) tag, and the growing frame index makes seeks sample
// exact. Output is fixed at 16-bit stereo (mono forced to both sides) at the
// stream's own rate; a stream that changes rate part way is treated as ending
// there, since a track has one rate.
#include <fcntl.h>
#include <mpg123.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/decoder.h"

namespace quillon::engine {
namespace {

void InitMpg123Once() {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
}

std::string LayerName(int layer) { return "MPEG layer " + std::to_string(layer); }

// The file, read through a buffer. libmpg123 reads frame by frame, and a
// seek on a fresh handle walks every frame header up to the target: with one
// read() per frame, a far seek in a ten-minute file cost some 30 ms.
class BufferedFile {
 public:
  static constexpr size_t kBufferBytes = 256 * 1024;

  ~BufferedFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Open(const std::string& path, std::string* reason) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      *reason = std::strerror(errno);
      return false;
    }
    buffer_.resize(kBufferBytes);
    return true;
  }

  static mpg123_ssize_t Read(void* self, void* destination, size_t bytes) {
    return static_cast<BufferedFile*>(self)->DoRead(static_cast<char*>(destination), bytes);
  }

  static off_t Seek(void* self, off_t offset, int whence) {
    auto* file = static_cast<BufferedFile*>(self);
    off_t base = 0;
    if (whence == SEEK_CUR) {
      base = file->position_;
    } else if (whence == SEEK_END) {
      struct stat st {};
      if (::fstat(file->fd_, &st) != 0) return -1;
      base = st.st_size;
    }
    if (base + offset < 0) {
      errno = EINVAL;
      return -1;
    }
    file->position_ = base + offset;
    return file->position_;
  }

 private:
  mpg123_ssize_t DoRead(char* destination, size_t bytes) {
    size_t done = 0;
    while (done < bytes) {
      if (position_ < buffer_start_ || position_ >= buffer_start_ + buffer_fill_) {
        const ssize_t got = ::pread(fd_, buffer_.data(), buffer_.size(), position_);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return done > 0 ? static_cast<mpg123_ssize_t>(done) : -1;
        buffer_start_ = position_;
        buffer_fill_ = got;
        if (got == 0) break;
      }
      const auto offset = static_cast<size_t>(position_ - buffer_start_);
      const size_t run = std::min(bytes - done, static_cast<size_t>(buffer_fill_) - offset);
      std::memcpy(destination + done, buffer_.data() + offset, run);
      done += run;
      position_ += static_cast<off_t>(run);
    }
    return static_cast<mpg123_ssize_t>(done);
  }

  int fd_ = -1;
  off_t position_ = 0;
  off_t buffer_start_ = 0;
  off_t buffer_fill_ = 0;
  std::vector<char> buffer_;
};

class Mpg123Decoder final : public Decoder {
 public:
  Mpg123Decoder() = default;
  ~Mpg123Decoder() override {
    if (handle_) {
      mpg123_close(handle_);
      mpg123_delete(handle_);
    }
  }

  bool Open(const std::string& path, std::string* reason) {
    InitMpg123Once();
    int err = MPG123_OK;
    handle_ = mpg123_new(nullptr, &err);
    if (!handle_) {
      *reason = mpg123_plain_strerror(err);
      return false;
    }
    mpg123_param(handle_, MPG123_FLAGS, MPG123_GAPLESS | MPG123_FORCE_STEREO | MPG123_QUIET, 0);
    // Negative: the index grows with the stream, so any later seek is exact.
    mpg123_param(handle_, MPG123_INDEX_SIZE, -1000, 0);
    mpg123_format_none(handle_);
    const long* rates = nullptr;
    size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (size_t i = 0; i < rate_count; ++i) {
      mpg123_format(handle_, rates[i], MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    if (!file_.Open(path, reason)) return false;
    mpg123_replace_reader_handle(handle_, &BufferedFile::Read, &BufferedFile::Seek, nullptr);
    if (mpg123_open_handle(handle_, &file_) != MPG123_OK) {
      *reason = mpg123_strerror(handle_);
      return false;
    }
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK || rate <= 0) {
      *reason = "not a playable audio file (no MPEG audio frames found)";
      return false;
    }
    mpg123_frameinfo frame{};
    mpg123_info(handle_, &frame);
    rate_ = rate;
    info_.rate = static_cast<int>(rate);
    info_.file_channels = frame.mode == MPG123_M_MONO ? 1 : 2;
    info_.format = LayerName(frame.layer);
    info_.prepares_seeks = true;
    const off_t length = mpg123_length(handle_);
    info_.length_frames = length > 0 ? static_cast<int64_t>(length) : -1;
    long accurate = 0;
    double unused = 0;
    mpg123_getstate(handle_, MPG123_ACCURATE, &accurate, &unused);
    info_.length_exact = accurate != 0 && length > 0;
    return true;
  }

  int64_t Read(int16_t* out, int64_t frames) override {
    // A call may return a format notice or a skipped frame with no samples;
    // a few empty rounds in a row mean the stream is stuck, which ends it.
    for (int empty_rounds = 0; !ended_ && empty_rounds < 16; ++empty_rounds) {
      size_t done = 0;
      const int result =
          mpg123_read(handle_, reinterpret_cast<unsigned char*>(out), frames * 4, &done);
      if (result == MPG123_NEW_FORMAT) {
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        mpg123_getformat(handle_, &rate, &channels, &encoding);
        if (rate != rate_) ended_ = true;
      } else if (result != MPG123_OK) {
        ended_ = true;  // MPG123_DONE, or a fault the decoder could not resync past
      }
      if (done >= 4) return static_cast<int64_t>(done / 4);
    }
    ended_ = true;
    return 0;
  }

  // mpg123 records where frames lie in its index while a seek walks over
  // them; walking ahead in slices builds the whole index in the background.
  // A seek past the end still "succeeds", so the end shows as an index that
  // stopped growing.
  bool PrepareSeeks() override {
    walked_ += kPrepareFrames;
    if (mpg123_seek(handle_, walked_, SEEK_SET) < 0) return false;
    off_t* offsets = nullptr;
    off_t step = 0;
    size_t fill = 0;
    if (mpg123_index(handle_, &offsets, &step, &fill) != MPG123_OK) return false;
    const off_t indexed = static_cast<off_t>(fill) * step;
    const bool grew = indexed > indexed_frames_;
    indexed_frames_ = indexed;
    return grew;
  }

  bool Seek(int64_t frame) override {
    const off_t at = mpg123_seek(handle_, static_cast<off_t>(frame), SEEK_SET);
    if (at < 0) return false;
    ended_ = false;
    return at == frame;
  }

 private:
  // PCM frames indexed per PrepareSeeks slice: some 2000 MPEG frames.
  static constexpr off_t kPrepareFrames = 2000 * 1152;

  BufferedFile file_;  // the destructor closes handle_ before file_ goes
  mpg123_handle* handle_ = nullptr;
  long rate_ = 0;
  bool ended_ = false;
  off_t walked_ = 0;          // PCM frames PrepareSeeks has walked to
  off_t indexed_frames_ = 0;  // MPEG frames the index covers
};

}  // namespace

std::unique_ptr<Decoder> OpenMpg123Decoder(const std::string& path, std::string* reason) {
  return OpenAs<Mpg123Decoder>(path, reason);
}

}  // namespace quillon::engine
