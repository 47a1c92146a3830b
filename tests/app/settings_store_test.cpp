#include "app/settings_store.h"

#include <gtest/gtest.h>

#include "platform/fault_env.h"
#include "platform/memory_env.h"

namespace quillon::app {
namespace {

const std::filesystem::path kFile = "/cfg/Quillon.ini";

TEST(SettingsStore, AWriteReplacesOneValueAndKeepsTheFileAsItIsOnDisk) {
  platform::MemoryEnv env;
  env.SetFile(kFile, "[Option]\r\nPitch_Range=Large\r\n");
  SettingsStore settings("/cfg", env);
  EXPECT_EQ(settings.GetSetting("Quillon", "Option", "Pitch_Range"), "Large");

  // Edited outside the program (or by a second instance) after it was read.
  const std::string edited =
      "; mine\r\n[Option]\r\nMulti_Instance=No\r\nPitch_Range=Large\r\n[Record]\r\nFileName=7\r\n";
  env.SetFile(kFile, edited);
  ASSERT_TRUE(settings.SaveSetting("Quillon", "Option", "Pitch_Range", "Small"));
  EXPECT_EQ(env.Contents(kFile),
            "; mine\r\n[Option]\r\nMulti_Instance=No\r\nPitch_Range=Small\r\n[Record]\r\n"
            "FileName=7\r\n");
  EXPECT_EQ(settings.GetSetting("Quillon", "Record", "FileName"), "7");
  EXPECT_EQ(settings.GetSetting("Quillon", "Option", "Pitch_Range"), "Small");
}

TEST(SettingsStore, AFileThatCannotBeReadOrWrittenIsLeftAloneAndTheValueKept) {
  platform::MemoryEnv mem;
  const std::string before = "[Option]\r\nPitch_Range=Large\r\n";
  mem.SetFile(kFile, before);
  platform::FaultEnv env(mem);
  SettingsStore settings("/cfg", env);
  for (auto op : {platform::FaultEnv::Op::kReadFile, platform::FaultEnv::Op::kWriteFile}) {
    env.Fail(op, kFile);
    EXPECT_FALSE(settings.SaveSetting("Quillon", "Option", "AutoReset_Pitch", "Yes"));
    EXPECT_EQ(mem.Contents(kFile), before) << "nothing lost";
    EXPECT_EQ(settings.GetSetting("Quillon", "Option", "AutoReset_Pitch"), "Yes") << "kept";
    env.Heal();
  }
  // The next write that succeeds carries the values that were not written.
  ASSERT_TRUE(settings.SaveSetting("Quillon", "Option", "Multi_Instance", "Yes"));
  EXPECT_EQ(mem.Contents(kFile),
            "[Option]\r\nPitch_Range=Large\r\nAutoReset_Pitch=Yes\r\nMulti_Instance=Yes\r\n");
}

}  // namespace
}  // namespace quillon::app
