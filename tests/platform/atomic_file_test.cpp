#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace quillon::platform {
namespace {

namespace fs = std::filesystem;

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryFile) {
  fs::path dir = fs::path(::testing::TempDir()) / "atomic_replace";
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_TRUE(WriteFileAtomically(dir / "PL1.dat", std::string(100000, 'x'), nullptr));
  ASSERT_TRUE(WriteFileAtomically(dir / "PL1.dat", "short", nullptr));
  std::string back;
  ASSERT_TRUE(ReadWholeFile(dir / "PL1.dat", &back, nullptr));
  EXPECT_EQ(back, "short");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailureKeepsTheOldFileAndSaysWhy) {
  fs::path dir = fs::path(::testing::TempDir()) / "atomic_fail";
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_TRUE(WriteFileAtomically(dir / "f", "old", nullptr));
  std::string error;
  // A folder in the way of the name: the rename fails.
  EXPECT_FALSE(WriteFileAtomically(dir, "new", &error));
  EXPECT_NE(error.find("Cannot write"), std::string::npos);
  EXPECT_FALSE(WriteFileAtomically(dir / "no" / "such" / "f", "new", &error));
  std::string back;
  ASSERT_TRUE(ReadWholeFile(dir / "f", &back, nullptr));
  EXPECT_EQ(back, "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quillon::platform
