// UI thread only. The sample pad operation the keys call (the sampler
// implements it).
#pragma once

namespace quillon::surface {

class SamplerActions {
 public:
  virtual ~SamplerActions() = default;

  // Starts or stops pad 1..12; other numbers do nothing.
  virtual void PlaySample(int pad) = 0;
};

}  // namespace quillon::surface
