#include "deck/cue_store.h"

#include <climits>
#include <optional>

#include "platform/ini_file.h"
#include "platform/numbers.h"

namespace quillon::deck {
namespace {

constexpr auto kSections = platform::IniFile::SectionMatch::kExact;

// A section is written as one "[name]" line: a name holding a line break
// would turn the rest of the track's path into other sections and keys.
bool UsableSection(const std::string& section) {
  return !section.empty() && section.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

bool CueStore::WriteCueValue(const std::string& section, int key, int32_t value,
                             std::string* error) const {
  if (!UsableSection(section)) {
    *error = "no cue point is kept for the track path \"" + section + "\"";
    return false;
  }
  std::string text;
  // Only a file that is not there yet starts empty; one that is there but
  // cannot be read is left alone.
  std::string read_error;
  if (env_.ReadFile(path_, &text, &read_error) == platform::Env::ReadResult::kFailed) {
    *error = read_error;
    return false;
  }
  platform::IniFile ini = platform::IniFile::Parse(text, kSections);
  ini.Set(section, std::to_string(key), std::to_string(value));
  return platform::SaveIniFile(path_, ini, error, env_);
}

int32_t CueStore::ReadCueValue(const std::string& section, int key, std::string* error) const {
  if (!UsableSection(section)) return 0;
  std::string text;
  if (env_.ReadFile(path_, &text, nullptr) != platform::Env::ReadResult::kRead) return 0;
  std::string value =
      platform::IniFile::Parse(text, kSections).Get(section, std::to_string(key)).value_or("0");
  if (value.size() > kMaxValueChars) value.resize(kMaxValueChars);
  std::optional<int64_t> result = platform::ParseWholeNumber(value);
  if (!result || *result < INT32_MIN || *result > INT32_MAX) {
    if (error)
      *error = "cue point " + std::to_string(key) + " of \"" + section +
               "\" is not a whole number: \"" + value + "\"";
    return 0;
  }
  return static_cast<int32_t>(*result);
}

}  // namespace quillon::deck
