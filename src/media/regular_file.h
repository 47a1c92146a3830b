// Any thread. The file test that the tag reader and the playlists share.
#pragma once

#include <string_view>

namespace quillon::media {

// True when `path` names a regular file (a symbolic link to one counts). An
// empty path, or one holding a NUL byte, is never a file: the system call
// would see only the part before the NUL and could name another file.
bool IsRegularFile(std::string_view path);

}  // namespace quillon::media
