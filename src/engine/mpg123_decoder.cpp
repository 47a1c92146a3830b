// MPEG audio (layers 1, 2 and 3) through libmpg123.
//
// Gapless decoding strips the encoder delay and padding when the file carries
// an encoder (Xing/LAME) tag, and the growing frame index makes seeks sample
// exact. Output is fixed at 16-bit stereo (mono forced to both sides) at the
// stream's own rate; a stream that changes rate part way is treated as ending
// there, since a track has one rate.
#include <mpg123.h>

#include <mutex>
#include <string>

#include "engine/decoder.h"

namespace quillon::engine {
namespace {

void InitMpg123Once() {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
}

std::string LayerName(int layer) {
  return "MPEG layer " + std::to_string(layer);
}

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
    if (mpg123_open(handle_, path.c_str()) != MPG123_OK) {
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

  bool Seek(int64_t frame) override {
    const off_t at = mpg123_seek(handle_, static_cast<off_t>(frame), SEEK_SET);
    if (at < 0) return false;
    ended_ = false;
    return at == frame;
  }

 private:
  mpg123_handle* handle_ = nullptr;
  long rate_ = 0;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<Decoder> OpenMpg123Decoder(const std::string& path, std::string* reason) {
  auto decoder = std::make_unique<Mpg123Decoder>();
  if (!decoder->Open(path, reason)) return nullptr;
  return decoder;
}

}  // namespace quillon::engine
