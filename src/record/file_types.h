// Any thread (constants). The file types of the recorder's save dialog and of
// a sample pad's open dialog, in the order the dialogs list them: every
// format the recorder writes, which the pads and the decks also play.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quillon::record {

inline std::vector<std::pair<std::string, std::string>> AudioFileTypes() {
  return {
      {"Wav files (*.wav)", "*.wav"},
      {"MP3 files (*.mp3)", "*.mp3"},
      {"MP2 files (*.mp2)", "*.mp2"},
      {"Dialogic ADPCM files (*.vox)", "*.vox"},
      {"Raw files (*.pcm;*.raw)", "*.pcm;*.raw"},
      {"G726 files (*.g726)", "*.g726"},
      {"Ogg Vorbis files (*.ogg)", "*.ogg"},
  };
}

}  // namespace quillon::record
