// UI thread only. The options panel: pitch range, automatic pitch reset,
// multi-instance rule and the sound output device, each stored at once.
#pragma once

#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/settings_store.h"
#include "platform/state_tree.h"
#include "platform/ui_controls.h"

namespace quillon::app {

inline constexpr char kAppName[] = "Quillon";
inline constexpr char kOptionSection[] = "Option";
// Beside "Sound_Device" (the list position): the device's name, which finds
// it again when the list has changed.
inline constexpr char kDeviceNameKey[] = "Sound_Device_Name";

class OptionsPanel {
 public:
  struct Hooks {
    std::function<void(int index)> ApplyPitch;          // pitch index 0 or 1
    std::function<void(int position)> SetOutputDevice;  // the engine's OutputDevice
  };

  OptionsPanel(SettingsStore& settings, Hooks hooks)
      : settings_(settings), hooks_(std::move(hooks)) {}

  // A click on SelOption(i), i = 0..2. Other indexes: false, nothing changes.
  bool SelOptionClick(int i);
  // The device list's selection changed to `position` (by the user or by
  // start-up): stored under "Sound_Device" (and its name beside it) and
  // handed to the engine. A position outside the list: false, nothing
  // changes.
  bool SelectDevice(int position);

  // Start-up steps that belong to the panel.
  void RestoreMultiInstance();  // step 1
  std::string MultiInstanceSetting() { return Read("Multi_Instance"); }
  void RestorePitchRange();                          // step 10
  void RestoreAutoReset();                           // step 11
  void FillDevices(std::vector<std::string> names);  // step 12
  // Step 13: selects the stored device, found by its name first, then by
  // its position. With nothing stored, or when the stored device is not in
  // the list, nothing is selected and the engine gets the system default
  // (-1), without storing over the user's choice; false in that last case,
  // so that start-up can tell the user.
  bool RestoreDevice();

  int PitchRange() const { return pitch_range_; }
  bool AutoResetPitch() const { return auto_reset_pitch_; }
  const std::string& Caption(int i) const { return captions_.at(i); }
  // The selected list position, -1 for the system default.
  int Device() const { return device_; }
  const std::vector<std::string>& Devices() const { return devices_; }

  nlohmann::json ToJson() const;
  // Adds the `options` section.
  void RegisterState(platform::StateTree& tree);
  // Registers "SelOption" (click) and "cmbDevice" (change).
  void RegisterControls(platform::UiControls& controls);

 private:
  std::string Read(const std::string& key) {
    return settings_.GetSetting(kAppName, kOptionSection, key);
  }
  void Store(const std::string& key, const std::string& value) {
    settings_.SaveSetting(kAppName, kOptionSection, key, value);
  }
  void Changed() { section_.MarkDirty(); }

  SettingsStore& settings_;
  Hooks hooks_;
  platform::StateSection section_;
  std::array<std::string, 3> captions_{"Medium", "No", "No"};
  int pitch_range_ = 100;
  bool auto_reset_pitch_ = false;
  std::vector<std::string> devices_;
  int device_ = -1;
};

// The pitch divisor for a caption: 150 "Small", 100 "Medium", 50 "Large",
// 100 for anything else.
int PitchRangeFor(const std::string& caption);

}  // namespace quillon::app
