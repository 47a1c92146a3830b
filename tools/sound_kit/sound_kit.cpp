// Synthesises the default pad sounds and the search beep, so that no sound
// file comes into the project from elsewhere:
//
//   sound_kit OUT_DIR   writes OUT_DIR/Sounds/<name>.wav and OUT_DIR/beep.wav
//
// Every sound is mono 16-bit PCM at 44100 Hz, 0.3 to 3 s long, its peak
// normalised to -3 dBFS, and made the same way on every run (fixed noise
// seeds), so the build output does not change from build to build.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2 * kPi;
const double kPeak = std::pow(10.0, -3.0 / 20.0);  // -3 dBFS

using Samples = std::vector<double>;

Samples Silence(double seconds) { return Samples(static_cast<size_t>(seconds * kRate), 0.0); }
double Time(size_t i) { return static_cast<double>(i) / kRate; }

class Noise {
 public:
  explicit Noise(unsigned seed) : engine_(seed) {}
  double White() { return dist_(engine_); }
  double Uniform(double lo, double hi) { return lo + (hi - lo) * (0.5 + 0.5 * White()); }

 private:
  std::mt19937 engine_;
  std::uniform_real_distribution<double> dist_{-1.0, 1.0};
};

// A second-order filter (the usual cookbook forms), its coefficients set
// again whenever the cutoff moves.
class Biquad {
 public:
  enum class Kind { kLowPass, kHighPass, kBandPass };
  Biquad(Kind kind, double hz, double q) : kind_(kind) { Set(hz, q); }

  void Set(double hz, double q) {
    const double w = kTwoPi * std::clamp(hz, 10.0, 0.45 * kRate) / kRate;
    const double alpha = std::sin(w) / (2 * q);
    const double c = std::cos(w);
    double b0 = 0, b1 = 0, b2 = 0;
    switch (kind_) {
      case Kind::kLowPass:
        b0 = b2 = (1 - c) / 2;
        b1 = 1 - c;
        break;
      case Kind::kHighPass:
        b0 = b2 = (1 + c) / 2;
        b1 = -(1 + c);
        break;
      case Kind::kBandPass:  // 0 dB at the centre
        b0 = alpha;
        b2 = -alpha;
        break;
    }
    const double a0 = 1 + alpha;
    b0_ = b0 / a0;
    b1_ = b1 / a0;
    b2_ = b2 / a0;
    a1_ = -2 * c / a0;
    a2_ = (1 - alpha) / a0;
  }

  double operator()(double x) {
    const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    return y;
  }

 private:
  Kind kind_;
  double b0_ = 0, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
  double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

// Attack-release ramps on 0..1, for the edges of notes and bursts.
double Ramp(double t, double attack, double release, double length) {
  if (t < 0 || t > length) return 0;
  double g = 1;
  if (attack > 0 && t < attack) g = t / attack;
  if (release > 0 && t > length - release) g = std::min(g, (length - t) / release);
  return g;
}

// A voice (a laugh, a scream): harmonics of a moving pitch, each weighted by
// the resonances of the vocal tract for one vowel.
struct Formant {
  double hz, bandwidth, gain;
};
double VowelGain(double hz, const std::vector<Formant>& formants) {
  double g = 0;
  for (const Formant& f : formants) {
    const double d = (hz - f.hz) / (f.bandwidth / 2);
    g += f.gain / std::sqrt(1 + d * d);
  }
  return g * std::exp(-hz / 6000);
}

class Voice {
 public:
  explicit Voice(std::vector<Formant> vowel) : vowel_(std::move(vowel)) {}
  // One sample at pitch `f0`.
  double operator()(double f0) {
    double y = 0;
    for (int k = 1; k * f0 < 7000 && k <= kHarmonics; ++k) {
      phase_[k] = std::fmod(phase_[k] + kTwoPi * k * f0 / kRate, kTwoPi);
      y += VowelGain(k * f0, vowel_) * std::sin(phase_[k]) / std::sqrt(k);
    }
    return y;
  }

