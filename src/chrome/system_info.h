// Any thread (plain functions). The system information view of the About
// box: what a user copies into a bug report. OS and kernel, CPU, memory, the
// sound server and output, and the versions of the libraries in use.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillon::chrome {

// The facts of the running output, given by its owner.
struct AudioFacts {
  std::string output;  // the device or back end in use
  int output_rate = 0;
  int buffer_frames = 0;
  int64_t underruns = 0;
};

// Where the facts of the machine come from; tests give their own.
struct SystemSources {
  // The text of a file (/proc/cpuinfo, /etc/os-release ...), nullopt when it
  // cannot be read.
  std::function<std::optional<std::string>(const std::string& path)> read_file;
  // {system name, release, version, machine}; nullopt when it fails.
  std::function<std::optional<std::vector<std::string>>()> uname;
  std::function<std::string(const std::string& name)> getenv;
  std::function<bool(const std::string& path)> exists;

  static SystemSources Real();
};

// The libraries linked in, with their versions.
std::vector<std::pair<std::string, std::string>> LibraryVersions();

// The view's text, one fact a line; nullopt when the system itself (its name
// and kernel) cannot be read.
std::optional<std::string> GatherSystemInfo(
    const SystemSources& sources, const AudioFacts& audio,
    const std::vector<std::pair<std::string, std::string>>& libraries);

}  // namespace quillon::chrome
