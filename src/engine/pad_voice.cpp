#include "engine/pad_voice.h"

#include <algorithm>
#include <cmath>

namespace quillon::engine {

PadVoice::PadVoice(EngineCore& core, int voice) : VoiceControl(core, voice) {}

bool PadVoice::Open(const std::string& path, std::string* error) { return OpenTrack(path, error); }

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
