// Any thread (plain values). Where Quillon's files live.
#pragma once

#include <filesystem>
#include <string>

namespace quillon::platform {

struct Paths {
  std::filesystem::path data_dir;    // PL1.dat, PL2.dat, QP.ini, recordings
  std::filesystem::path config_dir;  // Quillon.ini, Brevant.ini
  std::filesystem::path assets_dir;  // read-only side files: help page, sounds, beep.wav
  std::filesystem::path ui_dir;      // the page

  // `home` non-empty (--home DIR): data and settings both go into DIR.
  // Otherwise $XDG_DATA_HOME/quillon and $XDG_CONFIG_HOME/quillon (with the
  // usual fallbacks under $HOME). The assets and the page are looked for in
  // $QUILLON_ASSETS, beside the binary's install prefix (share/quillon), and
  // in the source tree the binary was built from; in that last case the
  // assets are the ones the build staged in its tree (with the generated
  // sounds). Creates the writable folders.
  static Paths Resolve(const std::string& home, std::string* error);
};

// The user's home folder ($HOME, else "/").
std::filesystem::path UserHome();
// The user's Music folder (XDG_MUSIC_DIR of user-dirs.dirs, else ~/Music),
// or the home folder when it does not exist.
std::filesystem::path UserMusicDir();

}  // namespace quillon::platform
