#include "media/regular_file.h"

#include <sys/stat.h>

#include <string>

namespace quillon::media {

bool IsRegularFile(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  struct stat st;
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace quillon::media
