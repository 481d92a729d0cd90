// The tone stages as a musician reaches them: through their parameters, with
// a tone played into the plug-in and its echo measured at the output. The
// echo passes every stage once (no feedback, no dry signal), so what the
// output shows is what the stages do to the sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/EngineHarness.h"

namespace {

constexpr double kSr = 44100.0;
constexpr double kPi = 3.14159265358979323846;

// Times (in units of the sequence's index) at which v rises through level,
// interpolated between neighbours.
std::vector<double> RisingCrossings(const std::vector<double>& v, double level) {
  std::vector<double> at;
  for (size_t j = 1; j < v.size(); ++j) {
    if (v[j - 1] < level && v[j] >= level) {
      at.push_back(j - 1 + (level - v[j - 1]) / (v[j] - v[j - 1]));
    }
  }
  return at;
}

// The mean distance between rising crossings of v through the middle of its range.
double Period(const std::vector<double>& v) {
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  const std::vector<double> at = RisingCrossings(v, 0.5 * (*lo + *hi));
  if (at.size() < 3) return 0.0;
  return (at.back() - at.front()) / (at.size() - 1);
}

// The normalised value a host sends for a Hertz parameter: the exponential
// law between the parameter's minimum and maximum.
float NormalisedHertz(int id, double hz) {
  const double lo = astParamInfos[id].minimum, hi = astParamInfos[id].maximum;
  return static_cast<float>(std::log2(hz / lo) / std::log2(hi / lo));
}

// One echo of whatever is played in, shaped by the tone stages: no dry
// signal, no feedback, no saturation unless a case asks for it, the heads
// settled at 50 ms.
class WetPath {
 public:
  static constexpr long kDelay = 2205;

  template <typename Settings>
  explicit WetPath(Settings settings) {
    engine.Set(kDryLevel, 0.0f);
    engine.Set(kMasterFeedback, 0.0f);
    engine.Set(kSaturationOnOff, 0.0f);
    engine.Set(kDelayTime, 0.05f);
    settings(engine);
    engine.Settle();
  }

  // The gain of the stages for a tone at hz, against the plain echo (the
  // "Effect Level" of 0.8): the tone's amplitude, once the stages have
  // settled, over 0.2 s (a whole number of periods of any multiple of 5 Hz).
  double GainAt(double hz) {
    constexpr float kLevel = 0.25f;
    const auto tone = Sine(35280, hz, kSr, kLevel);
    const Channels out = engine.Run({tone, tone});
    return Amplitude(out[0], 24255, 8820, hz, kSr) / (0.8 * kLevel);
  }

