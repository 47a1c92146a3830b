// UI thread only. The operations the movie's commands call. frmMain
// implements them by forwarding to the subsystem that owns each; an operation
// whose subsystem is not built yet keeps the empty default here.
//
// Deck numbers arrive as the movie sent them (normally 1 or 2); each
// operation applies its own rule for other numbers.
#pragma once

#include <cstdint>
#include <string>

namespace quillon::surface {

class MovieActions {
 public:
  virtual ~MovieActions() = default;

  virtual void Minimize() {}
  virtual void Exit() {}
  virtual void OpenHelp() {}
  virtual void ShowAbout() {}
  // Brings panel 1..7 to the front (1 search, 2 tag editor, 3 options,
  // 4 record, 5 playlists, 6 samples, 7 effects).
  virtual void ShowPanel(int /*panel*/) {}
  virtual void StartDrag() {}

  virtual void FL_EFFECTS(int16_t /*deck*/, const std::string& /*effect*/) {}
  virtual void FL_SELECT(int16_t /*deck*/) {}
  virtual void FL_VOLUME(int16_t /*deck*/, int16_t /*value*/) {}
  virtual void FL_PITCH(int16_t /*deck*/, int16_t /*value*/) {}
  virtual void FL_POSITION(int16_t /*deck*/, int16_t /*percent*/) {}
  virtual void FL_PLAY(int16_t /*deck*/) {}
  virtual void FL_PAUSE(int16_t /*deck*/) {}
  virtual void FL_STOP(int16_t /*deck*/) {}
  virtual void FL_FADE(int16_t /*value*/) {}
  virtual void FL_SWAP(const std::string& /*mode*/) {}
  virtual void FL_AUTOMIX() {}
  virtual void FL_BEATMIX(int16_t /*deck*/) {}
  virtual void FL_LOOP(int16_t /*deck*/, int16_t /*entry*/) {}
  virtual void FL_SETQ(int16_t /*deck*/, int16_t /*slot*/) {}
  virtual void FL_GETQ(int16_t /*deck*/, int16_t /*slot*/) {}
};

}  // namespace quillon::surface
