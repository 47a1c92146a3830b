#include "engine/reference_decode.h"

#include "engine/decoder.h"

namespace quillon::testing {

std::vector<int16_t> ReferenceDecode(const std::string& path, int* rate) {
  std::vector<int16_t> out;
  std::string error;
  std::unique_ptr<engine::Decoder> decoder = engine::OpenDecoder(path, &error);
  if (!decoder) return out;
  if (rate) *rate = decoder->info().rate;
  constexpr int64_t kBlock = 4096;
  for (;;) {
    const size_t at = out.size();
    out.resize(at + 2 * kBlock);
    const int64_t got = decoder->Read(out.data() + at, kBlock);
    out.resize(at + 2 * static_cast<size_t>(got));
    if (got <= 0) return out;
  }
}

std::vector<float> ReferenceSamples(const std::string& path) {
  const std::vector<int16_t> pcm = ReferenceDecode(path);
  std::vector<float> out(pcm.size());
  for (size_t i = 0; i < pcm.size(); ++i) out[i] = pcm[i] / 32768.0f;
  return out;
}

}  // namespace quillon::testing
