#include "platform/ini_file.h"

#include <algorithm>
#include <cctype>

namespace quillon::platform {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string EncodeValue(std::string_view value) {
  std::string v(value);
  std::replace(v.begin(), v.end(), '\r', ' ');
  std::replace(v.begin(), v.end(), '\n', ' ');
  bool quote = !v.empty() && (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' ||
                              v.back() == '\t' || v.front() == '"' || v.back() == '"');
  return quote ? "\"" + v + "\"" : v;
}

std::string DecodeValue(std::string_view raw) {
  std::string_view v = Trim(raw);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

}  // namespace

IniFile IniFile::Parse(std::string_view text, SectionMatch sections) {
  IniFile ini;
  ini.sections_ = sections;
  std::string section;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(i, end - i);
    i = end;
    if (i < text.size() && text[i] == '\r') ++i;
    if (end < text.size() && text[end] == '\r' && i < text.size() && text[i] == '\n')
      ++i;
    else if (end < text.size() && text[end] == '\n')
      ++i;

    Line line{std::string(raw), section, "", false};
    std::string_view t = Trim(raw);
    if (!t.empty() && t.front() == '[') {
      size_t close = t.rfind(']');
      section = std::string(close == std::string_view::npos || close == 0 ? t.substr(1)
                                                                          : t.substr(1, close - 1));
      line.section = section;
      line.is_header = true;
    } else if (!t.empty() && t.front() != ';' && t.front() != '#') {
      size_t eq = t.find('=');
      if (eq != std::string_view::npos) line.key = std::string(Trim(t.substr(0, eq)));
    }
    ini.lines_.push_back(std::move(line));
  }
  return ini;
}

std::string IniFile::Serialize() const {
  std::string out;
  for (const auto& line : lines_) {
    out += line.text;
    out += "\r\n";
  }
  return out;
}

bool IniFile::SameSection(std::string_view a, std::string_view b) const {
  return sections_ == SectionMatch::kExact ? a == b : SameName(a, b);
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
  for (const auto& line : lines_) {
    if (!line.is_header && !line.key.empty() && SameSection(line.section, section) &&
        SameName(line.key, key)) {
      return DecodeValue(std::string_view(line.text).substr(line.text.find('=') + 1));
    }
  }
  return std::nullopt;
}

void IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  std::string text = std::string(key) + "=" + EncodeValue(value);
  int last_in_section = -1;
  bool have_section = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    Line& line = lines_[i];
    if (!SameSection(line.section, section)) continue;
    if (line.is_header) have_section = true;
    if (!have_section) continue;
    if (!line.is_header && !line.key.empty() && SameName(line.key, key)) {
      line.text = text;
      return;
    }
    if (!Trim(line.text).empty()) last_in_section = static_cast<int>(i);
  }
  Line entry{text, std::string(section), std::string(key), false};
  if (!have_section) {
    lines_.push_back(Line{"[" + std::string(section) + "]", std::string(section), "", true});
    lines_.push_back(std::move(entry));
    return;
  }
  lines_.insert(lines_.begin() + last_in_section + 1, std::move(entry));
}

IniFile LoadIniFile(const std::filesystem::path& path, Env& env) {
  std::string text;
  if (env.ReadFile(path, &text, nullptr) != Env::ReadResult::kRead) return IniFile();
  return IniFile::Parse(text);
}

bool SaveIniFile(const std::filesystem::path& path, const IniFile& ini, std::string* error,
                 Env& env) {
  return env.WriteFileAtomically(path, ini.Serialize(), error);
}

}  // namespace quillon::platform