  EngineHarness engine;
};

// "Low Cut" and "High Cut" are first-order shelves: the bilinear transform
// (w = 2 sr, no prewarping) of (s + g) / (s + f) and of (f + keep s) / (s + f),
// with the frequency parameter taken as the prototype's corner f as it
// stands, g = f (1 - amount) and keep = 1 - amount. A tone at hz hears the
// prototype's gain at W = 2 sr tan(pi hz / sr).
double ShelfGain(bool lowCut, double f, double amount, double hz) {
  const std::complex<double> s(0.0, 2.0 * kSr * std::tan(kPi * hz / kSr));
  const double rest = 1.0 - amount * 0.01;
  return lowCut ? std::abs((s + rest * f) / (s + f)) : std::abs((f + rest * s) / (s + f));
}

TEST(ToneParameters, LowAndHighCutFollowTheirShelfLaws) {
  struct Case {
    const char* name;
    bool lowCut;
    float freq, amount;
    double hz;
    bool passes;  // heard at full level (within 0.1 dB), or else cut by at least 1 dB
  };
  const Case cases[] = {
      // A full low cut at "100 Hz": 2 kHz passes, 30 Hz is cut (by about
      // 1 dB, the prototype's corner being 100 rad/s), lower notes more.
      {"low cut 100, 2 kHz", true, 100.0f, 100.0f, 2000.0, true},
      {"low cut 100, 30 Hz", true, 100.0f, 100.0f, 30.0, false},
      {"low cut 100, 10 Hz", true, 100.0f, 100.0f, 10.0, false},
      {"low cut 2000 at half, 30 Hz", true, 2000.0f, 50.0f, 30.0, false},
      {"low cut 2000 at half, 5 kHz", true, 2000.0f, 50.0f, 5000.0, true},
      // The mirror: a full high cut at "2000 Hz" passes 30 Hz and cuts 2 kHz.
      {"high cut 2000, 30 Hz", false, 2000.0f, 100.0f, 30.0, true},
      {"high cut 2000, 2 kHz", false, 2000.0f, 100.0f, 2000.0, false},
      {"high cut 12000 at half, 5 kHz", false, 12000.0f, 50.0f, 5000.0, false},
      {"high cut 12000 at half, 15 kHz", false, 12000.0f, 50.0f, 15000.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WetPath path([&](EngineHarness& e) {
      e.Set(c.lowCut ? kLowCutFreq : kHighCutFreq, c.freq);
      e.Set(c.lowCut ? kLowCutAmount : kHighCutAmount, c.amount);
    });
    const double gain = path.GainAt(c.hz);
    const double expected = ShelfGain(c.lowCut, c.freq, c.amount, c.hz);
    EXPECT_NEAR(gain, expected, 0.002 * expected + 1e-4);
    if (c.passes) {
      EXPECT_GT(gain, 0.989);
    } else {
      EXPECT_LT(gain, 0.891);
    }
  }
}

// The saturation curve, swept through the plug-in by a slow ramp from well
// below to well above the clip level: the output level never falls as the
// input rises, never jumps (no step steeper than the curve's steepest slope,
// drive x output gain), and ends on the clip level times the output gain.
TEST(ToneParameters, SaturationCurveIsContinuousAndMonotonic) {
  struct Case {
    float saturation, shape;
  };
  const Case cases[] = {{0.0f, 1.0f}, {5.0f, 1.0f},  {5.0f, 0.5f},
                        {2.0f, 0.0f}, {11.0f, 1.0f}, {11.0f, 0.25f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "saturation " << c.saturation << ", shape " << c.shape);
    WetPath path([&](EngineHarness& e) {
      e.Set(kSaturationOnOff, 1.0f);
      e.Set(kSaturation, c.saturation);
      e.Set(kSaturationShape, c.shape);
    });
    const double drive = 1.0 + c.saturation * 15.0 / 11.0;  // 1 to 16
    const double outputGain = std::max(1.0 / drive, 0.125);
    const double clip = 1.5 - 0.5 * c.shape;
    // From -3 to +3 times the input that reaches the clip level.
    const long frames = 44100;
    const double top = 3.0 * 1.5 / drive;
    std::vector<float> ramp(frames);
    for (long i = 0; i < frames; ++i)
      ramp[i] = static_cast<float>(top * (2.0 * i / (frames - 1) - 1.0));
    std::vector<float> in = ramp;
    in.resize(frames + 2 * WetPath::kDelay, static_cast<float>(top));
    const std::vector<float> out = path.engine.Run({in, in})[0];

    const long from = WetPath::kDelay + 2, to = WetPath::kDelay + frames - 2;
    const double step = 2.0 * top / (frames - 1);
    const double steepest = 0.8 * drive * outputGain * step;
    for (long i = from + 1; i < to; ++i) {
      const double rise = out[i] - out[i - 1];
      ASSERT_GE(rise, -1e-6) << "falls at input " << ramp[i - WetPath::kDelay];
      ASSERT_LE(rise, 1.01 * steepest + 1e-6) << "jumps at input " << ramp[i - WetPath::kDelay];
    }
    const double plateau = 0.8 * clip * outputGain;
    EXPECT_NEAR(out[from], -plateau, 1e-4);
    EXPECT_NEAR(out[to], plateau, 1e-4);
    // On the way: the cubic y - a y^3 of the driven input y, a = shape x 4/27,
    // meeting the clip level at y = 1.5.
    for (double y : {0.3, 1.0, 1.5}) {
      const long i = std::lround((y / 1.5 / 3.0 + 1.0) / 2.0 * (frames - 1));
      const double driven = drive * ramp[i];
      const double curve = driven - c.shape * 4.0 / 27.0 * driven * driven * driven;
      EXPECT_NEAR(out[WetPath::kDelay + i], 0.8 * outputGain * curve, 1e-4) << "at y = " << y;
    }
  }
}

// The Chamberlin state-variable filter of the tone stages, as a transfer
// function: with d = 1 - 1/z, den = d^2 + f^2/z + f q d/z; the low-pass
// output is (f^2/z) / den and the band-pass f d / den.
double SvfGain(double f, double q, bool band, double hz) {
  const std::complex<double> zInv = std::polar(1.0, -2.0 * kPi * hz / kSr);
  const std::complex<double> d = 1.0 - zInv;
  const std::complex<double> den = d * d + f * f * zInv + f * q * d * zInv;
  return std::abs((band ? f * d : f * f * zInv) / den);
}

// "Filter Q" sets the damping q = 2 (1 - Q^(1/4)): a tone at the cutoff
// comes out the louder the higher Q, by about 1/q.
TEST(ToneParameters, ResonanceGrowsWithFilterQByItsLaw) {
  struct Case {
    float type, q;
  };
  const Case cases[] = {{1.0f, 0.01f}, {1.0f, 0.1f}, {1.0f, 0.4f}, {1.0f, 0.7f},
                        {1.0f, 0.9f},  {2.0f, 0.1f}, {2.0f, 0.7f}};
  constexpr double kCutoff = 1000.0;
  const double f = 2.0 * std::sin(kPi * kCutoff / kSr);
  double previousLowPeak = 0.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", Q " << c.q);
    WetPath path([&](EngineHarness& e) {
      e.Set(kFilterType, c.type);
      e.Set(kFilterCutoff, static_cast<float>(kCutoff));
      e.Set(kFilterQ, c.q);
    });
    const double damping = std::min({2.0 / f - f / 2.0, 2.0, 2.0 * (1.0 - std::pow(c.q, 0.25))});
    const double expected = SvfGain(f, damping, c.type == 2.0f, kCutoff);
    const double peak = path.GainAt(kCutoff);
    EXPECT_NEAR(peak, expected, 0.002 * expected);
    EXPECT_NEAR(peak * damping, 1.0, 0.1);  // the resonance is about 1/q
    if (c.type == 1.0f) {
      EXPECT_GT(peak, previousLowPeak);
      previousLowPeak = peak;
    }
  }
}