 private:
  static constexpr int kHarmonics = 60;
  std::vector<Formant> vowel_;
  double phase_[kHarmonics + 1] = {};
};

// Noise shaped by the same vowel: the breath of an "h".
class Breath {
 public:
  explicit Breath(const std::vector<Formant>& vowel, unsigned seed) : noise_(seed) {
    for (const Formant& f : vowel) {
      filters_.emplace_back(Biquad::Kind::kBandPass, f.hz, f.hz / f.bandwidth);
      gains_.push_back(f.gain);
    }
  }
  double operator()() {
    const double x = noise_.White();
    double y = 0;
    for (size_t i = 0; i < filters_.size(); ++i) y += gains_[i] * filters_[i](x);
    return y;
  }

 private:
  Noise noise_;
  std::vector<Biquad> filters_;
  std::vector<double> gains_;
};

// A sine whose frequency moves, integrated so that it never clicks.
class Oscillator {
 public:
  double operator()(double hz, int harmonics = 1, double rolloff = 0.5) {
    phase_ = std::fmod(phase_ + kTwoPi * hz / kRate, kTwoPi);
    double y = 0;
    double a = 1;
    for (int k = 1; k <= harmonics; ++k, a *= rolloff) {
      if (k * hz < 0.45 * kRate) y += a * std::sin(k * phase_);
    }
    return y;
  }

 private:
  double phase_ = 0;
};

// --- the sounds -----------------------------------------------------------

// Two-tone electronic alert, four high-low pairs of square-ish beeps.
Samples Alert() {
  Samples s = Silence(1.3);
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = Time(i);
    const int pulse = static_cast<int>(t / 0.16);
    const double in_pulse = t - pulse * 0.16;
    const double hz = pulse % 2 == 0 ? 988.0 : 784.0;
    // Odd harmonics falling as 1/k: a soft square wave.
    double y = 0;
    for (int k = 1; k <= 9; k += 2) y += std::sin(k * kTwoPi * hz * in_pulse) / k;
    s[i] = y * Ramp(in_pulse, 0.004, 0.01, 0.12);
  }
  return s;
}

// A struck bell: inharmonic partials (hum, prime, minor third, fifth,
// nominal and above), each ringing for its own time, the low ones longest,
// with slow beats between near-twin partials and a short strike.
Samples Bell() {
  struct Partial {
    double ratio, amplitude, decay_s;
  };
  const Partial partials[] = {{0.5, 0.55, 2.6},   {1.0, 0.7, 1.9},    {1.183, 0.5, 1.5},
                              {1.506, 0.3, 1.2},  {2.0, 1.0, 1.1},    {2.514, 0.4, 0.7},
                              {2.662, 0.3, 0.6},  {3.011, 0.3, 0.5},  {4.166, 0.2, 0.3},
                              {5.433, 0.12, 0.2}, {6.796, 0.08, 0.15}};
  const double base = 330.0;
  Samples s = Silence(3.0);
  Noise noise(2);
  Biquad strike(Biquad::Kind::kBandPass, 3000, 1.0);
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = Time(i);
    double y = 0;
    for (const Partial& p : partials) {
      const double hz = base * p.ratio;
      const double beat = 1 + 0.15 * std::sin(kTwoPi * 1.3 * p.ratio * t);
      y += p.amplitude * beat * std::exp(-t / p.decay_s) * std::sin(kTwoPi * hz * t);
    }
    y += 0.6 * strike(noise.White()) * std::exp(-t / 0.004);
    s[i] = y * Ramp(t, 0.001, 0.2, 3.0);
  }
  return s;
}

