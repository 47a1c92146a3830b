// One thread at a time.
//
// Brings interleaved 16-bit stereo at one rate to an encoder's rate and
// channel count: libsamplerate's fastest sinc converter where the rates
// differ (band-limited, about 97 dB signal to noise, twice the speed of the
// medium one, which counts in front of an encoder), (L + R) / 2 where the
// encoder wants mono, nothing at all where both match.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct SRC_STATE_tag;

namespace quillon::record {

class RateConverter {
 public:
  // `output_channels` is 1 or 2.
  RateConverter(int input_rate, int output_rate, int output_channels);
  ~RateConverter();
  RateConverter(const RateConverter&) = delete;
  RateConverter& operator=(const RateConverter&) = delete;

  // False when the converter could not be set up (*error says why).
  bool Ok(std::string* error) const;

  // Converts `frames` frames; `last` also drains what the filter holds. The
  // result (output_channels values a frame) stays valid until the next call.
  std::span<const int16_t> Convert(const int16_t* stereo, int64_t frames, bool last);

 private:
  const double ratio_;
  const int channels_;
  SRC_STATE_tag* state_ = nullptr;
  int src_error_ = 0;
  std::vector<float> in_;
  std::vector<float> out_;
  std::vector<int16_t> result_;
};

}  // namespace quillon::record
