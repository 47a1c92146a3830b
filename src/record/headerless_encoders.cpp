// The formats without a header (engine/headerless_formats.h): raw 16-bit
// stereo PCM, and G.726 through spandsp. Every byte is audio, so a file cut
// off anywhere plays up to the cut.
#include <spandsp.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>

#include "engine/headerless_formats.h"
#include "record/encoder.h"
#include "record/output_file.h"
#include "record/rate_converter.h"

namespace quillon::record {
namespace {

// Both formats: the master converted to the format's fixed rate and layout,
// every converted sample appended as it comes.
class ConvertingEncoder : public Encoder {
 public:
  ConvertingEncoder(int input_rate, int output_rate, int channels)
      : converter_(input_rate, output_rate, channels) {}

  bool Write(const int16_t* stereo, int64_t frames, std::string* error) override {
    return Put(converter_.Convert(stereo, frames, false), error);
  }
  bool Finish(std::string* error) override {
    return Put(converter_.Convert(nullptr, 0, true), error) && file_.Close(error);
  }

 protected:
  bool OpenFile(const std::string& path, std::string* error) {
    return converter_.Ok(error) && file_.Open(path, error);
  }
  // Appends converted samples (interleaved at the format's channel count).
  virtual bool Put(std::span<const int16_t> samples, std::string* error) = 0;

  OutputFile file_;

 private:
  RateConverter converter_;
};

// Readers of a raw file have nothing to learn its rate from but the
// convention, so it is always kRawPcmRate, whatever the output device's.
class RawPcmEncoder final : public ConvertingEncoder {
 public:
  explicit RawPcmEncoder(int input_rate) : ConvertingEncoder(input_rate, engine::kRawPcmRate, 2) {}

  bool Open(const std::string& path, std::string* error) {
    static_assert(std::endian::native == std::endian::little,
                  "raw PCM is written little-endian as it stands in memory");
    return OpenFile(path, error);
  }

 private:
  bool Put(std::span<const int16_t> pcm, std::string* error) override {
    return file_.Append(pcm.data(), pcm.size_bytes(), error);
  }
};

class G726Encoder final : public ConvertingEncoder {
 public:
  explicit G726Encoder(int input_rate) : ConvertingEncoder(input_rate, engine::kG726Rate, 1) {}
  ~G726Encoder() override {
    if (state_) g726_free(state_);
  }

  bool Open(const std::string& path, std::string* error) {
    state_ = g726_init(nullptr, engine::kG726BitRate, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    if (!state_) {
      *error = "Cannot set up the G.726 encoder";
      return false;
    }
    return OpenFile(path, error);
  }

 private:
  bool Put(std::span<const int16_t> mono, std::string* error) override {
    // Two samples a byte; an odd last sample stays in the packer until the
    // next block (or is dropped at the end, 1/8000 s).
    codes_.resize(mono.size() / 2 + 1);
    const int bytes =
        g726_encode(state_, codes_.data(), mono.data(), static_cast<int>(mono.size()));
    return file_.Append(codes_.data(), static_cast<size_t>(bytes), error);
  }

  g726_state_t* state_ = nullptr;
  std::vector<uint8_t> codes_;
};

}  // namespace

std::unique_ptr<Encoder> OpenRawPcmEncoder(const std::string& path, int input_rate,
                                           std::string* error) {
  return OpenEncoderAs<RawPcmEncoder>(path, input_rate, error);
}

std::unique_ptr<Encoder> OpenG726Encoder(const std::string& path, int input_rate,
                                         std::string* error) {
  return OpenEncoderAs<G726Encoder>(path, input_rate, error);
}

}  // namespace quillon::record
