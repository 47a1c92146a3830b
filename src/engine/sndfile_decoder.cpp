// WAV, AIFF, FLAC, Ogg Vorbis, Opus and the other containers of libsndfile.
//
// Samples are read as float and converted to 16 bits with rounding and
// clipping; a 16-bit source therefore comes out bit for bit. libsndfile clamps
// a data chunk whose header claims more than the file holds to what is really
// there, so the length reported is the length that plays.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/decoder.h"
#include "engine/headerless_formats.h"

namespace quillon::engine {
namespace {

constexpr int64_t kReadBlockFrames = 4096;

int16_t ToInt16(float x) {
  const float scaled = std::nearbyint(x * 32768.0f);
  return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

std::string FormatName(int format) {
  SF_FORMAT_INFO info{};
  info.format = format & SF_FORMAT_TYPEMASK;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) {
    return info.name;
  }
  return "audio";
}

class SndfileDecoder final : public Decoder {
 public:
  ~SndfileDecoder() override {
    if (file_) sf_close(file_);
  }

  // `preset` describes a file without a header (libsndfile's RAW major
  // format); null reads the format from the file.
  bool Open(const std::string& path, std::string* reason, const SF_INFO* preset = nullptr) {
    SF_INFO sf_info = preset ? *preset : SF_INFO{};
    file_ = sf_open(path.c_str(), SFM_READ, &sf_info);
    if (!file_) {
      *reason = sf_strerror(nullptr);
      return false;
    }
    if (sf_info.channels < 1 || sf_info.samplerate < 1) {
      *reason = "the file declares no audio channels";
      return false;
    }
    channels_ = sf_info.channels;
    info_.rate = sf_info.samplerate;
    info_.file_channels = sf_info.channels;
    info_.length_frames = sf_info.frames;
    info_.length_exact = true;
    info_.format = FormatName(sf_info.format);
    // libsndfile 1.2's Ogg reader (Vorbis, Opus) can land on the wrong
    // samples when a handle that has read seeks again, and after a seek it
    // can read past the end of an Opus stream: such files decode in order.
    // ADPCM without a header has no seek table: VOX decodes in order too.
    info_.seeks_exact = (sf_info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG &&
                        (sf_info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_VOX_ADPCM;
    buffer_.resize(static_cast<size_t>(kReadBlockFrames * channels_));
    return true;
  }

  int64_t Read(int16_t* out, int64_t frames) override {
    int64_t total = 0;
    while (total < frames) {
      const int64_t want = std::min(kReadBlockFrames, frames - total);
      const sf_count_t got = sf_readf_float(file_, buffer_.data(), want);
      if (got <= 0) break;
      MapToStereo(got, out + 2 * total);
      total += got;
      if (got < want) break;
    }
    return total;
  }

  bool Seek(int64_t frame) override { return sf_seek(file_, frame, SEEK_SET) == frame; }

 private:
  void MapToStereo(int64_t frames, int16_t* out) const {
    const float* in = buffer_.data();
    if (channels_ == 1) {
      for (int64_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = ToInt16(in[i]);
      return;
    }
    if (channels_ == 2) {
      for (int64_t i = 0; i < 2 * frames; ++i) out[i] = ToInt16(in[i]);
      return;
    }
    const int left_count = (channels_ + 1) / 2;
    const int right_count = channels_ / 2;
    for (int64_t i = 0; i < frames; ++i) {
      float left = 0;
      float right = 0;
      for (int c = 0; c < channels_; ++c) (c % 2 == 0 ? left : right) += in[i * channels_ + c];
      out[2 * i] = ToInt16(left / left_count);
      out[2 * i + 1] = ToInt16(right / right_count);
    }
  }

  SNDFILE* file_ = nullptr;
  int channels_ = 0;
  std::vector<float> buffer_;
};

}  // namespace

std::unique_ptr<Decoder> OpenSndfileDecoder(const std::string& path, std::string* reason) {
  return OpenAs<SndfileDecoder>(path, reason);
}

std::unique_ptr<Decoder> OpenVoxDecoder(const std::string& path, std::string* reason) {
  SF_INFO preset{};
  preset.samplerate = kVoxRate;
  preset.channels = 1;
  preset.format = SF_FORMAT_RAW | SF_FORMAT_VOX_ADPCM;
  auto decoder = std::make_unique<SndfileDecoder>();
  if (!decoder->Open(path, reason, &preset)) return nullptr;
  return decoder;
}

}  // namespace quillon::engine
