#include "record/encoder.h"

#include "engine/headerless_formats.h"

namespace quillon::record {

OutputFormat OutputFormatOf(std::string_view path) {
  switch (engine::HeaderlessFormatOf(path)) {
    case engine::HeaderlessFormat::kRawPcm:
      return OutputFormat::kRawPcm;
    case engine::HeaderlessFormat::kVox:
      return OutputFormat::kVox;
    case engine::HeaderlessFormat::kG726:
      return OutputFormat::kG726;
    case engine::HeaderlessFormat::kNone:
      break;
  }
  const std::string ext = engine::LowerExtension(path);
  if (ext == "mp3") return OutputFormat::kMp3;
  if (ext == "mp2") return OutputFormat::kMp2;
  if (ext == "ogg") return OutputFormat::kOgg;
  return OutputFormat::kWav;
}

std::unique_ptr<Encoder> OpenEncoder(const std::string& path, int input_rate, std::string* error) {
  switch (OutputFormatOf(path)) {
    case OutputFormat::kMp3:
      return OpenMp3Encoder(path, input_rate, error);
    case OutputFormat::kMp2:
      return OpenMp2Encoder(path, input_rate, error);
    case OutputFormat::kOgg:
      return OpenOggEncoder(path, input_rate, error);
    case OutputFormat::kVox:
      return OpenVoxEncoder(path, input_rate, error);
    case OutputFormat::kRawPcm:
      return OpenRawPcmEncoder(path, input_rate, error);
    case OutputFormat::kG726:
      return OpenG726Encoder(path, input_rate, error);
    case OutputFormat::kWav:
      break;
  }
  return OpenWavEncoder(path, input_rate, error);
}

}  // namespace quillon::record
