#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_file.h"

namespace quillon::platform {

SingleInstance::SingleInstance(const std::filesystem::path& data_dir)
    : lock_path_(data_dir / "quillon.lock"), url_path_(data_dir / "quillon.url") {
  fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0) held_ = true;
}

SingleInstance::~SingleInstance() {
  if (held_) ::unlink(url_path_.c_str());
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

std::string SingleInstance::RunningUrl() const {
  std::string url;
  if (!ReadWholeFile(url_path_, &url, nullptr)) return "";
  while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
  return url;
}

void SingleInstance::PublishUrl(const std::string& url) {
  if (!held_) return;
  // The URL carries the session token: readable by this user only.
  WriteFileAtomically(url_path_, url + "\n", nullptr, 0600);
}

}  // namespace quillon::platform