// A hand clap: a few bursts of band-passed noise a few milliseconds apart
// (the palms meeting at several points), then a short room tail.
Samples Clap() {
  Samples s = Silence(0.5);
  Noise noise(3);
  Biquad band(Biquad::Kind::kBandPass, 1200, 1.2);
  Biquad high(Biquad::Kind::kHighPass, 500, 0.7);
  const double bursts[] = {0.0, 0.011, 0.019, 0.031};
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = Time(i);
    double env = 0;
    for (double at : bursts) {
      if (t >= at) env = std::max(env, std::exp(-(t - at) / 0.004));
    }
    if (t >= bursts[3]) env = std::max(env, 0.35 * std::exp(-(t - bursts[3]) / 0.07));
    s[i] = high(band(noise.White())) * env;
  }
  return s;
}

// An explosion: a blast of noise whose brightness falls away into a long
// rumble, a low thump under it, and crackle in its first second.
Samples Explode() {
  Samples s = Silence(2.8);
  Noise noise(4);
  Noise crackle(40);
  Biquad low(Biquad::Kind::kLowPass, 4000, 0.8);
  Biquad low2(Biquad::Kind::kLowPass, 4000, 0.8);
  Biquad crack(Biquad::Kind::kBandPass, 2500, 2.0);
  Oscillator thump;
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = Time(i);
    const double cutoff = 120 + 3800 * std::exp(-t / 0.25);
    low.Set(cutoff, 0.8);
    low2.Set(cutoff, 0.8);
    const double body = low2(low(noise.White())) * (std::exp(-t / 0.7) + 0.1 * std::exp(-t / 0.08));
    const double boom = thump(30 + 50 * std::exp(-t / 0.3)) * std::exp(-t / 0.9);
    const double pop = crackle.Uniform(0, 1) < 0.004 * std::exp(-t / 0.35) ? crackle.White() : 0;
    const double cracks = crack(pop * 8) * std::exp(-t / 0.6);
    s[i] = std::tanh(1.6 * (2.2 * body + 0.9 * boom + cracks)) * Ramp(t, 0.002, 0.4, 2.8);
  }
  return s;
}

// Syllables of a laugh: each a breathy "h" followed by a vowel at a pitch
// that falls within the syllable.
struct LaughShape {
  std::vector<Formant> vowel;
  int syllables;
  double period_s, voiced_s;
  double first_hz, last_hz;  // the phrase's pitch, first to last syllable
  double fall;               // pitch fall within a syllable, as a fraction
  double length_s;
  unsigned seed;
};

Samples Laugh(const LaughShape& shape) {
  Samples s = Silence(shape.length_s);
  Voice voice(shape.vowel);
  Breath breath(shape.vowel, shape.seed);
  Noise jitter(shape.seed + 1);
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = Time(i);
    const int n = static_cast<int>(t / shape.period_s);
    const double in = t - n * shape.period_s;
    const double h = 0.035;  // the "h" before the vowel
    double y = 0;
    if (n < shape.syllables) {
      const double phrase =
          shape.syllables > 1 ? static_cast<double>(n) / (shape.syllables - 1) : 0;
      const double level = 1.0 - 0.45 * phrase;
      const double f0 = (shape.first_hz + (shape.last_hz - shape.first_hz) * phrase) *
                        (1 - shape.fall * in / shape.voiced_s) * (1 + 0.01 * jitter.White());
      y += 0.25 * breath() * Ramp(in, 0.005, 0.02, h + 0.02) * level;
      y += voice(f0) * Ramp(in - h, 0.012, 0.04, shape.voiced_s - h) * level;
    } else {
      voice(shape.last_hz);
    }
    s[i] = y;
  }
  return s;
}

// "Hee-hee-hee": high, quick, rising over the phrase.
Samples GiddyLaugh() {
  return Laugh({.vowel = {{300, 70, 1.0}, {2400, 120, 0.5}, {3100, 180, 0.3}},
                .syllables = 10,
                .period_s = 0.14,
                .voiced_s = 0.1,
                .first_hz = 430,
                .last_hz = 560,
                .fall = 0.15,
                .length_s = 1.5,
                .seed = 5});
}

