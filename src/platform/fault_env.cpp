#include "platform/fault_env.h"

namespace quillon::platform {

class FaultEnv::File : public OpenedFile {
 public:
  File(const FaultEnv& env, std::unique_ptr<OpenedFile> base, std::filesystem::path path)
      : env_(env), base_(std::move(base)), path_(std::move(path)) {}

  bool Size(int64_t* bytes, std::string* error) override { return base_->Size(bytes, error); }
  bool Stamp(FileStamp* stamp, std::string* error) override { return base_->Stamp(stamp, error); }

  int64_t ReadAt(int64_t offset, size_t size, void* data, std::string* error) override {
    if (int e = env_.FaultFor(Op::kReadAt, path_)) {
      if (error) *error = FileErrorText("Cannot read", path_, e);
      return -1;
    }
    return base_->ReadAt(offset, size, data, error);
  }

  bool WriteAt(int64_t offset, std::string_view data, std::string* error) override {
    if (int e = env_.FaultFor(Op::kWriteAt, path_)) {
      if (error) *error = FileErrorText("Cannot write", path_, e);
      return false;
    }
    return base_->WriteAt(offset, data, error);
  }

  bool Sync(std::string* error) override {
    if (int e = env_.FaultFor(Op::kSync, path_)) {
      if (error) *error = FileErrorText("Cannot write", path_, e);
      return false;
    }
    return base_->Sync(error);
  }

 private:
  const FaultEnv& env_;
  std::unique_ptr<OpenedFile> base_;
  std::filesystem::path path_;
};

void FaultEnv::Fail(Op op, const std::filesystem::path& path, int error_number) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back(Rule{op, path, error_number});
}

void FaultEnv::Heal() {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.clear();
}

int FaultEnv::FaultFor(Op op, const std::filesystem::path& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Rule& rule : rules_) {
    if (rule.op == op && (rule.path.empty() || rule.path == path)) return rule.error_number;
  }
  return 0;
}

Env::ReadResult FaultEnv::ReadFile(const std::filesystem::path& path, std::string* contents,
                                   std::string* error) {
  if (int e = FaultFor(Op::kReadFile, path)) {
    if (error) *error = FileErrorText("Cannot open", path, e);
    return e == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  }
  return base_.ReadFile(path, contents, error);
}

bool FaultEnv::WriteFileAtomically(const std::filesystem::path& path, std::string_view contents,
                                   std::string* error) {
  if (int e = FaultFor(Op::kWriteFile, path)) {
    if (error) *error = FileErrorText("Cannot write", path, e);
    return false;
  }
  return base_.WriteFileAtomically(path, contents, error);
}

bool FaultEnv::WritePrivateFileAtomically(const std::filesystem::path& path,
                                          std::string_view contents, std::string* error) {
  if (int e = FaultFor(Op::kWriteFile, path)) {
    if (error) *error = FileErrorText("Cannot write", path, e);
    return false;
  }
  return base_.WritePrivateFileAtomically(path, contents, error);
}

std::unique_ptr<OpenedFile> FaultEnv::OpenFile(const std::filesystem::path& path, OpenMode mode,
                                               std::string* error) {
  if (int e = FaultFor(mode == OpenMode::kRead ? Op::kOpenRead : Op::kOpenReadWrite, path)) {
    if (error) *error = FileErrorText("Cannot open", path, e);
    return nullptr;
  }
  std::unique_ptr<OpenedFile> file = base_.OpenFile(path, mode, error);
  if (!file) return nullptr;
  return std::make_unique<File>(*this, std::move(file), path);
}

bool FaultEnv::StampOf(const std::filesystem::path& path, FileStamp* stamp, std::string* error) {
  if (int e = FaultFor(Op::kOpenRead, path)) {
    if (error) *error = FileErrorText("Cannot open", path, e);
    return false;
  }
  return base_.StampOf(path, stamp, error);
}

bool FaultEnv::ListDir(const std::filesystem::path& dir, std::vector<DirEntry>* entries,
                       std::string* error) {
  if (int e = FaultFor(Op::kListDir, dir)) {
    entries->clear();
    if (error) *error = FileErrorText("Cannot read", dir, e);
    return false;
  }
  return base_.ListDir(dir, entries, error);
}

bool FaultEnv::Rename(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::string* error) {
  if (int e = FaultFor(Op::kRename, from)) {
    if (error) *error = FileErrorText("Cannot rename", from, e);
    return false;
  }
  return base_.Rename(from, to, error);
}

}  // namespace quillon::platform
