// Test helper, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillon::testing {

// The whole file as interleaved 16-bit stereo, decoded in one pass by one
// fresh decoder: what the engine's chunks, seeks and voices must reproduce.
std::vector<int16_t> ReferenceDecode(const std::string& path, int* rate = nullptr);

// The same as floats in -1..1, as the engine's voices see the samples.
std::vector<float> ReferenceSamples(const std::string& path);

}  // namespace quillon::testing
