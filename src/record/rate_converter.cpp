#include "record/rate_converter.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace quillon::record {

RateConverter::RateConverter(int input_rate, int output_rate, int output_channels)
    : ratio_(static_cast<double>(output_rate) / input_rate), channels_(output_channels) {
  if (input_rate != output_rate) state_ = src_new(SRC_SINC_FASTEST, channels_, &src_error_);
}

RateConverter::~RateConverter() {
  if (state_) src_delete(state_);
}

bool RateConverter::Ok(std::string* error) const {
  if (src_error_ == 0) return true;
  if (error) *error = std::string("Cannot set up the resampler: ") + src_strerror(src_error_);
  return false;
}

std::span<const int16_t> RateConverter::Convert(const int16_t* stereo, int64_t frames, bool last) {
  if (!state_ && channels_ == 2) return {stereo, static_cast<size_t>(2 * frames)};
  if (!state_) {
    result_.resize(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) {
      result_[i] = static_cast<int16_t>((stereo[2 * i] + stereo[2 * i + 1]) / 2);
    }
    return result_;
  }
  in_.resize(static_cast<size_t>(frames * channels_));
  if (channels_ == 2) {
    src_short_to_float_array(stereo, in_.data(), static_cast<int>(2 * frames));
  } else {
    for (int64_t i = 0; i < frames; ++i) {
      in_[i] = (stereo[2 * i] + stereo[2 * i + 1]) / 65536.0f;
    }
  }
  const long room = static_cast<long>(std::ceil(frames * ratio_)) + 256;
  out_.resize(static_cast<size_t>(room * channels_));
  result_.clear();
  SRC_DATA data{};
  data.data_in = in_.data();
  data.input_frames = static_cast<long>(frames);
  data.src_ratio = ratio_;
  data.end_of_input = last ? 1 : 0;
  // A call may leave input unread or output unwritten; go round until the
  // block is in and, at the end, the filter is empty.
  for (;;) {
    data.data_out = out_.data();
    data.output_frames = room;
    if (src_process(state_, &data) != 0) break;
    const size_t made = static_cast<size_t>(data.output_frames_gen * channels_);
    const size_t at = result_.size();
    result_.resize(at + made);
    src_float_to_short_array(out_.data(), result_.data() + at, static_cast<int>(made));
    data.data_in += data.input_frames_used * channels_;
    data.input_frames -= data.input_frames_used;
    if (data.input_frames == 0 && (!last || data.output_frames_gen == 0)) break;
  }
  return result_;
}

}  // namespace quillon::record
