#include "platform/env.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/atomic_file.h"

namespace quillon::platform {
namespace {

bool IsMissingErrno(int e) { return e == ENOENT || e == ENOTDIR; }

// Opens `path` without waiting on it and keeps it only when it is a regular
// file: a FIFO opened for reading would wait for a writer, and testing the
// type before opening would leave a window to swap the name.
int OpenRegular(const std::filesystem::path& path, int flags, std::string* error, bool* missing,
                struct stat* opened = nullptr) {
  *missing = false;
  if (HoldsNul(path)) {
    if (error) *error = FileErrorText("Cannot open", path, ENOENT);
    *missing = true;
    return -1;
  }
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *missing = IsMissingErrno(errno);
    if (error) *error = FileErrorText("Cannot open", path, errno);
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = NotRegularFileText("Cannot open", path);
    ::close(fd);
    return -1;
  }
  // The status flags as opened, less O_NONBLOCK (the access mode is not
  // among the flags F_SETFL sets).
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (opened) *opened = st;
  return fd;
}

FileStamp StampOfStat(const struct stat& st) {
  FileStamp stamp;
  stamp.size_bytes = st.st_size;
  stamp.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.identity = (static_cast<uint64_t>(st.st_dev) << 40) ^ static_cast<uint64_t>(st.st_ino);
  return stamp;
}

class PosixFile : public OpenedFile {
 public:
  PosixFile(int fd, std::filesystem::path path, const struct stat& opened)
      : fd_(fd), path_(std::move(path)), opened_(opened) {}
  ~PosixFile() override { ::close(fd_); }

  bool Stamp(FileStamp* stamp, std::string*) override {
    *stamp = StampOfStat(opened_);
    return true;
  }

  bool Size(int64_t* bytes, std::string* error) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      if (error) *error = FileErrorText("Cannot read", path_, errno);
      return false;
    }
    *bytes = st.st_size;
    return true;
  }

  int64_t ReadAt(int64_t offset, size_t size, void* data, std::string* error) override {
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::pread(fd_, static_cast<char*>(data) + done, size - done,
                          static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (error) *error = FileErrorText("Cannot read", path_, errno);
        return -1;
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
  }

  bool WriteAt(int64_t offset, std::string_view data, std::string* error) override {
    while (!data.empty()) {
      ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (error) *error = FileErrorText("Cannot write", path_, n < 0 ? errno : EIO);
        return false;
      }
      data.remove_prefix(static_cast<size_t>(n));
      offset += n;
    }
    return true;
  }

  bool Sync(std::string* error) override {
    if (::fsync(fd_) == 0) return true;
    if (error) *error = FileErrorText("Cannot write", path_, errno);
    return false;
  }

 private:
  int fd_;
  std::filesystem::path path_;
  struct stat opened_;
};

class PosixEnv : public Env {
 public:
  FileType TypeOf(const std::filesystem::path& path) override {
    struct stat st;
    if (path.empty() || HoldsNul(path) || ::stat(path.c_str(), &st) != 0) {
      return FileType::kMissing;
    }
    if (S_ISREG(st.st_mode)) return FileType::kRegular;
    if (S_ISDIR(st.st_mode)) return FileType::kDirectory;
    return FileType::kOther;
  }

