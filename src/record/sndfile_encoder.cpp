// WAV and VOX through libsndfile.
//
// libsndfile writes straight to its file descriptor, so what sf_write
// returned is in the file. The WAV header is rewritten after every write
// (SFC_SET_UPDATE_HEADER_AUTO), so a file cut off at any moment still counts
// exactly the frames it holds. VOX has no header at all.
#include <sndfile.h>

#include <memory>
#include <string>

#include "engine/headerless_formats.h"
#include "record/encoder.h"
#include "record/output_file.h"
#include "record/rate_converter.h"

namespace quillon::record {
namespace {

class SndfileEncoder final : public Encoder {
 public:
  SndfileEncoder(int input_rate, int output_rate, int channels)
      : converter_(input_rate, output_rate, channels) {}

  ~SndfileEncoder() override {
    if (file_) sf_close(file_);
  }

  bool Open(const std::string& path, SF_INFO info, std::string* error) {
    if (!converter_.Ok(error)) return false;
    if (!sf_format_check(&info)) {
      *error = "Cannot create " + path + ": the format cannot be written";
      return false;
    }
    const int fd = CreateRegularFile(path, error);
    if (fd < 0) return false;
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);  // sf_close closes fd
    if (!file_) {
      *error = "Cannot create " + path + ": " + sf_strerror(nullptr);
      return false;
    }
    path_ = path;
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_WAV) sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    // libsndfile's VOX writer packs two samples a byte and pads an odd
    // count with a silent sample; only even counts go in (see Put).
    even_counts_ = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VOX_ADPCM;
    return true;
  }

  bool Write(const int16_t* stereo, int64_t frames, std::string* error) override {
    return Put(converter_.Convert(stereo, frames, false), error);
  }

  bool Finish(std::string* error) override {
    bool ok = Put(converter_.Convert(nullptr, 0, true), error);
    if (ok && held_) ok = Write1(&held_sample_, 1, error);
    if (sf_close(file_) != 0 && ok) {
      *error = "Cannot write " + path_ + ": " + sf_strerror(nullptr);
      ok = false;
    }
    file_ = nullptr;
    return ok;
  }

 private:
  bool Put(std::span<const int16_t> samples, std::string* error) {
    if (!even_counts_) return Write1(samples.data(), samples.size(), error);
    if (held_ && !samples.empty()) {
      const int16_t pair[2] = {held_sample_, samples.front()};
      held_ = false;
      if (!Write1(pair, 2, error)) return false;
      samples = samples.subspan(1);
    }
    if (samples.size() % 2 == 1) {
      held_sample_ = samples.back();
      held_ = true;
      samples = samples.first(samples.size() - 1);
    }
    return Write1(samples.data(), samples.size(), error);
  }

  bool Write1(const int16_t* samples, size_t count, std::string* error) {
    if (count == 0) return true;
    const sf_count_t n = static_cast<sf_count_t>(count);
    // VOX reports an odd count rounded up to the pad it added.
    if (sf_write_short(file_, samples, n) >= n) return true;
    *error = "Cannot write " + path_ + ": " + sf_strerror(file_);
    return false;
  }

  RateConverter converter_;
  SNDFILE* file_ = nullptr;
  std::string path_;
  bool even_counts_ = false;
  bool held_ = false;  // held_sample_ waits for its pair
  int16_t held_sample_ = 0;
};

std::unique_ptr<Encoder> OpenSndfile(const std::string& path, int input_rate, int output_rate,
                                     int channels, int format, std::string* error) {
  auto encoder = std::make_unique<SndfileEncoder>(input_rate, output_rate, channels);
  SF_INFO info{};
  info.samplerate = output_rate;
  info.channels = channels;
  info.format = format;
  if (!encoder->Open(path, info, error)) return nullptr;
  return encoder;
}

}  // namespace

std::unique_ptr<Encoder> OpenWavEncoder(const std::string& path, int input_rate,
                                        std::string* error) {
  return OpenSndfile(path, input_rate, input_rate, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, error);
}

std::unique_ptr<Encoder> OpenVoxEncoder(const std::string& path, int input_rate,
                                        std::string* error) {
  return OpenSndfile(path, input_rate, engine::kVoxRate, 1, SF_FORMAT_RAW | SF_FORMAT_VOX_ADPCM,
                     error);
}

}  // namespace quillon::record
