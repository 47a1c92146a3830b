// Any thread. Decoding one UTF-8 sequence, for the code that checks or
// converts text (tags, log lines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillon::platform {

// Length of the valid UTF-8 sequence at the start of `s` (1..4), or 0 when
// the first byte does not begin one (overlong forms, surrogates and values
// past U+10FFFF are invalid) or `s` is empty. Sets `code_point` when valid.
size_t DecodeUtf8(std::string_view s, uint32_t* code_point);

}  // namespace quillon::platform
