// Any thread (constants and a pure function).
//
// The audio formats that carry no header, so that the file name's extension
// is all that says how to read them. The recorder writes them with these
// parameters and the decoders read them back with the same ones; keep both
// sides on these constants.
//
//   .pcm, .raw  16-bit signed little-endian stereo, interleaved L R, at
//               kRawPcmRate.
//   .vox        Dialogic ADPCM (OKI 4-bit), mono, at kVoxRate; two samples a
//               byte, the first in the high nibble.
//   .g726       ITU-T G.726 at 32 kbit/s, mono, at kG726Rate, linear 16-bit
//               interworking; two 4-bit codes a byte, the first in the low
//               nibble (the packing of RFC 3551).
#pragma once

#include <string>
#include <string_view>

namespace quillon::engine {

enum class HeaderlessFormat { kNone, kRawPcm, kVox, kG726 };

inline constexpr int kRawPcmRate = 44100;
inline constexpr int kVoxRate = 8000;
inline constexpr int kG726Rate = 8000;
inline constexpr int kG726BitRate = 32000;

// The extension of `path`'s last component in lower case, without the dot;
// empty when there is none.
std::string LowerExtension(std::string_view path);

// By the extension of `path` (any letter case); kNone for every other name.
HeaderlessFormat HeaderlessFormatOf(std::string_view path);

}  // namespace quillon::engine
