// UI thread only. The engine in the state tree: its section, built from the
// engine's readings, and marked from the engine's change hook.
//
//   engine: {OutputDevice, devices:[names], outputRate, bufferFrames,
//            underruns, serverUnderruns, serverOverflows, device,
//            main:[ch, ch], flanger:[ch, ch], overloop:[ch, ch],
//            pads:[{File, Playing, Volume, Loop}, ... 12]}
//   underruns are the engine's own (blocks late); serverUnderruns the sound
//   server's (it played silence); device is "pulse", "portaudio", "null" or
//   "manual".
//   ch = {File, Playing, Paused, Volume, Pan, Frequency, Position, Length,
//         Duration, Elapsed}
#pragma once

#include <nlohmann/json.hpp>

#include "engine/audio_engine.h"
#include "platform/state_tree.h"

namespace quillon::app {

nlohmann::json ChannelStateJson(const engine::Channel& channel);
nlohmann::json EngineStateJson(engine::AudioEngine& engine);

// Adds the `engine` section and takes the engine's change hook to mark it.
// The engine must outlive the tree's use of the section.
void RegisterEngineState(engine::AudioEngine& engine, platform::StateTree& tree);

}  // namespace quillon::app
