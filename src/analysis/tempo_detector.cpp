#include "analysis/tempo_detector.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quillon::analysis {
namespace {

constexpr int kWindow = 1024;
constexpr int kHop = 256;
// The flux of an onset peaks about this many hops after the hop the onset
// falls in (the window has to take it in); measured on clicks.
constexpr double kOnsetDelayHops = 1.0;
// The least beat strength (onset strength per beat above the off-beats,
// against the mean spectral magnitude of a hop) that counts as a pulse:
// clicks and generated music measure 1.7..60, a steady tone 0.05.
constexpr double kMinStrength = 0.25;
// Half-width of the running mean taken off the onset curve, in hops.
constexpr int kMeanHalfWidth = 8;

// Onset strength above its neighbourhood, so that a loud passage does not
// outweigh the pulse.
std::vector<float> Emphasize(const std::vector<float>& in) {
  const int64_t n = static_cast<int64_t>(in.size());
  std::vector<double> prefix(n + 1, 0.0);
  for (int64_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + in[i];
  std::vector<float> out(n);
  for (int64_t i = 0; i < n; ++i) {
    const int64_t from = std::max<int64_t>(0, i - kMeanHalfWidth);
    const int64_t to = std::min(n, i + kMeanHalfWidth + 1);
    const double mean = (prefix[to] - prefix[from]) / static_cast<double>(to - from);
    out[i] = static_cast<float>(std::max(0.0, in[i] - mean));
  }
  return out;
}

// The curve folded modulo `period` hops into round(period) phase bins.
struct Fold {
  double period = 0;
  double on = 0;     // mean strength per period at the beat phase
  double off = 0;    // and half a period away
  double all = 0;    // mean strength per period, every phase
  double phase = 0;  // beat phase in hops, 0..period
};

Fold FoldAt(const std::vector<float>& curve, double period) {
  const int bins = std::max(2, static_cast<int>(std::lround(period)));
  const double scale = bins / period;
  std::vector<double> histogram(bins, 0.0);
  double phase = 0;
  for (float value : curve) {
    histogram[std::min(bins - 1, static_cast<int>(phase * scale))] += value;
    phase += 1.0;
    if (phase >= period) phase -= period;
  }
  // A beat may straddle two bins: pairs of neighbours are compared.
  int best = 0;
  double best_sum = -1;
  for (int b = 0; b < bins; ++b) {
    const double sum = histogram[b] + histogram[(b + 1) % bins];
    if (sum > best_sum) {
      best_sum = sum;
      best = b;
    }
  }
  const int next = (best + 1) % bins;
  const int opposite = (best + bins / 2) % bins;
  const double periods = static_cast<double>(curve.size()) / period;
  Fold fold;
  fold.period = period;
  fold.on = best_sum / periods;
  fold.off = (histogram[opposite] + histogram[(opposite + 1) % bins]) / periods;
  fold.all = std::accumulate(histogram.begin(), histogram.end(), 0.0) / periods;
  // The centre of the pair, weighted, at the centre of its bins.
  const double weight = best_sum > 0 ? histogram[next] / best_sum : 0.0;
  fold.phase = std::fmod((best + 0.5 + weight) / scale, period);
  return fold;
}

// How well a period explains the curve: the strength on its beats, times the
// share of all the strength that falls on them. A tempo's double catches the
// same share at half the strength per beat; its half (or a tempo off by a
// third) leaves subdivisions off the beat and loses share.
double Salience(const Fold& fold) { return fold.all > 0 ? fold.on * fold.on / fold.all : 0.0; }

// The best period within `radius` hops of `around`, in steps of `step`.
Fold Refine(const std::vector<float>& curve, double around, double radius, double step) {
  Fold best;
  best.on = -1;
  for (double p = around - radius; p <= around + radius + 1e-9; p += step) {
    if (p < 2) continue;
    Fold fold = FoldAt(curve, p);
    if (fold.on > best.on) best = fold;
  }
  return best;
}

}  // namespace

struct TempoDetector::Aubio {
  aubio_pvoc_t* pvoc = new_aubio_pvoc(kWindow, kHop);
  aubio_specdesc_t* flux = new_aubio_specdesc("specflux", kWindow);
  fvec_t* input = new_fvec(kHop);
  cvec_t* grain = new_cvec(kWindow);
  fvec_t* output = new_fvec(1);
  ~Aubio() {
    if (output) del_fvec(output);
    if (grain) del_cvec(grain);
    if (input) del_fvec(input);
    if (flux) del_aubio_specdesc(flux);
    if (pvoc) del_aubio_pvoc(pvoc);
  }
  bool ok() const { return pvoc && flux && input && grain && output; }
};

TempoDetector::TempoDetector(int rate) : rate_(std::max(rate, 1)), aubio_(new Aubio) {
  pending_.reserve(kHop);
}

TempoDetector::~TempoDetector() = default;

void TempoDetector::Feed(const float* mono, int64_t frames) {
  if (!aubio_->ok()) return;
  for (int64_t i = 0; i < frames;) {
    const int64_t take =
        std::min<int64_t>(frames - i, kHop - static_cast<int64_t>(pending_.size()));
    pending_.insert(pending_.end(), mono + i, mono + i + take);
    i += take;
    if (static_cast<int>(pending_.size()) < kHop) break;
    std::copy(pending_.begin(), pending_.end(), aubio_->input->data);
    pending_.clear();
    aubio_pvoc_do(aubio_->pvoc, aubio_->input, aubio_->grain);
    aubio_specdesc_do(aubio_->flux, aubio_->grain, aubio_->output);
    for (uint_t bin = 0; bin < aubio_->grain->length; ++bin) {
      magnitude_sum_ += aubio_->grain->norm[bin];
    }
    onsets_.push_back(aubio_->output->data[0]);
  }
}

std::optional<TempoEstimate> TempoDetector::Finish() {
  const double hop_seconds = static_cast<double>(kHop) / rate_;
  const double min_lag = 60.0 / kMaxBpm / hop_seconds;
  const double max_lag = 60.0 / kMinBpm / hop_seconds;
  const int64_t n = static_cast<int64_t>(onsets_.size());
  if (n < static_cast<int64_t>(5 * max_lag)) return std::nullopt;
  const std::vector<float> curve = Emphasize(onsets_);
  if (std::accumulate(curve.begin(), curve.end(), 0.0) <= 0.0) return std::nullopt;

  // 1. Coarse period: the autocorrelation's best whole lag.
  int best_lag = 0;
  double best_correlation = -1;
  for (int lag = static_cast<int>(std::floor(min_lag)); lag <= static_cast<int>(std::ceil(max_lag));
       ++lag) {
    double sum = 0;
    for (int64_t i = 0; i + lag < n; ++i) sum += static_cast<double>(curve[i]) * curve[i + lag];
    sum /= static_cast<double>(n - lag);
    if (sum > best_correlation) {
      best_correlation = sum;
      best_lag = lag;
    }
  }

  // 2. The period and its relatives, refined; 3. the one that stands out.
  std::optional<Fold> chosen;
  for (double factor : {1.0, 2.0, 0.5, 1.5, 2.0 / 3.0}) {
    const double lag = best_lag * factor;
    if (lag < min_lag - 1 || lag > max_lag + 1) continue;
    Fold coarse = Refine(curve, lag, 1.5 * factor, 0.1);
    Fold fine = Refine(curve, coarse.period, 0.1, 0.005);
    if (!chosen || Salience(fine) > Salience(*chosen)) chosen = fine;
  }
  if (!chosen || chosen->on <= chosen->off) return std::nullopt;
  // A steady sound has a faint periodic flux of its own (the tone against
  // the hop); a pulse is an onset of a good share of the sound's level.
  const double strength = (chosen->on - chosen->off) / (magnitude_sum_ / static_cast<double>(n));
  if (strength < kMinStrength) return std::nullopt;

  TempoEstimate estimate;
  estimate.bpm = 60.0 / (chosen->period * hop_seconds);
  double first = chosen->phase - kOnsetDelayHops;
  // A beat at the very start reads a little early; one a full hop or more
  // before it is the last of a bar that began before the track.
  if (first < 0) first = first > -1.0 ? 0.0 : first + chosen->period;
  estimate.first_beat_ms = first * hop_seconds * 1000.0;
  estimate.confidence = std::clamp((chosen->on - chosen->off) / chosen->on, 0.0, 1.0);
  return estimate;
}

}  // namespace quillon::analysis
