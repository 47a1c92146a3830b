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

TEST(SettingsStore, AStoredValueOutsideWhatItsKeyMayHoldGivesTheDefault) {
  struct Case {
    const char* app;
    const char* section;
    const char* key;
    std::string stored;
    bool kept;
  };
  const std::string huge(1024 * 1024, 'x');
  const Case cases[] = {
      {"Quillon", "Option", "Pitch_Range", "Large", true},
      {"Quillon", "Option", "Pitch_Range", huge, false},
      {"Quillon", "Option", "Pitch_Range", "large", false},  // captions are exact
      {"Quillon", "Option", "AutoReset_Pitch", "Yes", true},
      {"Quillon", "Option", "Multi_Instance", "Maybe", false},
      {"Quillon", "Option", "Multi_Instance", "", false},
      {"Quillon", "Option", "Buffer_Frames", "512", true},
      {"Quillon", "Option", "Buffer_Frames", "512ms", false},
      {"Quillon", "Option", "Sound_Device", "-1", false},
      {"Quillon", "Option", "Sound_Device_Name", std::string(1024, 'd'), true},
      {"Quillon", "Option", "Sound_Device_Name", std::string(1025, 'd'), false},
      {"Quillon", "Record", "FileName", "2147483647", true},
      {"Quillon", "Record", "FileName", "9223372036854775807", false},  // +1 overflowed
      {"Quillon", "Record", "FileName", "-3", false},
      {"Quillon", "Record", "AutoStart", "2", false},
      {"Quillon", "Window", "Width", "800", true},
      {"Quillon", "Window", "Left", "99999999999", false},
      {"Quillon", "Sampel_Loop", "3", "1", true},
      {"Quillon", "Sampel_Loop", "3", "yes", false},
      {"Brevant", "Settings Samples\\Control 12", "Vol", "100", true},
      {"Brevant", "Settings Samples\\Control 12", "Vol", "101", false},
      {"Brevant", "Settings Samples\\Control 1", "Caption", std::string(257, 'c'), false},
      {"Brevant", "Settings Samples\\Control 1", "FileName", "/music/pad.wav", true},
      // A key with no rule of its own still has a length cap.
      {"Quillon", "Unknown", "Key", std::string(kMaxSettingBytes, 'k'), true},
      {"Quillon", "Unknown", "Key", std::string(kMaxSettingBytes + 1, 'k'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + " " + c.key + " = " + c.stored.substr(0, 30));
    platform::MemoryEnv env;
    env.SetFile("/cfg/" + std::string(c.app) + ".ini",
                "[" + std::string(c.section) + "]\r\n" + c.key + "=" + c.stored + "\r\n");
    SettingsStore settings("/cfg", env);
    EXPECT_EQ(settings.GetSetting(c.app, c.section, c.key, "default"),
              c.kept ? c.stored : "default");
  }
}

}  // namespace
}  // namespace quillon::app
