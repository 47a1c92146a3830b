// UI thread only. The recorder operations the keys call (the record panel
// implements them).
#pragma once

namespace quillon::surface {

class RecorderActions {
 public:
  virtual ~RecorderActions() = default;

  // Both are ignored when they find the recorder already in that state.
  virtual void StartRecording() = 0;
  virtual void StopRecording() = 0;
};

}  // namespace quillon::surface
