// Fuzzer thread only. A scratch folder for one fuzzer process, on a memory
// file system when there is one. Its name is the same in every run (no
// process id), so the paths a target builds from it, and with them the
// inputs' coverage, do not change from one run to the next: a fixed seed then
// replays the same inputs. Two processes of one fuzzer at once would share it.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace quillon::fuzz {

inline std::filesystem::path ScratchDir(const char* name) {
  std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                   ? "/dev/shm"
                                   : std::filesystem::temp_directory_path();
  std::filesystem::path dir = base / name;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::filesystem::create_directories(dir);
  return dir;
}

inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quillon::fuzz