// The LFO speeds as the host sets them: a normalised value that the
// exponential Hertz law maps to the speed, shown as that speed in "Hz".
struct LfoRate {
  double hz;
  const char* display;
};
constexpr LfoRate kLfoRates[] = {{0.5, "0.500"}, {1.0, "1.000"}, {3.0, "3.000"}, {20.0, "20.00"}};

// As a host sends it: the normalised value of the rate.
void SetHertzFromHost(EngineHarness& engine, int id, const LfoRate& rate) {
  engine.SetNormalised(id, NormalisedHertz(id, rate.hz));
}

// The filter LFO sweeps the cutoff of a low-pass across a steady tone, whose
// level then rises and falls once per period of the LFO.
TEST(ToneParameters, FilterLfoMovesAtItsSpeed) {
  constexpr double kTone = kSr / 32;  // 32 frames per period
  for (const LfoRate& rate : kLfoRates) {
    SCOPED_TRACE(rate.display);
    WetPath path([&](EngineHarness& e) {
      e.Set(kFilterType, 1.0f);
      e.Set(kFilterCutoff, 1000.0f);
      e.Set(kFilterQ, 0.01f);  // no resonance: the level follows the cutoff
      e.Set(kFilterLfoDepth, 1.5f);
      SetHertzFromHost(e, kFilterLfoSpeed, rate);
    });
    const long frames = static_cast<long>(kSr * (0.2 + 3.5 / rate.hz));
    const auto tone = Sine(frames, kTone, kSr, 0.25f);
    const std::vector<float> out = path.engine.Run({tone, tone}, 64)[0];
    std::vector<double> level;
    for (long at = 8820; at + 32 <= frames; at += 32)
      level.push_back(Amplitude(out, at, 32, kTone, kSr));
    const auto [lo, hi] = std::minmax_element(level.begin(), level.end());
    ASSERT_GT(*hi, 3.0 * *lo);  // the sweep is heard
    const double period = 32.0 * Period(level);
    ASSERT_GT(period, 0.0);
    EXPECT_NEAR(kSr / period, rate.hz, 0.005 * rate.hz);
  }
}

// The pitch LFO sways the read position by (1 / speed) x 100 x depth frames:
// the phase of a steady tone's echo swings back and forth by that much, once
// per period of the LFO.
TEST(ToneParameters, PitchLfoMovesAtItsSpeed) {
  constexpr double kTone = 441.0;  // 100 frames per period
  constexpr long kPeriod = 100;
  for (const LfoRate& rate : kLfoRates) {
    SCOPED_TRACE(rate.display);
    const float depth = static_cast<float>(std::min(1.0, 0.2 * rate.hz));
    WetPath path([&](EngineHarness& e) {
      e.Set(kDelayTime, 0.1f);
      e.Set(kPitchLfoDepth, depth);
      SetHertzFromHost(e, kPitchLfoSpeed, rate);
    });
    const long frames = static_cast<long>(kSr * (0.3 + 3.5 / rate.hz));
    const auto tone = Sine(frames, kTone, kSr, 0.25f);
    const std::vector<float> out = path.engine.Run({tone, tone})[0];
    // The echo's phase in every period of the tone, about its mean.
    std::vector<std::complex<double>> phasors;
    std::complex<double> mean = 0.0;
    for (long at = 8820; at + kPeriod <= frames; at += kPeriod) {
      std::complex<double> p = 0.0;
      for (long n = at; n < at + kPeriod; ++n) {
        p += static_cast<double>(out[n]) * std::polar(1.0, -2.0 * kPi * kTone * n / kSr);
      }
      phasors.push_back(p);
      mean += p / std::abs(p);
    }
    std::vector<double> offset;  // in frames of the tone's time
    for (const auto& p : phasors) offset.push_back(std::arg(p / mean) * kPeriod / (2.0 * kPi));
    const double period = kPeriod * Period(offset);
    ASSERT_GT(period, 0.0);
    EXPECT_NEAR(kSr / period, rate.hz, 0.005 * rate.hz);
    const auto [lo, hi] = std::minmax_element(offset.begin(), offset.end());
    const double sway = 100.0 * depth / rate.hz;
    EXPECT_NEAR(0.5 * (*hi - *lo), sway, 0.03 * sway);
  }
}

}  // namespace
