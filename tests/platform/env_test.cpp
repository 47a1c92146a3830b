#include "platform/env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "media/media_fixture.h"
#include "platform/fault_env.h"
#include "platform/memory_env.h"

namespace quillon::platform {
namespace {

using ::testing::HasSubstr;
using FileType = Env::FileType;
using ReadResult = Env::ReadResult;
using OpenMode = Env::OpenMode;

// The same contract, on a real folder and in memory. Each case makes a
// regular file "f" holding "0123456789", a folder "d" and something else "x".
struct Fixture {
  virtual ~Fixture() = default;
  virtual Env& env() = 0;
  virtual std::filesystem::path root() = 0;
};

struct PosixFixture : Fixture {
  PosixFixture() {
    testing::WriteBytes(dir.path() / "f", "0123456789");
    std::filesystem::create_directory(dir.path() / "d");
    ::mkfifo((dir.path() / "x").c_str(), 0644);
  }
  Env& env() override { return Env::Default(); }
  std::filesystem::path root() override { return dir.path(); }
  testing::TempDir dir;
};

struct MemoryFixture : Fixture {
  MemoryFixture() {
    mem.SetFile("/r/f", "0123456789");
    mem.AddFolder("/r/d");
    mem.AddSpecial("/r/x");
  }
  Env& env() override { return mem; }
  std::filesystem::path root() override { return "/r"; }
  MemoryEnv mem;
};

class EnvContract : public ::testing::TestWithParam<bool> {
 protected:
  EnvContract() {
    if (GetParam()) {
      f_ = std::make_unique<PosixFixture>();
    } else {
      f_ = std::make_unique<MemoryFixture>();
    }
  }
  Env& env() { return f_->env(); }
  std::filesystem::path At(const char* name) { return f_->root() / name; }
  std::unique_ptr<Fixture> f_;
};

TEST_P(EnvContract, TypesAndWholeFileReads) {
  EXPECT_EQ(env().TypeOf(At("f")), FileType::kRegular);
  EXPECT_EQ(env().TypeOf(At("d")), FileType::kDirectory);
  EXPECT_EQ(env().TypeOf(At("x")), FileType::kOther);
  EXPECT_EQ(env().TypeOf(At("none")), FileType::kMissing);
  EXPECT_EQ(env().TypeOf(At("f").string() + std::string(1, '\0') + "x"), FileType::kMissing);

  std::string contents, error;
  EXPECT_EQ(env().ReadFile(At("f"), &contents, &error), ReadResult::kRead);
  EXPECT_EQ(contents, "0123456789");
  EXPECT_EQ(env().ReadFile(At("none"), &contents, &error), ReadResult::kMissing);
  EXPECT_THAT(error, HasSubstr("Cannot open " + At("none").string()));
  // A folder or a FIFO is refused at once, never waited on.
  for (const char* name : {"d", "x"}) {
    error.clear();
    EXPECT_EQ(env().ReadFile(At(name), &contents, &error), ReadResult::kFailed) << name;
    EXPECT_THAT(error, HasSubstr("not a regular file")) << name;
    EXPECT_EQ(env().OpenFile(At(name), OpenMode::kRead, &error), nullptr) << name;
  }
}

TEST_P(EnvContract, AtomicWritesReplaceWholeFiles) {
  std::string contents, error;
  ASSERT_TRUE(env().WriteFileAtomically(At("new"), "fresh", &error)) << error;
  ASSERT_TRUE(env().WriteFileAtomically(At("f"), "short", &error)) << error;
  EXPECT_EQ(env().ReadFile(At("f"), &contents, &error), ReadResult::kRead);
  EXPECT_EQ(contents, "short");
  EXPECT_EQ(env().ReadFile(At("new"), &contents, &error), ReadResult::kRead);
  EXPECT_EQ(contents, "fresh");
  EXPECT_FALSE(env().WriteFileAtomically(At("d"), "x", &error));
  EXPECT_THAT(error, HasSubstr("Cannot write"));
}

TEST_P(EnvContract, OpenedFilesReadAndWriteInPlace) {
  std::string error;
  EXPECT_EQ(env().OpenFile(At("none"), OpenMode::kRead, &error), nullptr);
  auto file = env().OpenFile(At("f"), OpenMode::kReadWrite, &error);
  ASSERT_NE(file, nullptr) << error;
  int64_t size = 0;
  ASSERT_TRUE(file->Size(&size, &error));
  EXPECT_EQ(size, 10);
  ASSERT_TRUE(file->WriteAt(7, "ab", &error)) << error;
  ASSERT_TRUE(file->Sync(&error)) << error;
  char buf[8] = {};
  EXPECT_EQ(file->ReadAt(6, sizeof buf, buf, &error), 4);  // short only at the end
  EXPECT_EQ(std::string(buf, 4), "6ab9");
  EXPECT_EQ(file->ReadAt(10, sizeof buf, buf, &error), 0);
  std::string contents;
  env().ReadFile(At("f"), &contents, &error);
  EXPECT_EQ(contents, "0123456ab9");
}

TEST_P(EnvContract, FoldersListIdentityAndPermissions) {
  std::string error;
  if (GetParam()) std::filesystem::create_directories(At("d/inner"));  // memory folders are implied
  ASSERT_TRUE(env().WriteFileAtomically(At("d/inner/g"), "g", &error)) << error;
  std::vector<Env::DirEntry> entries;
  ASSERT_TRUE(env().ListDir(f_->root(), &entries, &error)) << error;
  std::map<std::string, FileType> listed;
  for (const auto& e : entries) listed[e.name] = e.type;
  EXPECT_EQ(listed,
            (std::map<std::string, FileType>{
                {"d", FileType::kDirectory}, {"f", FileType::kRegular}, {"x", FileType::kOther}}));
  ASSERT_TRUE(env().ListDir(At("d"), &entries, &error));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "inner");
  for (const char* name : {"none", "f"}) {
    EXPECT_FALSE(env().ListDir(At(name), &entries, &error)) << name;
    EXPECT_THAT(error, HasSubstr("Cannot read " + At(name).string()));
  }
  EXPECT_NE(env().FolderIdentity(At("d")), "");
  EXPECT_EQ(env().FolderIdentity(At("d")), env().FolderIdentity(At("d").string() + "/"));
  EXPECT_NE(env().FolderIdentity(At("d")), env().FolderIdentity(At("d/inner")));
  EXPECT_EQ(env().FolderIdentity(At("f")), "");
  EXPECT_EQ(env().FolderIdentity(At("none")), "");
  EXPECT_EQ(env().PermissionsOf(At("none")), -1);
  EXPECT_GE(env().PermissionsOf(At("f")), 0);
}

TEST(PosixEnv, LinksAreFollowedAndAFolderReachedTwiceIsOneFolder) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "real");
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  testing::WriteBytes(dir.path() / "ro", "x");
  ::chmod((dir.path() / "ro").c_str(), 0444);  // read as bits: root sees them too
  Env& env = Env::Default();
  std::vector<Env::DirEntry> entries;
  ASSERT_TRUE(env.ListDir(dir.path(), &entries, nullptr));
  std::map<std::string, FileType> listed;
  for (const auto& e : entries) listed[e.name] = e.type;
  EXPECT_EQ(listed["link"], FileType::kDirectory);
  EXPECT_EQ(listed["dangling"], FileType::kMissing);
  EXPECT_EQ(env.FolderIdentity(dir.path() / "link"), env.FolderIdentity(dir.path() / "real"));
  EXPECT_EQ(env.PermissionsOf(dir.path() / "ro"), 0444);
}

