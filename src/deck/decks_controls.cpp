// Pitch, volume and seek, cue points and loops.
#include <string>

#include "deck/decks.h"
#include "platform/log.h"

namespace quillon::deck {
namespace {

constexpr int kLoopEntries = static_cast<int>(kLoopLengthsMs.size());

// Logs and refuses a value outside [low, high].
bool InRange(const char* op, const char* what, int value, int low, int high) {
  if (value >= low && value <= high) return true;
  platform::LogWarning(std::string(op) + ": " + what + " " + std::to_string(value) +
                       " is outside " + std::to_string(low) + ".." + std::to_string(high) +
                       "; ignored");
  return false;
}

const char* PitchPath(int d) { return d == 1 ? "_root.lPitch" : "_root.rPitch"; }
const char* LoopClip(int d) { return d == 1 ? "_root.Lloops_mc" : "_root.Rloops_mc"; }

}  // namespace

int Decks::PitchRange() const {
  const int range = s_.PitchRange ? s_.PitchRange() : kDefaultPitchRange;
  if (range > 0) return range;
  platform::LogWarning("pitch range " + std::to_string(range) + " cannot divide; 100 used");
  return kDefaultPitchRange;
}

void Decks::FL_PITCH(int id, int value) {
  if (!InRange("FL_PITCH", "deck", id, 1, 2) || !InRange("FL_PITCH", "pitch", value, 0, 100)) {
    return;
  }
  SetPitchValue(id - 1, value);
  ApplyPitch(id - 1);
}

void Decks::SetPitchValue(int index, int value) {
  if (!InRange("SetPitchValue", "pitch", value, 0, 100)) return;
  decks_[index == 0 ? 0 : 1].state.pitch = static_cast<int16_t>(value);
  Changed();
}

void Decks::ApplyPitch(int index) {
  const int d = index == 0 ? 1 : 2;
  const DeckState& st = DeckOf(d).state;
  int32_t frequency_hz = PitchFrequency(st.BaseFreq, st.pitch, PitchRange());
  // With the stretch on, the deck keeps its native rate and the stretch
  // follows the pitch value.
  if (effects_.StretchPitch && effects_.StretchPitch(d, st.pitch)) frequency_hz = st.BaseFreq;
  ChannelOf(d).SetFrequency(frequency_hz);
  s_.surface.SetVariable(PitchPath(d), std::to_string(st.pitch));
  Changed();
}

int32_t Decks::PitchedFrequency(int d) const {
  const DeckState& st = DeckOf(d).state;
  return PitchFrequency(st.BaseFreq, st.pitch, PitchRange());
}

void Decks::ResetPitch(int index) {
  SetPitchValue(index, kPitchCentre);
  ApplyPitch(index);
}

void Decks::FL_VOLUME(int id, int value) {
  if (!InRange("FL_VOLUME", "volume", value, 0, 100)) return;
  const int d = DeckNumber(id);
  DeckOf(d).state.volume = static_cast<int16_t>(value);
  ApplyVolume(d);
}

void Decks::ApplyVolume(int deck) {
  const int d = DeckNumber(deck);
  ChannelOf(d).SetVolume(DeckOf(d).state.volume);
  Changed();
}

void Decks::FL_POSITION(int id, int percent) {
  if (!InRange("FL_POSITION", "percent", percent, 0, 100)) return;
  engine::Channel& ch = ChannelOf(DeckNumber(id));
  ch.SetPosition(SeekPosition(percent, ch.Length()));
  ShowTime(DeckNumber(id));
  Changed();
}

void Decks::FL_SETQ(int id, int slot) {
  if (!InRange("FL_SETQ", "cue slot", slot, 0, kCueSlots - 1)) return;
  const int d = DeckNumber(id);
  const int64_t position = ChannelOf(d).Position();
  std::string error;
  // As the private-profile write it stands for, a failed write changes
  // nothing and shows nothing; it is logged.
  if (!cues_.WriteCueValue(DeckOf(d).state.TrackFile, slot + 1, static_cast<int32_t>(position),
                           &error)) {
    platform::LogWarning("FL_SETQ: " + error);
    return;
  }
  // Both decks may hold the track; both overviews show the new point.
  for (Deck& deck : decks_) {
    if (deck.state.TrackFile == DeckOf(d).state.TrackFile) {
      deck.state.cues[slot] = static_cast<int32_t>(position);
    }
  }
  Changed();
}

void Decks::FL_GETQ(int id, int slot) {
  if (!InRange("FL_GETQ", "cue slot", slot, 0, kCueSlots - 1)) return;
  const int d = DeckNumber(id);
  std::string error;
  const int32_t position = cues_.ReadCueValue(DeckOf(d).state.TrackFile, slot + 1, &error);
  if (!error.empty()) platform::LogWarning("FL_GETQ: " + error);
  if (position == 0) return;  // no cue point in this slot
  if (position < 0) {
    platform::LogWarning("FL_GETQ: negative cue point " + std::to_string(position) + " ignored");
    return;
  }
  ChannelOf(d).SetPosition(position);
  ShowTime(d);
  Changed();
}

void Decks::FL_LOOP(int id, int entry) { ToggleLoop(DeckNumber(id), entry); }

void Decks::ToggleLoop(int deck, int entry) {
  if (!InRange("ToggleLoop", "loop entry", entry, 0, kLoopEntries - 1)) return;
  const int d = DeckNumber(deck);
  platform::Timer& timer = *DeckOf(d).loop;
  // A running loop of another length is switched off.
  for (int j = 0; j < kLoopEntries; ++j) {
    if (j != entry && timer.Interval() == kLoopLengthsMs[j]) {
      timer.SetEnabled(false);
      break;
    }
  }
  int frame = 0;
  if (timer.Enabled()) {
    timer.SetEnabled(false);  // the same entry again: off
  } else {
    timer.SetInterval(kLoopLengthsMs[entry]);
    DeckOf(d).state.LoopStart = std::to_string(ChannelOf(d).Position());
    timer.SetEnabled(true);
    frame = entry + 1;
  }
  s_.surface.TGotoFrame(LoopClip(d), frame);
  Changed();
}

void Decks::LoopTick(int d) {
  // LoopStart only ever holds the text of a position written above.
  ChannelOf(d).SetPosition(std::stoll(DeckOf(d).state.LoopStart));
  Changed();
}

}  // namespace quillon::deck
