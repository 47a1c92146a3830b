#include "engine/recorder_tap.h"

#include "engine/engine_core.h"

namespace quillon::engine {

void RecorderTap::Arm() {
  if (armed_) return;
  std::vector<int16_t> discard;
  TakeRemainder(&discard);
  dropped_at_arm_ = core_.mixer().tap_dropped_frames();
  armed_ = true;
  core_.Push(Command{.op = Command::Op::kTapArm, .flag = true});
}

void RecorderTap::Disarm() {
  if (!armed_) return;
  armed_ = false;
  core_.Push(Command{.op = Command::Op::kTapArm, .flag = false});
}

int RecorderTap::rate() const { return core_.mixer().output_rate(); }

bool RecorderTap::TakeBlock(std::vector<int16_t>* block) {
  const size_t values = 2 * static_cast<size_t>(rate());
  SpscQueue<int16_t>& ring = core_.mixer().tap_ring();
  if (ring.Size() < values) return false;
  block->resize(values);
  ring.PopSome(block->data(), values);
  return true;
}

size_t RecorderTap::TakeRemainder(std::vector<int16_t>* samples) {
  SpscQueue<int16_t>& ring = core_.mixer().tap_ring();
  samples->resize(ring.Size() & ~size_t{1});
  ring.PopSome(samples->data(), samples->size());
  return samples->size() / 2;
}

int64_t RecorderTap::dropped_frames() const {
  return core_.mixer().tap_dropped_frames() - dropped_at_arm_;
}

void RecorderTap::DeliverBlocks() {
  if (on_block_ && core_.mixer().tap_ring().Size() >= 2 * static_cast<size_t>(rate())) {
    on_block_();
  }
}

}  // namespace quillon::engine
