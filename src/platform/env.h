// Any thread: an Env may be called from several threads at once; an
// OpenedFile is used by one thread at a time.
//
// Env is the one door to the user's files: the settings, the cue points, the
// play lists and list files, and the tags. The program passes one Env to all
// of them; tests pass an in-memory one (MemoryEnv) or one that fails chosen
// operations (FaultEnv), so that every failure path runs as root as well.
//
// Errors are texts for the user, "<Cannot open|Cannot read|Cannot write>
// <path>: <reason>". A path holding a NUL byte names nothing: the system call
// would see only the part before the NUL and could name another file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::platform {

// What says whether a regular file changed, and which file it is whatever
// its name: `identity` is the same for two names of one file (0 when the
// file system does not say), `mtime_ns` 0 when unknown.
struct FileStamp {
  int64_t size_bytes = 0;
  int64_t mtime_ns = 0;
  uint64_t identity = 0;
};

// A file opened by Env::OpenFile. Offsets and sizes are in bytes.
class OpenedFile {
 public:
  virtual ~OpenedFile() = default;

  virtual bool Size(int64_t* bytes, std::string* error) = 0;
  // The file's stamp as it was opened, what Env::StampOf gave for its name
  // then (the default: the size now, alone).
  virtual bool Stamp(FileStamp* stamp, std::string* error) {
    *stamp = FileStamp{};
    return Size(&stamp->size_bytes, error);
  }
  // Reads up to `size` bytes at `offset` into `data`: fewer only at the end of
  // the file. Returns the count read, or -1 with `error`.
  virtual int64_t ReadAt(int64_t offset, size_t size, void* data, std::string* error) = 0;
  // Writes all of `data` at `offset` (files opened for writing only).
  virtual bool WriteAt(int64_t offset, std::string_view data, std::string* error) = 0;
  // Returns once what was written is on the disk.
  virtual bool Sync(std::string* error) = 0;
};

class Env {
 public:
  enum class FileType { kMissing, kRegular, kDirectory, kOther };
  enum class ReadResult { kRead, kMissing, kFailed };
  enum class OpenMode { kRead, kReadWrite };
  struct DirEntry {
    std::string name;
    FileType type;  // following symbolic links: a dangling link is kMissing
  };

  virtual ~Env() = default;

  // The real file system; lives as long as the process.
  static Env& Default();

  // What `path` names, following symbolic links. Anything that cannot be
  // looked at (a missing folder on the way, no permission) is kMissing.
  virtual FileType TypeOf(const std::filesystem::path& path) = 0;

  // Reads a whole regular file. kMissing when nothing has that name (then
  // `error` says so as well); anything else that fails, a name that is not a
  // regular file included (reading a FIFO would wait for ever), is kFailed.
  virtual ReadResult ReadFile(const std::filesystem::path& path, std::string* contents,
                              std::string* error) = 0;

  // Replaces the file whole so that a crash at any moment leaves the old
  // contents or the new, never a torn file. On failure the file is as it was.
  virtual bool WriteFileAtomically(const std::filesystem::path& path, std::string_view contents,
                                   std::string* error) = 0;
  // The same for a file that holds a secret: the new file is readable and
  // writable by its owner only (0600), from the moment it exists.
  virtual bool WritePrivateFileAtomically(const std::filesystem::path& path,
                                          std::string_view contents, std::string* error) = 0;

  // Opens an existing regular file for reading, or reading and writing in
  // place. Anything that is not a regular file is refused (without waiting
  // on it). Returns null with `error` on failure.
  virtual std::unique_ptr<OpenedFile> OpenFile(const std::filesystem::path& path, OpenMode mode,
                                               std::string* error) = 0;

  // The entries of folder `dir`, "." and ".." left out, in the order the
  // system gives them. Returns false with `error` when `dir` cannot be read.
  virtual bool ListDir(const std::filesystem::path& dir, std::vector<DirEntry>* entries,
                       std::string* error) = 0;

  // A text naming the folder `dir` itself, whatever path (symbolic links
  // included) reaches it: two paths give the same text exactly when they
  // name the same folder. Empty when it cannot be looked at.
  virtual std::string FolderIdentity(const std::filesystem::path& dir) = 0;

  // The permission bits (07777) of what `path` names, following symbolic
  // links; -1 when it cannot be looked at. The bits as they are, whoever
  // asks: root may write a file that grants it no write permission.
  virtual int PermissionsOf(const std::filesystem::path& path) = 0;

  // Gives the file `from` the name `to` in one step, replacing a file of that
  // name (rename(2)). Returns false with `error` ("Cannot rename <from>: ...").
  virtual bool Rename(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::string* error) = 0;

  using FileStamp = platform::FileStamp;
  // The stamp of the regular file `path` (following links); false with
  // `error` when it cannot be looked at or is not a regular file. The default
  // opens the file for its size alone.
  virtual bool StampOf(const std::filesystem::path& path, FileStamp* stamp, std::string* error);

  bool IsRegularFile(const std::filesystem::path& path) {
    return TypeOf(path) == FileType::kRegular;
  }
};

// "<what> <path>: <text of error_number>", the form of every error above.
std::string FileErrorText(std::string_view what, const std::filesystem::path& path,
                          int error_number);

std::string FileErrorText(std::string_view what, const std::filesystem::path& path,
                          std::string_view reason);
// "<what> <path>: not a regular file".
std::string NotRegularFileText(std::string_view what, const std::filesystem::path& path);

// True when `path` holds a NUL byte (see the top of this file).
bool HoldsNul(const std::filesystem::path& path);

}  // namespace quillon::platform
