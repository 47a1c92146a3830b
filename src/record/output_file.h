// One thread at a time.
//
// An output file written straight through to the kernel (no user-space
// buffer), so that whatever a write returned survives the process being
// killed.
#pragma once

#include <cstdint>
#include <string>

namespace quillon::record {

// Creates `path`, or empties the regular file there, for writing, and
// returns its descriptor; -1 with *error otherwise. A name that is not a
// regular file (a FIFO, a device) is refused without waiting on it: it is
// opened non-blocking, checked, and only then emptied and used.
int CreateRegularFile(const std::string& path, std::string* error);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates or empties `path` (CreateRegularFile).
  bool Open(const std::string& path, std::string* error);
  // Appends all `bytes`, or fails with *error.
  bool Append(const void* data, size_t bytes, std::string* error);
  // Overwrites `bytes` at `offset` (an encoder tag at the start).
  bool WriteAt(int64_t offset, const void* data, size_t bytes, std::string* error);
  bool Close(std::string* error);

 private:
  bool Fail(std::string* error) const;

  int fd_ = -1;
  std::string path_;
};

}  // namespace quillon::record
