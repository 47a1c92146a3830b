// MPEG-1 audio: Layer III through LAME, Layer II through twolame, both at
// 44100 Hz, 128 kbit/s, two channels. Each Write appends the whole frames
// the encoder completed (it keeps back less than two frames, some 50 ms).
//
// The MP3 starts with a frame that LAME reserves for its "Info" tag; Finish
// fills it in (frame count, encoder delay and padding), which lets a
// gapless decoder give back exactly the frames recorded. A file cut off
// before Finish still has the reserved frame, which decodes as one frame of
// silence.
#include <lame/lame.h>
#include <twolame.h>

#include <memory>
#include <string>
#include <vector>

#include "record/encoder.h"
#include "record/output_file.h"
#include "record/rate_converter.h"

namespace quillon::record {
namespace {

constexpr int kMpegRate = 44100;
constexpr int kMpegKbps = 128;

// The MPEG encoders differ only in their calls; the file, the resampling to
// 44100 Hz and the buffer are shared here.
class MpegEncoder : public Encoder {
 public:
  explicit MpegEncoder(int input_rate) : converter_(input_rate, kMpegRate, 2) {}

  bool Write(const int16_t* stereo, int64_t frames, std::string* error) override {
    const std::span<const int16_t> pcm = converter_.Convert(stereo, frames, false);
    return Put(Encode(pcm.data(), static_cast<int>(pcm.size() / 2)), error);
  }

  bool Finish(std::string* error) override {
    const std::span<const int16_t> pcm = converter_.Convert(nullptr, 0, true);
    bool ok = Put(Encode(pcm.data(), static_cast<int>(pcm.size() / 2)), error) &&
              Put(Flush(), error) && WriteTrailer(error);
    std::string close_error;
    if (!file_.Close(&close_error) && ok) {
      *error = close_error;
      ok = false;
    }
    return ok;
  }

 protected:
  bool OpenFile(const std::string& path, std::string* error) {
    return converter_.Ok(error) && file_.Open(path, error);
  }
  // Encodes `frames` stereo frames into out_; returns the bytes made, or
  // negative on an encoder error.
  virtual int Encode(const int16_t* pcm, int frames) = 0;
  virtual int Flush() = 0;
  virtual bool WriteTrailer(std::string*) { return true; }

  // Room for one call's output: the encoders' own worst case for `frames`.
  unsigned char* Room(int frames) {
    out_.resize(static_cast<size_t>(frames) * 5 / 4 + 7200 + 16384);
    return out_.data();
  }
  int RoomSize() const { return static_cast<int>(out_.size()); }

  OutputFile file_;
  std::vector<unsigned char> out_;

 private:
  bool Put(int bytes, std::string* error) {
    if (bytes < 0) {
      *error = "The MPEG encoder failed (" + std::to_string(bytes) + ")";
      return false;
    }
    return file_.Append(out_.data(), static_cast<size_t>(bytes), error);
  }

  RateConverter converter_;
};

class Mp3Encoder final : public MpegEncoder {
 public:
  using MpegEncoder::MpegEncoder;
  ~Mp3Encoder() override {
    if (lame_) lame_close(lame_);
  }

  bool Open(const std::string& path, std::string* error) {
    lame_ = lame_init();
    if (!lame_) {
      *error = "Cannot set up the MP3 encoder";
      return false;
    }
    lame_set_in_samplerate(lame_, kMpegRate);
    lame_set_out_samplerate(lame_, kMpegRate);
    lame_set_num_channels(lame_, 2);
    lame_set_mode(lame_, JOINT_STEREO);
    lame_set_VBR(lame_, vbr_off);
    lame_set_brate(lame_, kMpegKbps);
    lame_set_quality(lame_, 5);
    lame_set_bWriteVbrTag(lame_, 1);
    // No ID3 tags: the first frame must stay the one the Info tag goes into.
    lame_set_write_id3tag_automatic(lame_, 0);
    if (lame_init_params(lame_) < 0) {
      *error = "Cannot set up the MP3 encoder";
      return false;
    }
    return OpenFile(path, error);
  }

 private:
  int Encode(const int16_t* pcm, int frames) override {
    unsigned char* out = Room(frames);
    if (frames == 0) return 0;
    // LAME's prototype is not const; it does not write to the input.
    return lame_encode_buffer_interleaved(lame_, const_cast<short*>(pcm), frames, out, RoomSize());
  }
  int Flush() override { return lame_encode_flush(lame_, Room(0), RoomSize()); }
  bool WriteTrailer(std::string* error) override {
    const size_t bytes = lame_get_lametag_frame(lame_, Room(0), static_cast<size_t>(RoomSize()));
    return bytes == 0 || file_.WriteAt(0, out_.data(), bytes, error);
  }

  lame_t lame_ = nullptr;
};

class Mp2Encoder final : public MpegEncoder {
 public:
  using MpegEncoder::MpegEncoder;
  ~Mp2Encoder() override {
    if (options_) twolame_close(&options_);
  }

  bool Open(const std::string& path, std::string* error) {
    options_ = twolame_init();
    if (!options_ || twolame_set_num_channels(options_, 2) != 0 ||
        twolame_set_in_samplerate(options_, kMpegRate) != 0 ||
        twolame_set_out_samplerate(options_, kMpegRate) != 0 ||
        twolame_set_mode(options_, TWOLAME_STEREO) != 0 ||
        twolame_set_bitrate(options_, kMpegKbps) != 0 || twolame_init_params(options_) != 0) {
      *error = "Cannot set up the MP2 encoder";
      return false;
    }
    return OpenFile(path, error);
  }

 private:
  int Encode(const int16_t* pcm, int frames) override {
    unsigned char* out = Room(frames);
    if (frames == 0) return 0;
    return twolame_encode_buffer_interleaved(options_, pcm, frames, out, RoomSize());
  }
  int Flush() override { return twolame_encode_flush(options_, Room(0), RoomSize()); }

  twolame_options* options_ = nullptr;
};

}  // namespace

std::unique_ptr<Encoder> OpenMp3Encoder(const std::string& path, int input_rate,
                                        std::string* error) {
  return OpenEncoderAs<Mp3Encoder>(path, input_rate, error);
}

std::unique_ptr<Encoder> OpenMp2Encoder(const std::string& path, int input_rate,
                                        std::string* error) {
  return OpenEncoderAs<Mp2Encoder>(path, input_rate, error);
}

}  // namespace quillon::record
