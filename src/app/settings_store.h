// UI thread only. The per-user settings store: text values addressed by an
// application name ("Quillon", "Brevant"), a section and a key.
//
// One INI file per application name in the config folder ("Quillon.ini").
// A read gives the caller's default when the key was never written. A write
// reads the file afresh, replaces that one value and writes the file back at
// once, atomically (temporary file and rename): every other line stays as it
// is on disk, so an edit made outside the program, or by a second instance,
// survives the next option change. Reads come from the file as last read or
// written. Failures are logged, never raised: a value that cannot be read
// gives the default.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/env.h"
#include "platform/ini_file.h"
#include "platform/settings.h"

namespace quillon::app {

class SettingsStore : public platform::Settings {
 public:
  explicit SettingsStore(std::filesystem::path config_dir,
                         platform::Env& env = platform::Env::Default())
      : dir_(std::move(config_dir)), env_(env) {}

  std::string GetSetting(const std::string& app, const std::string& section, const std::string& key,
                         const std::string& default_value = "") override;
  // Returns false when the file could not be written: the value is still
  // kept for this run, and written with the next write that succeeds. An
  // existing file that cannot be read is never written over (that would
  // lose every other setting).
  bool SaveSetting(const std::string& app, const std::string& section, const std::string& key,
                   const std::string& value) override;

  std::filesystem::path FileFor(const std::string& app) const { return dir_ / (app + ".ini"); }

 private:
  struct Cached {
    platform::IniFile ini;
    // Values whose write failed, in order, to be written with the next one.
    std::vector<std::tuple<std::string, std::string, std::string>> unsaved;
  };
  Cached& Load(const std::string& app);

  std::filesystem::path dir_;
  platform::Env& env_;
  std::map<std::string, Cached> files_;
};

}  // namespace quillon::app
