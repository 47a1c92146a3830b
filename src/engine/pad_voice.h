// UI thread only.
//
// The player of one sample pad: a file, a volume, play, stop, rewind, a loop
// flag and an end-of-play event, on the engine's master bus like the decks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/voice_control.h"

namespace quillon::engine {

class PadVoice : public VoiceControl {
 public:
  static constexpr int kMinVolume = -2500;
  // Pads play short sounds, decoded whole into memory: a longer file (its
  // header says so) is refused before any of it is decoded.
  static constexpr int64_t kMaxSeconds = 300;

  PadVoice(EngineCore& core, int voice);

  // Opens `path` (stopped at its start); on failure the pad is left empty,
  // and *too_long (when given) says whether the file was refused for its
  // length.
  bool Open(const std::string& path, std::string* error, bool* too_long = nullptr);
  // Whether `path` states a length over kMaxSeconds; then *message says so,
  // with both lengths. A file that cannot be read is not too long: opening
  // it says what is wrong.
  bool TooLong(const std::string& path, std::string* message) const;
  void Close() { CloseTrack(); }

  // Media-player scale: hundredths of a decibel, -2500..0 (0 = full level);
  // clamped. The gain is 10^(volume / 2000).
  int Volume() const { return volume_; }
  void SetVolume(int volume);

  // Plays from where the pad stands: from the start when it is new, rewound
  // or has played to its end, otherwise from where Stop left it. Does nothing
  // while playing or without a file.
  void Play();
  // Stops and keeps the place (Rewind goes back to the start).
  void Stop() { PauseVoice(); }
  void Rewind() { SetPosition(0); }

  // While set, the pad wraps from its end to its start without a gap and
  // posts no end-of-play event.
  bool Loop() const { return loop_; }
  void SetLoop(bool loop);

  // Runs on the UI thread, posted, each time a play reaches its end.
  void SetOnEnded(std::function<void()> on_ended) { on_ended_ = std::move(on_ended); }

  // Engine only: runs the end-of-play callback for every end not yet seen.
  void DeliverEnded();

 private:
  int volume_ = 0;
  bool loop_ = false;
  uint32_t ended_seen_ = 0;
  std::function<void()> on_ended_;
};

}  // namespace quillon::engine
