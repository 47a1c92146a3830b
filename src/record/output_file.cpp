#include "record/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillon::record {

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::Fail(std::string* error) const {
  if (error) *error = "Cannot write " + path_ + ": " + std::strerror(errno);
  return false;
}

bool OutputFile::Open(const std::string& path, std::string* error) {
  path_ = path;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd_ >= 0 || Fail(error);
}

bool OutputFile::Append(const void* data, size_t bytes, std::string* error) {
  const char* at = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(fd_, at, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(error);
    at += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

bool OutputFile::WriteAt(int64_t offset, const void* data, size_t bytes, std::string* error) {
  const char* at = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::pwrite(fd_, at, bytes, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(error);
    at += n;
    offset += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

bool OutputFile::Close(std::string* error) {
  if (fd_ < 0) return true;
  const int result = ::close(fd_);
  fd_ = -1;
  return result == 0 || Fail(error);
}

}  // namespace quillon::record
