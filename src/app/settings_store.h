// UI thread only. The per-user settings store: text values addressed by an
// application name ("Quillon", "Brevant"), a section and a key.
//
// One INI file per application name in the config folder ("Quillon.ini").
// A read gives the caller's default when the key was never written; a write
// is on disk at once, atomically (temporary file and rename), so a crash
// never loses the other settings. Failures are logged, never raised: a value
// that cannot be read gives the default.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "platform/ini_file.h"

namespace quillon::app {

class SettingsStore {
 public:
  explicit SettingsStore(std::filesystem::path config_dir) : dir_(std::move(config_dir)) {}

  std::string GetSetting(const std::string& app, const std::string& section,
                         const std::string& key, const std::string& default_value = "");
  // Returns false when the file could not be written (the value is still
  // kept for this run).
  bool SaveSetting(const std::string& app, const std::string& section, const std::string& key,
                   const std::string& value);

  std::filesystem::path FileFor(const std::string& app) const { return dir_ / (app + ".ini"); }

 private:
  platform::IniFile& Load(const std::string& app);

  std::filesystem::path dir_;
  std::map<std::string, platform::IniFile> files_;
};

}  // namespace quillon::app
