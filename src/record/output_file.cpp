#include "record/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/env.h"

namespace quillon::record {

int CreateRegularFile(const std::string& path, std::string* error) {
  auto fail = [&](int fd, std::string text) {
    if (fd >= 0) ::close(fd);
    if (error) *error = std::move(text);
    return -1;
  };
  if (platform::HoldsNul(path)) {
    return fail(-1, platform::FileErrorText("Cannot create", path, ENOENT));
  }
  // No O_TRUNC yet: it would empty whatever the name turns out to be.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    // A FIFO that nobody reads refuses a non-blocking writer with ENXIO.
    if (errno == ENXIO) return fail(-1, platform::NotRegularFileText("Cannot create", path));
    return fail(-1, platform::FileErrorText("Cannot create", path, errno));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(fd, platform::FileErrorText("Cannot create", path, errno));
  if (!S_ISREG(st.st_mode)) return fail(fd, platform::NotRegularFileText("Cannot create", path));
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || ::ftruncate(fd, 0) != 0) {
    return fail(fd, platform::FileErrorText("Cannot create", path, errno));
  }
  return fd;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::Fail(std::string* error) const {
  if (error) *error = "Cannot write " + path_ + ": " + std::strerror(errno);
  return false;
}

bool OutputFile::Open(const std::string& path, std::string* error) {
  path_ = path;
  fd_ = CreateRegularFile(path, error);
  return fd_ >= 0;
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