// "Ha-ha-ha": a lower voice, slower, falling and fading over the phrase.
Samples LaughSound() {
  return Laugh({.vowel = {{750, 90, 1.0}, {1200, 110, 0.6}, {2550, 160, 0.25}},
                .syllables = 7,
                .period_s = 0.24,
                .voiced_s = 0.17,
                .first_hz = 210,
                .last_hz = 150,
                .fall = 0.12,
                .length_s = 1.8,
                .seed = 7});
}

// A car horn: two reed tones a third apart, rich in harmonics, through the
// horn's resonance, slightly overdriven.
Samples Horn() {
  Samples s = Silence(1.2);
  Oscillator a, b;
  Biquad body(Biquad::Kind::kBandPass, 1800, 0.9);
  Biquad tame(Biquad::Kind::kLowPass, 4500, 0.7);
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = Time(i);
    const double raw = a(405, 16, 0.8) + b(510, 16, 0.8);
    const double y = tame(0.6 * raw + 2.5 * body(raw));
    s[i] = std::tanh(0.8 * y) * Ramp(t, 0.02, 0.05, 1.2);
  }
  return s;
}

// A scream: an open vowel at a high, shaking pitch that leaps up, holds and
// sags, with rough breath through it.
Samples Scream() {
  const std::vector<Formant> vowel = {{950, 130, 1.0}, {1500, 150, 0.7}, {3000, 250, 0.35}};
  Samples s = Silence(1.8);
  Voice voice(vowel);
  Breath breath(vowel, 8);
  Noise rough(9);
  Biquad shake(Biquad::Kind::kLowPass, 60, 0.7);  // pitch unsteadiness
  Biquad grit(Biquad::Kind::kLowPass, 90, 0.7);   // loudness roughness
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = Time(i);
    const double contour = 700 + 380 * (1 - std::exp(-t / 0.08)) - 120 * std::max(0.0, t - 1.0);
    const double f0 =
        contour * (1 + 0.03 * std::sin(kTwoPi * 6.5 * t) + 0.2 * shake(rough.White()));
    const double y = voice(f0) * (1 + 3 * grit(rough.White())) + 0.25 * breath();
    s[i] = y * Ramp(t, 0.06, 0.35, 1.8);
  }
  return s;
}

// A wailing siren: a tone with a few harmonics gliding up and down twice.
Samples Siren() {
  Samples s = Silence(3.0);
  Oscillator osc;
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = Time(i);
    const double hz = 650 + 700 * (0.5 - 0.5 * std::cos(kTwoPi * t / 1.5));
    s[i] = osc(hz, 4, 0.45) * Ramp(t, 0.05, 0.1, 3.0);
  }
  return s;
}

// A flush: a swelling rush of water, then the gurgle of the drain: bubbles,
// each a short sine whose pitch rises as it closes, thicker towards the end.
Samples Toilet() {
  Samples s = Silence(3.0);
  Noise noise(10);
  Noise bubbles(11);
  Biquad band(Biquad::Kind::kBandPass, 800, 0.6);
  Biquad low(Biquad::Kind::kLowPass, 2500, 0.7);
  struct Bubble {
    double start, hz, decay;
  };
  std::vector<Bubble> list;
  for (double t = 0.2; t < 2.9;) {
    list.push_back({t, bubbles.Uniform(t > 1.8 ? 150 : 300, t > 1.8 ? 450 : 1100),
                    bubbles.Uniform(0.015, 0.04)});
    t += bubbles.Uniform(0.02, t > 1.8 ? 0.07 : 0.15);
  }
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = Time(i);
    const double swell = Ramp(t, 0.45, 1.6, 2.6) * (0.8 + 0.2 * std::sin(kTwoPi * 3.1 * t));
    low.Set(2500 - 1500 * std::min(1.0, t / 2.6), 0.7);
    double y = 1.3 * low(band(noise.White())) * swell;
    for (const Bubble& b : list) {
      const double u = t - b.start;
      if (u < 0 || u > 7 * b.decay) continue;
      // The pitch rises as the bubble closes: by half its start every decay.
      const double phase = kTwoPi * b.hz * (u + 0.25 * u * u / b.decay);
      y += 0.35 * std::sin(phase) * std::exp(-u / b.decay);
    }
    s[i] = y * Ramp(t, 0.01, 0.2, 3.0);
  }
  return s;
}

