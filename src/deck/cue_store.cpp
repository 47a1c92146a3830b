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

namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of the first line of `section` whose key is a slot number
// (1..CueStore::kSlots, written as the decimal text, letter case aside as
// IniFile matches keys), per slot, read as IniFile reads lines: a section may
// occur more than once, the first key found counts. One pass over the text,
// and only the section's own lines are looked into.
std::array<std::optional<std::string>, CueStore::kSlots> FindSlotValues(std::string_view text,
                                                                       std::string_view section) {
  std::array<std::optional<std::string>, CueStore::kSlots> values;
  bool inside = false;
  int found = 0;
  size_t i = 0;
  while (i < text.size() && found < CueStore::kSlots) {
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(i, end - i);
    i = end;
    if (end < text.size()) ++i;  // CR, LF, or the CR of CR LF
    if (end < text.size() && text[end] == '\r' && i < text.size() && text[i] == '\n') ++i;
    std::string_view t = TrimBlanks(raw);
    if (!t.empty() && t.front() == '[') {
      size_t close = t.rfind(']');
      inside = (close == std::string_view::npos || close == 0 ? t.substr(1)
                                                              : t.substr(1, close - 1)) == section;
      continue;
    }
    if (!inside || t.empty() || t.front() == ';' || t.front() == '#') continue;
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = TrimBlanks(t.substr(0, eq));
    if (key.size() != 1 || key[0] < '1' || key[0] >= '1' + CueStore::kSlots) continue;
    std::optional<std::string>& slot = values[key[0] - '1'];
    if (slot) continue;
    std::string_view value = TrimBlanks(raw.substr(raw.find('=') + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    slot = std::string(value);
    ++found;
  }
  return values;
}

int32_t CueNumber(const std::string& section, int key, const std::optional<std::string>& text,
                  std::string* error) {
  std::string value = text.value_or("0");
  if (value.size() > CueStore::kMaxValueChars) value.resize(CueStore::kMaxValueChars);
  std::optional<int64_t> result = platform::ParseWholeNumber(value);
  if (!result || *result < INT32_MIN || *result > INT32_MAX) {
    if (error)
      *error = "cue point " + std::to_string(key) + " of \"" + section +
               "\" is not a whole number: \"" + value + "\"";
    return 0;
  }
  return static_cast<int32_t>(*result);
}

}  // namespace

std::optional<std::array<std::optional<std::string>, CueStore::kSlots>> CueStore::ReadSlotTexts(
    const std::string& section) const {
  if (!UsableSection(section)) return std::nullopt;
  std::string text;
  if (env_.ReadFile(path_, &text, nullptr) != platform::Env::ReadResult::kRead) {
    return std::nullopt;
  }
  return FindSlotValues(text, section);
}

std::array<int32_t, CueStore::kSlots> CueStore::ReadCueValues(const std::string& section,
                                                             std::string* error) const {
  std::array<int32_t, kSlots> cues{};
  const auto texts = ReadSlotTexts(section);
  if (!texts) return cues;
  for (int slot = 0; slot < kSlots; ++slot) {
    std::string slot_error;
    cues[slot] = CueNumber(section, slot + 1, (*texts)[slot], &slot_error);
    if (error && error->empty()) *error = slot_error;
  }
  return cues;
}

int32_t CueStore::ReadCueValue(const std::string& section, int key, std::string* error) const {
  if (key < 1 || key > kSlots) return 0;
  const auto texts = ReadSlotTexts(section);
  return texts ? CueNumber(section, key, (*texts)[key - 1], error) : 0;
}
}  // namespace quillon::deck
