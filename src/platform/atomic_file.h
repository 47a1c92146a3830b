// Any thread. Whole-file reads and crash-safe writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillon::platform {

// Writes `contents` to `path` so that a crash at any moment leaves either the
// old file or the new one, never a torn file: the bytes go to a temporary file
// in the same folder, are flushed to disk, and the temporary file is renamed
// over `path`. On failure returns false, fills `error` and leaves `path` as it
// was.
// `mode` is the new file's permission bits.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view contents,
                         std::string* error, unsigned mode = 0644);

// Reads the whole regular file (Env::Default().ReadFile). On failure returns
// false and fills `error`.
bool ReadWholeFile(const std::filesystem::path& path, std::string* contents, std::string* error);

}  // namespace quillon::platform
