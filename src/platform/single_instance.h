// UI thread only. The single-instance rule: one lock file in the data folder,
// held (flock) for the life of the process. The running instance also writes
// its URL beside the lock so that a refused second launch can point to it.
#pragma once

#include <filesystem>
#include <string>

namespace quillon::platform {

class SingleInstance {
 public:
  explicit SingleInstance(const std::filesystem::path& data_dir);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this process holds the lock (no other instance runs on this
  // data folder). Tries once, at construction.
  bool IsFirst() const { return held_; }
  // The URL the running instance published, or "".
  std::string RunningUrl() const;
  // Publishes this instance's URL (only when it holds the lock).
  void PublishUrl(const std::string& url);

 private:
  std::filesystem::path lock_path_;
  std::filesystem::path url_path_;
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace quillon::platform