  ReadResult ReadFile(const std::filesystem::path& path, std::string* contents,
                      std::string* error) override {
    bool missing = false;
    int fd = OpenRegular(path, O_RDONLY, error, &missing);
    if (fd < 0) return missing ? ReadResult::kMissing : ReadResult::kFailed;
    contents->clear();
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (error) *error = FileErrorText("Cannot read", path, errno);
        ::close(fd);
        return ReadResult::kFailed;
      }
      if (n == 0) break;
      contents->append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return ReadResult::kRead;
  }

  bool WriteFileAtomically(const std::filesystem::path& path, std::string_view contents,
                           std::string* error) override {
    if (HoldsNul(path)) {
      if (error) *error = FileErrorText("Cannot write", path, ENOENT);
      return false;
    }
    return platform::WriteFileAtomically(path, contents, error);
  }

  bool WritePrivateFileAtomically(const std::filesystem::path& path, std::string_view contents,
                                  std::string* error) override {
    if (HoldsNul(path)) {
      if (error) *error = FileErrorText("Cannot write", path, ENOENT);
      return false;
    }
    return platform::WriteFileAtomically(path, contents, error, 0600);
  }

  bool ListDir(const std::filesystem::path& dir, std::vector<DirEntry>* entries,
               std::string* error) override {
    entries->clear();
    DIR* d = HoldsNul(dir) ? nullptr : ::opendir(dir.c_str());
    if (d == nullptr) {
      if (error) *error = FileErrorText("Cannot read", dir, HoldsNul(dir) ? ENOENT : errno);
      return false;
    }
    // The type comes with the entry on most file systems; only links and
    // file systems that do not say cost a stat.
    while (const dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      FileType type = FileType::kOther;
      if (e->d_type == DT_DIR) {
        type = FileType::kDirectory;
      } else if (e->d_type == DT_REG) {
        type = FileType::kRegular;
      } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0) {
          type = FileType::kMissing;
        } else if (S_ISDIR(st.st_mode)) {
          type = FileType::kDirectory;
        } else if (S_ISREG(st.st_mode)) {
          type = FileType::kRegular;
        }
      }
      entries->push_back(DirEntry{std::string(name), type});
    }
    ::closedir(d);
    return true;
  }

  std::string FolderIdentity(const std::filesystem::path& dir) override {
    struct stat st;
    if (dir.empty() || HoldsNul(dir) || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return "";
    }
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }

  bool StampOf(const std::filesystem::path& path, FileStamp* stamp, std::string* error) override {
    struct stat st;
    if (path.empty() || HoldsNul(path) || ::stat(path.c_str(), &st) != 0) {
      if (error) *error = FileErrorText("Cannot open", path, HoldsNul(path) ? ENOENT : errno);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      if (error) *error = NotRegularFileText("Cannot open", path);
      return false;
    }
    *stamp = StampOfStat(st);
    return true;
  }

  int PermissionsOf(const std::filesystem::path& path) override {
    struct stat st;
    if (path.empty() || HoldsNul(path) || ::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
  }

  bool Rename(const std::filesystem::path& from, const std::filesystem::path& to,
              std::string* error) override {
    if (HoldsNul(from) || HoldsNul(to)) {
      if (error) *error = FileErrorText("Cannot rename", from, ENOENT);
      return false;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
      if (error) *error = FileErrorText("Cannot rename", from, errno);
      return false;
    }
    return true;
  }

  std::unique_ptr<OpenedFile> OpenFile(const std::filesystem::path& path, OpenMode mode,
                                       std::string* error) override {
    bool missing = false;
    struct stat st;
    int fd = OpenRegular(path, mode == OpenMode::kRead ? O_RDONLY : O_RDWR, error, &missing, &st);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixFile>(fd, path, st);
  }
};

}  // namespace

bool Env::StampOf(const std::filesystem::path& path, FileStamp* stamp, std::string* error) {
  std::unique_ptr<OpenedFile> file = OpenFile(path, OpenMode::kRead, error);
  if (!file) return false;
  *stamp = FileStamp{};
  return file->Size(&stamp->size_bytes, error);
}

Env& Env::Default() {
  static PosixEnv env;
  return env;
}

std::string FileErrorText(std::string_view what, const std::filesystem::path& path,
                          int error_number) {
  return FileErrorText(what, path, std::strerror(error_number));
}

std::string NotRegularFileText(std::string_view what, const std::filesystem::path& path) {
  return FileErrorText(what, path, "not a regular file");
}

std::string FileErrorText(std::string_view what, const std::filesystem::path& path,
                          std::string_view reason) {
  // The name up to a NUL, the part a system call would have seen.
  const std::string& name = path.native();
  return std::string(what) + " " + name.substr(0, name.find('\0')) + ": " + std::string(reason);
}

bool HoldsNul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

}  // namespace quillon::platform