// Whistling: a nearly pure tone with a little breath around its pitch.
class Whistler {
 public:
  explicit Whistler(unsigned seed) : noise_(seed) {}
  double operator()(double hz, double level) {
    breath_.Set(hz, 8);
    return level * (osc_(hz, 2, 0.08) + 0.6 * breath_(noise_.White()));
  }

 private:
  Oscillator osc_;
  Noise noise_;
  Biquad breath_{Biquad::Kind::kBandPass, 2000, 8};
};

// The wolf whistle: a quick glide up, then a longer one up and down.
Samples WhistleWolf() {
  Samples s = Silence(1.4);
  Whistler whistle(12);
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = Time(i);
    double hz = 1000;
    double level = 0;
    if (t < 0.32) {
      const double u = t / 0.32;
      hz = 1100 + 1500 * u * u;
      level = Ramp(t, 0.04, 0.03, 0.32);
    } else if (t >= 0.45 && t < 1.3) {
      const double u = t - 0.45;
      hz = u < 0.2 ? 1000 + 1400 * (u / 0.2) : 2400 - 1600 * std::sqrt((u - 0.2) / 0.65);
      level = Ramp(u, 0.04, 0.15, 0.85);
    }
    s[i] = whistle(hz, level);
  }
  return s;
}

// A referee's whistle: a high tone trilled by the pea rattling inside.
Samples Whistle() {
  Samples s = Silence(1.1);
  Whistler whistle(13);
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = Time(i);
    const double trill = std::sin(kTwoPi * 38 * t);
    s[i] = whistle(2800 + 140 * trill, (0.75 + 0.25 * trill) * Ramp(t, 0.03, 0.08, 1.1));
  }
  return s;
}

// The end-of-search beep: a short, soft tone.
Samples Beep() {
  Samples s = Silence(0.3);
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = Time(i);
    s[i] = (std::sin(kTwoPi * 880 * t) + 0.2 * std::sin(kTwoPi * 1760 * t)) *
           Ramp(t, 0.005, 0.08, 0.3);
  }
  return s;
}

// --- output ---------------------------------------------------------------

bool Write(const std::filesystem::path& path, Samples s) {
  double peak = 0;
  for (double x : s) peak = std::max(peak, std::abs(x));
  if (peak <= 0) return false;
  std::vector<short> pcm(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    pcm[i] = static_cast<short>(std::lround(s[i] / peak * kPeak * 32767));
  }
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) {
    std::fprintf(stderr, "sound_kit: %s: %s\n", path.c_str(), sf_strerror(nullptr));
    return false;
  }
  const bool ok = sf_write_short(file, pcm.data(), static_cast<sf_count_t>(pcm.size())) ==
                  static_cast<sf_count_t>(pcm.size());
  return sf_close(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sound_kit OUT_DIR\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out / "Sounds");
  const std::pair<const char*, std::function<Samples()>> kit[] = {
      {"alert", Alert},
      {"bell", Bell},
      {"clap", Clap},
      {"explode", Explode},
      {"giddy laugh", GiddyLaugh},
      {"horn", Horn},
      {"laugh", LaughSound},
      {"scream", Scream},
      {"siren", Siren},
      {"toilet", Toilet},
      {"whistle wolf", WhistleWolf},
      {"whistle", Whistle},
  };
  for (const auto& [name, make] : kit) {
    if (!Write(out / "Sounds" / (std::string(name) + ".wav"), make())) return 1;
  }
  return Write(out / "beep.wav", Beep()) ? 0 : 1;
}
