#include "engine/time_stretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>

namespace quillon::engine {
namespace {

using RubberBand::RubberBandStretcher;

RubberBandStretcher::Options OptionsFor(TimeStretcher::Engine engine) {
  // No threads of its own: it runs on the key lock's worker (or inline in
  // the manual device's render), which must not wait for another thread.
  RubberBandStretcher::Options options =
      RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionThreadingNever;
  switch (engine) {
    case TimeStretcher::Engine::kR2:
      // The default (crisp) transient handling resets phases on a steady
      // tone and garbles it; smooth keeps it clean.
      options |=
          RubberBandStretcher::OptionEngineFaster | RubberBandStretcher::OptionTransientsSmooth;
      break;
    case TimeStretcher::Engine::kR2Crisp:
      options |= RubberBandStretcher::OptionEngineFaster;
      break;
    case TimeStretcher::Engine::kR2Short:
      options |= RubberBandStretcher::OptionEngineFaster |
                 RubberBandStretcher::OptionTransientsSmooth |
                 RubberBandStretcher::OptionWindowShort;
      break;
    case TimeStretcher::Engine::kR3:
      options |= RubberBandStretcher::OptionEngineFiner;
      break;
    case TimeStretcher::Engine::kR3Short:
      options |= RubberBandStretcher::OptionEngineFiner | RubberBandStretcher::OptionWindowShort;
      break;
  }
  return options;
}

double ClampTempo(double tempo) {
  return std::clamp(tempo, TimeStretcher::kMinTempo, TimeStretcher::kMaxTempo);
}

}  // namespace

TimeStretcher::TimeStretcher(int sample_rate, Engine engine)
    : sample_rate_(sample_rate),
      discard_(std::make_unique<float[]>(2 * static_cast<size_t>(kMaxProcessFrames))) {
  RubberBandStretcher::setDefaultDebugLevel(0);
  // Built at the fastest tempo, so that its buffers are sized for the
  // largest input step it will ever be asked for.
  stretcher_ = std::make_unique<RubberBandStretcher>(static_cast<size_t>(sample_rate), 2,
                                                     OptionsFor(engine), 1.0 / kMaxTempo);
  stretcher_->setMaxProcessSize(kMaxProcessFrames);
  Reset(1.0);
}

TimeStretcher::~TimeStretcher() = default;

const char* TimeStretcher::EngineName(Engine engine) {
  switch (engine) {
    case Engine::kR2:
      return "R2, smooth transients";
    case Engine::kR2Crisp:
      return "R2, crisp transients (the library's default)";
    case Engine::kR2Short:
      return "R2, smooth transients, short window";
    case Engine::kR3:
      return "R3";
    case Engine::kR3Short:
      return "R3 short window";
  }
  return "?";
}

void TimeStretcher::Reset(double tempo) {
  stretcher_->reset();
  SetTempo(tempo);
}

void TimeStretcher::SetTempo(double tempo) {
  tempo_ = ClampTempo(tempo);
  stretcher_->setTimeRatio(1.0 / tempo_);
}

int TimeStretcher::StartPad() const { return static_cast<int>(stretcher_->getPreferredStartPad()); }

int TimeStretcher::StartDelay() const { return static_cast<int>(stretcher_->getStartDelay()); }

int TimeStretcher::InputWanted() const {
  const auto wanted = static_cast<int>(stretcher_->getSamplesRequired());
  return wanted > 0 ? std::min(wanted, kMaxProcessFrames) : kFeedFrames;
}

void TimeStretcher::Process(const float* left, const float* right, int frames) {
  const float* const input[2] = {left, right};
  stretcher_->process(input, static_cast<size_t>(std::min(frames, kMaxProcessFrames)), false);
}

int TimeStretcher::Available() const { return std::max(0, stretcher_->available()); }

int TimeStretcher::Retrieve(float* left, float* right, int frames) {
  if (!left || !right) {
    int done = 0;
    while (done < frames) {
      float* sink[2] = {discard_.get(), discard_.get() + kMaxProcessFrames};
      const int n = std::min(frames - done, kMaxProcessFrames);
      const auto got = static_cast<int>(stretcher_->retrieve(sink, static_cast<size_t>(n)));
      done += got;
      if (got < n) break;
    }
    return done;
  }
  float* const output[2] = {left, right};
  return static_cast<int>(stretcher_->retrieve(output, static_cast<size_t>(frames)));
}

}  // namespace quillon::engine
