#include "engine/pad_voice.h"

#include <algorithm>
#include <cmath>

#include "engine/engine_core.h"
#include "engine/track.h"

namespace quillon::engine {

PadVoice::PadVoice(EngineCore& core, int voice) : VoiceControl(core, voice) {}

bool PadVoice::Open(const std::string& path, std::string* error, bool* too_long) {
  const bool refused = TooLong(path, error);
  if (too_long) *too_long = refused;
  if (refused) {
    CloseTrack();
    return false;
  }
  return OpenTrack(path, error);
}

bool PadVoice::TooLong(const std::string& path, std::string* message) const {
  int64_t frames = -1;
  int rate = 0;
  std::string unused;
  if (!core_.cache().StatedLength(path, &frames, &rate, &unused) || rate <= 0 ||
      frames <= kMaxSeconds * rate) {
    return false;
  }
  if (message) {
    *message = OpenError(path, ClockText(frames / rate) + " long; a pad plays sounds of up to " +
                                   ClockText(kMaxSeconds));
  }
  return true;
}

void PadVoice::SetVolume(int volume) {
  volume_ = std::clamp(volume, kMinVolume, 0);
  const auto gain = static_cast<float>(std::pow(10.0, volume_ / 2000.0));
  SendGains(gain, gain);
}

void PadVoice::Play() {
  if (!Loaded() || Playing()) return;
  if (Paused() && Position() > 0) {
    ResumeVoice();
  } else {
    StartPlay(/*exact_start=*/true);
  }
}

void PadVoice::SetLoop(bool loop) {
  loop_ = loop;
  SendLoop(loop);
}

void PadVoice::DeliverEnded() {
  const uint32_t ended = EndedCount();
  while (ended_seen_ != ended) {
    ++ended_seen_;
    if (on_ended_) on_ended_();
  }
}

}  // namespace quillon::engine
