#include "chrome/system_info.h"

#include <lame/lame.h>
#include <mpg123.h>
#include <portaudio.h>
#include <rubberband/rubberband-c.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/utsname.h>

#include <boost/version.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quillon::chrome {
namespace {

// The value of the first line "key<sep>value" of `text` (blanks and quotes
// around the value dropped), or "".
std::string Field(const std::string& text, const std::string& key, char sep) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find(sep);
    if (at == std::string::npos) continue;
    std::string name = line.substr(0, at);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name != key) continue;
    std::string value = line.substr(at + 1);
    size_t first = value.find_first_not_of(" \t\"");
    size_t last = value.find_last_not_of(" \t\"");
    return first == std::string::npos ? "" : value.substr(first, last - first + 1);
  }
  return "";
}

int CountLinesStarting(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) n += line.rfind(prefix, 0) == 0;
  return n;
}

// "16318480 kB" → "15.6 GiB".
std::string Memory(const std::string& kib_text) {
  char* end = nullptr;
  double kib = std::strtod(kib_text.c_str(), &end);
  if (end == kib_text.c_str()) return "";
  char out[32];
  std::snprintf(out, sizeof out, "%.1f GiB", kib / (1024.0 * 1024.0));
  return out;
}

// The sound server the user's session offers, by its socket.
std::string SoundServer(const SystemSources& s) {
  if (std::string server = s.getenv("PULSE_SERVER"); !server.empty()) {
    return "PulseAudio protocol at " + server;
  }
  std::string runtime = s.getenv("XDG_RUNTIME_DIR");
  if (!runtime.empty()) {
    if (s.exists(runtime + "/pipewire-0")) return "PipeWire";
    if (s.exists(runtime + "/pulse/native")) return "PulseAudio";
  }
  return "none found (ALSA direct)";
}

}  // namespace

SystemSources SystemSources::Real() {
  SystemSources s;
  s.read_file = [](const std::string& path) -> std::optional<std::string> {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  s.uname = []() -> std::optional<std::vector<std::string>> {
    struct utsname u;
    if (::uname(&u) != 0) return std::nullopt;
    return std::vector<std::string>{u.sysname, u.release, u.version, u.machine};
  };
  s.getenv = [](const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return std::string(v ? v : "");
  };
  s.exists = [](const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
  };
  return s;
}

std::vector<std::pair<std::string, std::string>> LibraryVersions() {
  char boost[32];
  std::snprintf(boost, sizeof boost, "%d.%d.%d", BOOST_VERSION / 100000, BOOST_VERSION / 100 % 1000,
                BOOST_VERSION % 100);
  return {
      {"PortAudio", Pa_GetVersionText()},
      {"libmpg123", "API " + std::to_string(MPG123_API_VERSION)},
      {"libsndfile", sf_version_string()},
      {"libsamplerate", src_get_version()},
      {"Rubber Band", RUBBERBAND_VERSION},
      {"LAME", get_lame_version()},
      {"Boost", boost},
  };
}

std::optional<std::string> GatherSystemInfo(
    const SystemSources& s, const AudioFacts& audio,
    const std::vector<std::pair<std::string, std::string>>& libraries) {
  std::optional<std::vector<std::string>> uts = s.uname();
  if (!uts || uts->size() < 4) return std::nullopt;
  std::ostringstream out;
  out << "Quillon " << QUILLON_VERSION << "\n";
  std::string os;
  if (auto release = s.read_file("/etc/os-release")) os = Field(*release, "PRETTY_NAME", '=');
  out << "OS: " << (os.empty() ? (*uts)[0] : os) << "\n";
  out << "Kernel: " << (*uts)[0] << " " << (*uts)[1] << " " << (*uts)[2] << " (" << (*uts)[3]
      << ")\n";
  std::string cpu = "unknown";
  if (auto info = s.read_file("/proc/cpuinfo")) {
    std::string model = Field(*info, "model name", ':');
    int cores = CountLinesStarting(*info, "processor");
    if (!model.empty()) cpu = model + (cores > 0 ? ", " + std::to_string(cores) + " threads" : "");
  }
  out << "CPU: " << cpu << "\n";
  std::string memory = "unknown";
  if (auto info = s.read_file("/proc/meminfo")) {
    std::string total = Memory(Field(*info, "MemTotal", ':'));
    std::string available = Memory(Field(*info, "MemAvailable", ':'));
    if (!total.empty()) memory = total + (available.empty() ? "" : ", " + available + " free");
  }
  out << "Memory: " << memory << "\n";
  out << "Sound server: " << SoundServer(s) << "\n";
  out << "Output: " << audio.output << ", " << audio.output_rate << " Hz, " << audio.buffer_frames
      << " frames a buffer, " << audio.underruns << " underruns so far\n";
  out << "Libraries:";
  for (const auto& [name, version] : libraries) out << "\n  " << name << " " << version;
  out << "\n";
  return out.str();
}

}  // namespace quillon::chrome
