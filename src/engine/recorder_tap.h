// UI thread only.
//
// The capture of the master mix for the recorder: while armed, the audio
// thread writes every rendered frame as interleaved 16-bit stereo at the
// output rate into a lock-free ring (Mixer::kTapSeconds long); the UI thread
// takes it out in one-second blocks. Frames that find the ring full are
// dropped and counted, never waited for.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace quillon::engine {

class EngineCore;

class RecorderTap {
 public:
  explicit RecorderTap(EngineCore& core) : core_(core) {}

  // Arming discards anything left from an earlier take and restarts the
  // dropped count; the capture starts with the next audio block.
  void Arm();
  void Disarm();
  bool Armed() const { return armed_; }

  // Frames per second of the blocks (the output rate).
  int rate() const;
  // Moves one full second (rate() frames, 2 values each) into *block, if a
  // whole second is waiting.
  bool TakeBlock(std::vector<int16_t>* block);
  // Moves whatever is waiting (less than a block, after Disarm) into
  // *samples; returns the frames moved.
  size_t TakeRemainder(std::vector<int16_t>* samples);
  // Frames dropped since Arm because the UI thread did not take them in time.
  int64_t dropped_frames() const;

  // Runs on the UI thread, posted, whenever at least one block is waiting.
  void SetOnBlock(std::function<void()> on_block) { on_block_ = std::move(on_block); }

  // Engine only: runs the block callback when a block is waiting.
  void DeliverBlocks();

 private:
  EngineCore& core_;
  bool armed_ = false;
  int64_t dropped_at_arm_ = 0;
  std::function<void()> on_block_;
};

}  // namespace quillon::engine
