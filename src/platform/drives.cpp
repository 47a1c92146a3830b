#include "platform/drives.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "platform/paths.h"

namespace quillon::platform {
namespace {

constexpr std::string_view kPseudoTypes[] = {
    "proc",     "sysfs",     "cgroup",  "cgroup2",     "tmpfs",           "devtmpfs",   "devpts",
    "mqueue",   "hugetlbfs", "debugfs", "tracefs",     "securityfs",      "pstore",     "bpf",
    "configfs", "fusectl",   "autofs",  "binfmt_misc", "efivarfs",        "rpc_pipefs", "nsfs",
    "squashfs", "ramfs",     "overlay", "fuse.portal", "fuse.gvfsd-fuse", "selinuxfs",  "nfsd"};

constexpr std::string_view kNetworkTypes[] = {
    "nfs", "nfs4", "cifs",      "smb3",        "smbfs", "fuse.sshfs",  "sshfs", "9p",
    "afs", "ceph", "glusterfs", "fuse.rclone", "davfs", "fuse.davfs2", "ncpfs"};

bool OneOf(std::string_view value, const auto& list) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

bool Under(const std::string& path, std::string_view prefix) {
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string UnescapeMountField(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

DriveList ParseDrives(std::string_view mountinfo, const std::string& home,
                      const std::string& music) {
  DriveList out;
  std::set<std::string> seen;
  const auto add = [&](const std::string& path, std::string text, int image) {
    if (path.empty() || !seen.insert(path).second) return;
    out.drives.push_back(Drive{path, std::move(text), image});
  };
  add(home, "Home (" + home + ")", kFixedDriveImage);
  if (music != home) add(music, "Music (" + music + ")", kFixedDriveImage);
  add("/", "/", kFixedDriveImage);

  std::istringstream lines{std::string(mountinfo)};
  std::string line;
  while (std::getline(lines, line)) {
    size_t separator = line.find(" - ");
    if (separator == std::string::npos) continue;
    std::istringstream head(line.substr(0, separator));
    std::string id, parent, device, root, point;
    if (!(head >> id >> parent >> device >> root >> point)) continue;
    point = UnescapeMountField(point);
    std::istringstream tail(line.substr(separator + 3));
    std::string type, source;
    tail >> type >> source;
    source = UnescapeMountField(source);
    if (OneOf(type, kPseudoTypes)) {
      if (point != "/") out.pseudo_mounts.push_back(point);
      continue;
    }
    if (point == "/") continue;
    if (OneOf(type, kNetworkTypes)) {
      add(point, point + " [" + source + "]", kOtherDriveImage);
    } else if (Under(point, "/media/") || Under(point, "/run/media/") || Under(point, "/mnt/")) {
      add(point, point, kRemovableDriveImage);
    }
  }
  return out;
}

DriveList SystemDrives(Env& env) {
  std::string mountinfo;
  env.ReadFile("/proc/self/mountinfo", &mountinfo, nullptr);
  std::string home = UserHome().string();
  std::string music = UserMusicDir().string();
  if (env.TypeOf(home) != Env::FileType::kDirectory) home.clear();
  if (env.TypeOf(music) != Env::FileType::kDirectory) music.clear();
  return ParseDrives(mountinfo, home, music);
}

}  // namespace quillon::platform