INSTANTIATE_TEST_SUITE_P(PosixAndMemory, EnvContract, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Posix" : "Memory"; });

TEST(FaultEnv, FailsChosenOperationsOnChosenPathsAndChangesNothing) {
  MemoryEnv mem;
  mem.SetFile("/a", "A");
  mem.SetFile("/b", "B");
  FaultEnv env(mem);
  env.Fail(FaultEnv::Op::kReadFile, "/a");
  env.Fail(FaultEnv::Op::kWriteFile, {}, ENOSPC);
  env.Fail(FaultEnv::Op::kWriteAt, "/b", EIO);
  std::string contents, error;
  EXPECT_EQ(env.ReadFile("/a", &contents, &error), ReadResult::kFailed);
  EXPECT_EQ(error, "Cannot open /a: Permission denied");
  EXPECT_EQ(env.ReadFile("/b", &contents, &error), ReadResult::kRead);
  EXPECT_FALSE(env.WriteFileAtomically("/b", "new", &error));
  EXPECT_THAT(error, HasSubstr("No space left"));
  auto file = env.OpenFile("/b", OpenMode::kReadWrite, &error);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->WriteAt(0, "x", &error));
  EXPECT_EQ(mem.Contents("/b"), "B");
  env.Heal();
  EXPECT_TRUE(file->WriteAt(0, "x", &error));
  EXPECT_EQ(env.ReadFile("/a", &contents, &error), ReadResult::kRead);
  EXPECT_EQ(mem.Contents("/b"), "x");
}

}  // namespace
}  // namespace quillon::platform
