// Any thread except the audio thread: Add runs on decoder threads, Render and
// Revision on any other; a mutex guards the bins (neither side is real-time).
//
// The overview of a track, built while it decodes: for every bin of
// kBinFrames frames, the peak and the energy of three frequency bands (low
// below about 200 Hz, where kicks live; mid up to about 2 kHz; high above,
// hats and cymbals). Bins arrive in any order, a chunk at a time, because
// the seek decoder fills chunks ahead of the sequential one; Render folds
// them into a fixed number of columns over the track's current length, so a
// page can draw the overview while it fills in.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace quillon::engine {

class WaveformSummary {
 public:
  static constexpr int64_t kBinFrames = 1024;  // about 23 ms at 44.1 kHz
  static constexpr int kBands = 3;             // low, mid, high
  static constexpr int kColumns = 1024;

  // `rate` is the track's own rate, which places the band edges.
  explicit WaveformSummary(int rate);

  // Frames before a run that settle the band filters.
  static constexpr int64_t kPrerollFrames = 512;

  // Decoder threads. Summarises frames [first_frame, first_frame + frames) of
  // 16-bit interleaved stereo. `first_frame` is a multiple of kBinFrames; a
  // run that ends inside a bin (the end of the stream) leaves that bin short.
  // The band filters start afresh on every call, so runs may come in any
  // order. They settle on `preroll`, the kPrerollFrames frames before the
  // run, when those are decoded; without them the run's first frames only
  // settle the filters and count in no peak (at the track's start, silence
  // before it is the settled state).
  void Add(int64_t first_frame, const int16_t* stereo, int64_t frames,
           const int16_t* preroll = nullptr);

  // Bumped by every Add: a reader redraws when it moved.
  uint64_t Revision() const { return revision_.load(std::memory_order_acquire); }

  // Per column and band, 0..255 on a linear scale of full level: the peak,
  // and the RMS. Columns with no decoded bin yet read 0 and are not `filled`.
  struct Columns {
    int count = 0;
    std::array<std::vector<uint8_t>, kBands> peak;
    std::array<std::vector<uint8_t>, kBands> rms;
    std::vector<bool> filled;
  };
  // Folds the bins of a track of `length_frames` into `columns` columns.
  Columns Render(int64_t length_frames, int columns = kColumns) const;

 private:
  struct Bin {
    std::array<float, kBands> peak{};
    std::array<float, kBands> sum_squares{};
    int32_t frames = 0;  // frames measured (not those settling the filters)
    bool decoded = false;
  };

  float low_coefficient_;   // one-pole low-pass at the low/mid edge
  float high_coefficient_;  // and at the mid/high edge
  mutable std::mutex mutex_;
  std::vector<Bin> bins_;
  std::atomic<uint64_t> revision_{0};
};

}  // namespace quillon::engine
