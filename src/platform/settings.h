// UI thread only. The per-user settings as the subsystems see them: text
// values addressed by an application name ("Quillon", "Brevant"), a section
// and a key. The app's SettingsStore is the real one; a part that only reads
// and writes values takes this, so it needs nothing else of the app.
#pragma once

#include <string>

namespace quillon::platform {

class Settings {
 public:
  virtual ~Settings() = default;

  // The stored value, or `default_value` when the key was never written.
  virtual std::string GetSetting(const std::string& app, const std::string& section,
                                 const std::string& key, const std::string& default_value = "") = 0;
  // Stores the value at once; false when it could not be written (it is then
  // kept for this run).
  virtual bool SaveSetting(const std::string& app, const std::string& section,
                           const std::string& key, const std::string& value) = 0;
};

}  // namespace quillon::platform
