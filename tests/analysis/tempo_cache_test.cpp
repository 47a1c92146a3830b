#include "analysis/tempo_cache.h"

#include <gtest/gtest.h>

#include "platform/fault_env.h"
#include "platform/memory_env.h"

namespace quillon::analysis {
namespace {

const std::filesystem::path kData = "/data";

TEST(TempoCache, SurvivesARunAndTellsRewrittenFilesApart) {
  platform::MemoryEnv env;
  env.AddFolder(kData);
  const FileStamp stamp{"/music/a\ttab.mp3", 1234, 1700000000123456789};
  {
    TempoCache cache(kData, env);
    EXPECT_FALSE(cache.Find(stamp).has_value());
    cache.Store(stamp, {128.25, 312.5, 0.875});
  }
  TempoCache again(kData, env);
  const std::optional<TempoEstimate> found = again.Find(stamp);
  ASSERT_TRUE(found.has_value());
  EXPECT_NEAR(found->bpm, 128.25, 1e-4);
  EXPECT_NEAR(found->first_beat_ms, 312.5, 0.05);
  EXPECT_NEAR(found->confidence, 0.875, 1e-3);
  // The same path with another size or time is another file.
  EXPECT_FALSE(again.Find({stamp.path, 1235, stamp.mtime_ns}).has_value());
  EXPECT_FALSE(again.Find({stamp.path, 1234, stamp.mtime_ns + 1}).has_value());
}

TEST(TempoCache, SkipsDamagedLines) {
  platform::MemoryEnv env;
  env.AddFolder(kData);
  env.SetFile(kData / TempoCache::kFileName,
              "garbage\n120\t10\t0.5\t1\t2\n"
              "x\t1\t1\t1\t1\t/bad.mp3\n"
              "99.5\t0\t1\t10\t20\t/good.mp3\n");
  TempoCache cache(kData, env);
  ASSERT_TRUE(cache.Find({"/good.mp3", 10, 20}).has_value());
  EXPECT_DOUBLE_EQ(cache.Find({"/good.mp3", 10, 20})->bpm, 99.5);
  EXPECT_FALSE(cache.Find({"/bad.mp3", 1, 1}).has_value());
}

TEST(TempoCache, AnUnreadableFileIsNeverOverwritten) {
  platform::MemoryEnv memory;
  memory.AddFolder(kData);
  memory.SetFile(kData / TempoCache::kFileName, "99.5\t0\t1\t10\t20\t/good.mp3\n");
  platform::FaultEnv env(memory);
  env.Fail(platform::FaultEnv::Op::kReadFile, kData / TempoCache::kFileName);
  TempoCache cache(kData, env);
  EXPECT_FALSE(cache.Find({"/good.mp3", 10, 20}).has_value());
  cache.Store({"/new.mp3", 1, 1}, {120, 0, 1});
  // Kept for this run, and the file as it was.
  EXPECT_TRUE(cache.Find({"/new.mp3", 1, 1}).has_value());
  EXPECT_EQ(*memory.Contents(kData / TempoCache::kFileName), "99.5\t0\t1\t10\t20\t/good.mp3\n");
}

TEST(TempoCache, AFailedWriteKeepsTheEntryForTheRun) {
  platform::MemoryEnv memory;
  memory.AddFolder(kData);
  platform::FaultEnv env(memory);
  env.Fail(platform::FaultEnv::Op::kWriteFile);
  TempoCache cache(kData, env);
  cache.Store({"/a.mp3", 1, 1}, {120, 0, 1});
  EXPECT_TRUE(cache.Find({"/a.mp3", 1, 1}).has_value());
  EXPECT_FALSE(memory.Contents(kData / TempoCache::kFileName).has_value());
}

}  // namespace
}  // namespace quillon::analysis
