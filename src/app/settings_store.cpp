#include "app/settings_store.h"

#include "platform/log.h"

namespace quillon::app {

platform::IniFile& SettingsStore::Load(const std::string& app) {
  auto it = files_.find(app);
  if (it == files_.end()) it = files_.emplace(app, platform::LoadIniFile(FileFor(app))).first;
  return it->second;
}

std::string SettingsStore::GetSetting(const std::string& app, const std::string& section,
                                      const std::string& key, const std::string& default_value) {
  return Load(app).Get(section, key).value_or(default_value);
}

bool SettingsStore::SaveSetting(const std::string& app, const std::string& section,
                                const std::string& key, const std::string& value) {
  platform::IniFile& ini = Load(app);
  ini.Set(section, key, value);
  std::string error;
  if (!platform::SaveIniFile(FileFor(app), ini, &error)) {
    platform::LogError("settings not saved: " + error);
    return false;
  }
  return true;
}

}  // namespace quillon::app
