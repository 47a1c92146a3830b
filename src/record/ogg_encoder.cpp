// Ogg Vorbis through libvorbis and libogg.
//
// libsndfile writes Vorbis too, but hands out an Ogg page only when one is
// full: a quiet or simple mix fills a page in seconds (a steady tone took
// two, near silence takes up to six), and all of that is lost when the
// process dies. Here every Write ends with ogg_stream_flush, so each block's
// packets are on disk in whole pages, and a file cut off anywhere plays up
// to its last block (less the encoder's look-ahead, a few milliseconds).
#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <memory>
#include <random>
#include <string>

#include "record/encoder.h"
#include "record/output_file.h"

namespace quillon::record {
namespace {

// Quality -0.1..1: 0.4 is about 128 kbit/s for music at 44.1 kHz.
constexpr float kVorbisQuality = 0.4f;

class OggEncoder final : public Encoder {
 public:
  explicit OggEncoder(int input_rate) : rate_(input_rate) {}

  ~OggEncoder() override {
    if (!set_up_) return;
    ogg_stream_clear(&stream_);
    vorbis_block_clear(&block_);
    vorbis_dsp_clear(&dsp_);
    vorbis_comment_clear(&comment_);
    vorbis_info_clear(&info_);
  }

  bool Open(const std::string& path, std::string* error) {
    vorbis_info_init(&info_);
    vorbis_comment_init(&comment_);
    if (vorbis_encode_init_vbr(&info_, 2, rate_, kVorbisQuality) != 0) {
      vorbis_comment_clear(&comment_);
      vorbis_info_clear(&info_);
      *error = "Cannot set up the Ogg Vorbis encoder at " + std::to_string(rate_) + " Hz";
      return false;
    }
    vorbis_comment_add_tag(&comment_, "ENCODER", "Quillon");
    vorbis_analysis_init(&dsp_, &info_);
    vorbis_block_init(&dsp_, &block_);
    ogg_stream_init(&stream_, static_cast<int>(std::random_device{}() & 0x7fffffff));
    set_up_ = true;
    if (!file_.Open(path, error)) return false;

    ogg_packet header, comment, codebooks;
    vorbis_analysis_headerout(&dsp_, &comment_, &header, &comment, &codebooks);
    ogg_stream_packetin(&stream_, &header);
    ogg_stream_packetin(&stream_, &comment);
    ogg_stream_packetin(&stream_, &codebooks);
    // The headers end their own page, as the format asks.
    return WritePages(true, error);
  }

  bool Write(const int16_t* stereo, int64_t frames, std::string* error) override {
    if (frames == 0) return true;
    float** buffer = vorbis_analysis_buffer(&dsp_, static_cast<int>(frames));
    for (int64_t i = 0; i < frames; ++i) {
      buffer[0][i] = stereo[2 * i] / 32768.0f;
      buffer[1][i] = stereo[2 * i + 1] / 32768.0f;
    }
    vorbis_analysis_wrote(&dsp_, static_cast<int>(frames));
    return Encode(error);
  }

  bool Finish(std::string* error) override {
    vorbis_analysis_wrote(&dsp_, 0);  // end of stream: the last page is marked so
    const bool ok = Encode(error);
    return file_.Close(ok ? error : nullptr) && ok;
  }

 private:
  // Turns what the analysis can finish into packets, and the packets into
  // pages on disk.
  bool Encode(std::string* error) {
    ogg_packet packet;
    while (vorbis_analysis_blockout(&dsp_, &block_) == 1) {
      vorbis_analysis(&block_, nullptr);
      vorbis_bitrate_addblock(&block_);
      while (vorbis_bitrate_flushpacket(&dsp_, &packet) == 1) {
        ogg_stream_packetin(&stream_, &packet);
        if (!WritePages(false, error)) return false;
      }
    }
    return WritePages(true, error);
  }

  // Writes the pages that are full; with `flush`, also the partial one.
  bool WritePages(bool flush, std::string* error) {
    ogg_page page;
    while (flush ? ogg_stream_flush(&stream_, &page) : ogg_stream_pageout(&stream_, &page)) {
      if (!file_.Append(page.header, static_cast<size_t>(page.header_len), error) ||
          !file_.Append(page.body, static_cast<size_t>(page.body_len), error)) {
        return false;
      }
    }
    return true;
  }

  const int rate_;
  bool set_up_ = false;
  vorbis_info info_{};
  vorbis_comment comment_{};
  vorbis_dsp_state dsp_{};
  vorbis_block block_{};
  ogg_stream_state stream_{};
  OutputFile file_;
};

}  // namespace

std::unique_ptr<Encoder> OpenOggEncoder(const std::string& path, int input_rate,
                                        std::string* error) {
  return OpenEncoderAs<OggEncoder>(path, input_rate, error);
}

}  // namespace quillon::record
