// UI thread only. The deck operations the movie's commands and the keys call
// (deck::Decks implements them).
//
// Deck numbers and values arrive as the movie sent them, already checked to
// fit 16 bits; each operation applies its own rule for other deck numbers
// (most treat every number but 1 as Deck 2) and for values out of range.
#pragma once

namespace quillon::surface {

class DeckActions {
 public:
  virtual ~DeckActions() = default;

  virtual void FL_PLAY(int deck) = 0;
  virtual void FL_PAUSE(int deck) = 0;
  virtual void FL_STOP(int deck) = 0;
  virtual void FL_VOLUME(int deck, int value) = 0;
  virtual void FL_PITCH(int deck, int value) = 0;
  virtual void FL_POSITION(int deck, int percent) = 0;
  virtual void FL_LOOP(int deck, int entry) = 0;
  virtual void FL_SETQ(int deck, int slot) = 0;
  virtual void FL_GETQ(int deck, int slot) = 0;
};

}  // namespace quillon::surface
