// Any thread (plain values; SystemDrives reads files). The drives of the
// search panel's folder tree: the user's home and Music folders first, so
// that a search of one's music need not start from the root, then the root
// file system, the removable ones (mounted under /media, /run/media or
// /mnt), other disks, and network file systems. Pseudo file systems (proc,
// sysfs, cgroup, tmpfs, ...) are no drives; their mount points are listed
// apart so that a walk from the root does not go into them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace quillon::platform {

// Tree images by drive type.
inline constexpr int kRemovableDriveImage = 1;
inline constexpr int kFixedDriveImage = 2;
inline constexpr int kOtherDriveImage = 3;

struct Drive {
  std::string path;  // the folder, without a trailing "/" except the root
  std::string text;  // what the tree shows
  int image = kFixedDriveImage;
};

struct DriveList {
  std::vector<Drive> drives;
  std::vector<std::string> pseudo_mounts;  // mount points a walk skips
};

// The drives from the text of /proc/self/mountinfo (mount point in field 5,
// octal escapes for blanks; file system type and source after the " - "
// separator), with `home` and `music` (left out when empty, or when music
// is home) first. A mount point is listed once.
DriveList ParseDrives(std::string_view mountinfo, const std::string& home,
                      const std::string& music);

// A field of /proc/self/mounts or mountinfo with its octal escapes ("\040"
// for a blank) decoded.
std::string UnescapeMountField(std::string_view field);

// ParseDrives of this process's mounts (read through `env`), the user's
// home and Music folder.
DriveList SystemDrives(Env& env);

}  // namespace quillon::platform
