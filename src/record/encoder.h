// One thread at a time per object: the recorder opens an encoder on the UI
// thread and hands it to its writer thread, which writes and finishes it.
//
// An Encoder takes the master mix as interleaved 16-bit stereo at the
// output rate and writes one output file, in the format the file name's
// extension names:
//
//   .wav        16-bit PCM WAV at the input rate (libsndfile)
//   .mp3        MPEG-1 Layer III, 44100 Hz, 128 kbit/s CBR, joint stereo,
//               with an encoder (LAME "Info") tag, so that players know the
//               exact length (LAME)
//   .mp2        MPEG-1 Layer II, 44100 Hz, 128 kbit/s, stereo (twolame)
//   .ogg        Ogg Vorbis at the input rate, stereo (libsndfile)
//   .vox        Dialogic ADPCM, 8 kHz mono (libsndfile)
//   .pcm .raw   16-bit little-endian stereo at 44100 Hz, no header
//   .g726       G.726 32 kbit/s, 8 kHz mono (spandsp)
//   otherwise   16-bit PCM WAV data under the name as given
//
// Where the output rate or channel count differs from the input's, the mix
// is resampled (libsamplerate) and mixed down ((L + R) / 2).
//
// Crash safety: every Write leaves what it encoded in the file (in the
// kernel's hands: a killed process loses nothing that Write returned), and
// leaves the file playable up to there: a WAV header that counts every
// frame, whole MPEG frames, whole Ogg pages. What the encoders still hold
// back (an MPEG frame's worth, a Vorbis page) is well under a second.
// Finish writes the rest and the trailers (the MP3 tag, the final Ogg page).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quillon::record {

enum class OutputFormat { kWav, kMp3, kMp2, kOgg, kVox, kRawPcm, kG726 };

// The format that `path`'s extension names (any letter case); kWav for any
// other extension and for none.
OutputFormat OutputFormatOf(std::string_view path);

class Encoder {
 public:
  virtual ~Encoder() = default;

  // Encodes `frames` frames (2 * frames values, L R) and writes what came
  // out. False, with *error, when the file could not be written; the file
  // then ends somewhere before this block.
  virtual bool Write(const int16_t* stereo, int64_t frames, std::string* error) = 0;

  // Writes what the encoder still holds and the trailers, and closes the
  // file. Call once; nothing may be written after it.
  virtual bool Finish(std::string* error) = 0;
};

// Creates the file at `path` (replacing one that is there) for input at
// `input_rate`. Null with *error when it cannot be created or the encoder
// cannot be set up.
std::unique_ptr<Encoder> OpenEncoder(const std::string& path, int input_rate, std::string* error);

// The encoders of each format; OpenEncoder picks one.
std::unique_ptr<Encoder> OpenWavEncoder(const std::string& path, int input_rate,
                                        std::string* error);
std::unique_ptr<Encoder> OpenMp3Encoder(const std::string& path, int input_rate,
                                        std::string* error);
std::unique_ptr<Encoder> OpenMp2Encoder(const std::string& path, int input_rate,
                                        std::string* error);
std::unique_ptr<Encoder> OpenOggEncoder(const std::string& path, int input_rate,
                                        std::string* error);
std::unique_ptr<Encoder> OpenVoxEncoder(const std::string& path, int input_rate,
                                        std::string* error);
std::unique_ptr<Encoder> OpenRawPcmEncoder(const std::string& path, int input_rate,
                                           std::string* error);
std::unique_ptr<Encoder> OpenG726Encoder(const std::string& path, int input_rate,
                                         std::string* error);

// An encoder of type T (constructed from the input rate, with
// bool Open(path, error)), or null.
template <typename T>
std::unique_ptr<Encoder> OpenEncoderAs(const std::string& path, int input_rate,
                                       std::string* error) {
  auto encoder = std::make_unique<T>(input_rate);
  if (!encoder->Open(path, error)) return nullptr;
  return encoder;
}

}  // namespace quillon::record
