#include "app/settings_store.h"

#include "platform/log.h"

namespace quillon::app {

SettingsStore::Cached& SettingsStore::Load(const std::string& app) {
  auto it = files_.find(app);
  if (it == files_.end()) {
    it = files_.emplace(app, Cached{platform::LoadIniFile(FileFor(app), env_), {}}).first;
  }
  return it->second;
}

std::string SettingsStore::GetSetting(const std::string& app, const std::string& section,
                                      const std::string& key, const std::string& default_value) {
  return Load(app).ini.Get(section, key).value_or(default_value);
}

bool SettingsStore::SaveSetting(const std::string& app, const std::string& section,
                                const std::string& key, const std::string& value) {
  Cached& cached = Load(app);
  cached.ini.Set(section, key, value);
  cached.unsaved.emplace_back(section, key, value);

  std::string text, error;
  if (env_.ReadFile(FileFor(app), &text, &error) == platform::Env::ReadResult::kFailed) {
    platform::LogError("settings not saved: " + error);
    return false;
  }
  platform::IniFile on_disk = platform::IniFile::Parse(text);
  for (const auto& [s, k, v] : cached.unsaved) on_disk.Set(s, k, v);
  if (!platform::SaveIniFile(FileFor(app), on_disk, &error, env_)) {
    platform::LogError("settings not saved: " + error);
    return false;
  }
  cached.ini = std::move(on_disk);
  cached.unsaved.clear();
  return true;
}

}  // namespace quillon::app
