// The varispeed interpolator against libsamplerate's SRC_SINC_FASTEST: the
// same sines read at the same speeds must come out at least as clean (the
// error against an ideal sine), and speeding up must suppress what would
// fold back. Also: at normal speed it is an exact identity.
#include "engine/resampler.h"

#include <gtest/gtest.h>
#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace quillon::engine {
namespace {

constexpr double kRate = 44100.0;
constexpr int kOutFrames = 16384;
constexpr int kSkip = 512;  // both filters' start-up

std::vector<float> Sine(double freq, int frames, double phase = 0.3) {
  std::vector<float> x(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    x[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * freq * i / kRate + phase));
  }
  return x;
}

// Residual after the best least-squares fit of a sine at `freq` (plus DC),
// relative to the signal, in dB; lower is cleaner.
double ErrorDb(const std::vector<float>& y, double freq) {
  const double w = 2 * std::numbers::pi * freq / kRate;
  double ss = 0, sc = 0, cc = 0, s1 = 0, c1 = 0, ys = 0, yc = 0, y1 = 0, n = 0;
  for (size_t i = kSkip; i + kSkip < y.size(); ++i) {
    const double s = std::sin(w * i);
    const double c = std::cos(w * i);
    ss += s * s, sc += s * c, cc += c * c, s1 += s, c1 += c, n += 1;
    ys += y[i] * s, yc += y[i] * c, y1 += y[i];
  }
  // Normal equations for [a b d] in a*sin + b*cos + d, solved by Cramer.
  const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}};
  const double r[3] = {ys, yc, y1};
  auto det = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  double coef[3];
  for (int k = 0; k < 3; ++k) {
    double mk[3][3];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) mk[i][j] = j == k ? r[i] : m[i][j];
    }
    coef[k] = det(mk) / det(m);
  }
  double signal = 0;
  double error = 0;
  for (size_t i = kSkip; i + kSkip < y.size(); ++i) {
    const double fit = coef[0] * std::sin(w * i) + coef[1] * std::cos(w * i) + coef[2];
    signal += fit * fit;
    error += (y[i] - fit) * (y[i] - fit);
  }
  return 10 * std::log10(error / signal);
}

std::vector<float> Ours(const std::vector<float>& in, double step, double offset) {
  const ResamplerKernel& kernel = ResamplerKernel::For(step);
  std::vector<float> out_l(kOutFrames);
  std::vector<float> out_r(kOutFrames);
  kernel.Interpolate(in.data(), in.data(), ResamplerKernel::kMaxHalfTaps + offset, step, kOutFrames,
                     out_l.data(), out_r.data());
  return out_l;
}

std::vector<float> Reference(const std::vector<float>& in, double step) {
  std::vector<float> out(kOutFrames);
  SRC_DATA data{};
  data.data_in = in.data();
  data.input_frames = static_cast<long>(in.size());
  data.data_out = out.data();
  data.output_frames = kOutFrames;
  data.src_ratio = 1.0 / step;
  data.end_of_input = 1;
  EXPECT_EQ(src_simple(&data, SRC_SINC_FASTEST, 1), 0);
  return out;
}

std::vector<float> Input(double freq, double step) {
  return Sine(freq, static_cast<int>(kOutFrames * step) + 4 * ResamplerKernel::kMaxHalfTaps);
}

struct QualityCase {
  double step;
  double freq;  // input tone
};

void PrintTo(const QualityCase& c, std::ostream* os) { *os << c.freq << " Hz at step " << c.step; }

class ResamplerQualityTest : public ::testing::TestWithParam<QualityCase> {};

TEST_P(ResamplerQualityTest, AtLeastAsCleanAsSincFastest) {
  const QualityCase& c = GetParam();
  const std::vector<float> in = Input(c.freq, c.step);
  const double ours = ErrorDb(Ours(in, c.step, 0.37), c.freq * c.step);
  const double reference = ErrorDb(Reference(in, c.step), c.freq * c.step);
  RecordProperty("ours_db", std::to_string(ours));
  RecordProperty("sinc_fastest_db", std::to_string(reference));
  std::printf("step %.3f, %6.0f Hz: error ours %6.1f dB, SINC_FASTEST %6.1f dB\n", c.step, c.freq,
              ours, reference);
  // libsamplerate computes in double precision; below -130 dB the single
  // precision of the mix itself is the limit, and far below 16-bit input.
  EXPECT_LT(ours, std::max(reference + 1.0, -130.0));
}

INSTANTIATE_TEST_SUITE_P(Speeds, ResamplerQualityTest,
                         ::testing::Values(QualityCase{0.5, 1000}, QualityCase{0.5, 15000},
                                           QualityCase{0.92, 1000}, QualityCase{0.92, 12000},
                                           QualityCase{1.0, 5000}, QualityCase{1.06, 1000},
                                           QualityCase{1.06, 14000}, QualityCase{1.5, 3000},
                                           QualityCase{2.0, 1000}, QualityCase{2.0, 7000}));

// Read twice as fast, a 15 kHz tone would come out at 30 kHz, above the
// output's Nyquist frequency: it has to be filtered out, not folded to 14.1 kHz.
TEST(ResamplerTest, SpeedingUpSuppressesWhatWouldFoldBack) {
  const double step = 2.0;
  const std::vector<float> in = Input(15000, step);
  auto level_db = [](const std::vector<float>& y) {
    double sum = 0;
    for (size_t i = kSkip; i + kSkip < y.size(); ++i) sum += double{y[i]} * y[i];
    return 10 * std::log10(sum / static_cast<double>(y.size() - 2 * kSkip) / 0.125);
  };
  const double ours = level_db(Ours(in, step, 0.0));
  const double reference = level_db(Reference(in, step));
  std::printf("folded 15 kHz at step 2: ours %.1f dB, SINC_FASTEST %.1f dB\n", ours, reference);
  EXPECT_LT(ours, -80.0);
}

TEST(ResamplerTest, NormalSpeedIsAnExactCopy) {
  const std::vector<float> in = Sine(1234.5, 4096);
  const ResamplerKernel& kernel = ResamplerKernel::For(1.0);
  std::vector<float> out_l(1024);
  std::vector<float> out_r(1024);
  // Through the filter (a whole position) and through the shortcut.
  for (double start : {100.0, 333.0}) {
    kernel.Interpolate(in.data(), in.data(), start, 1.0 + 0.0, 1024, out_l.data(), out_r.data());
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(out_l[i], in[static_cast<size_t>(start) + i]);
  }
  // The filter proper, as a voice reaches step 1 with no fraction left.
  for (int n = 0; n < 512; ++n) {
    kernel.Interpolate(in.data(), in.data(), 200.0 + n, 0.5, 1, &out_l[n], &out_r[n]);
    ASSERT_EQ(out_l[n], in[200 + n]);
  }
}

}  // namespace
}  // namespace quillon::engine
