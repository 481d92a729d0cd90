// What a listener hears of the stereo image: the dry signal and the meters
// keep to their channels, and cross feedback bounces a click between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/support/EngineHarness.h"

namespace {

// A tone on one input only: the dry signal stays on that channel at "Dry
// Level", and so does the input meter; the wet meters stay at rest until the
// first repeat comes back. The repeat, too, keeps to that channel, at
// "Effect Level", and so does its meter.
TEST(Stereo, DryMixWetMixAndMetersKeepToTheirChannel) {
  struct Case {
    int channel;
    float dry, effect;
  };
  for (const Case c :
       {Case{0, 1.0f, 0.8f}, Case{1, 1.0f, 0.8f}, Case{0, 0.25f, 0.5f}, Case{1, 0.6f, 1.0f}}) {
    SCOPED_TRACE(testing::Message() << "channel " << c.channel << ", dry " << c.dry);
    EngineHarness engine;
    engine.Set(kDryLevel, c.dry);
    engine.Set(kEffectLevel, c.effect);
    engine.Set(kDelayTime, 0.5f);
    engine.Set(kSaturationOnOff, 0.0f);  // the repeat as it went in
    engine.Settle();
    const DataToGui& meters = engine.core().m_dataToGui;
    Channels in(2, std::vector<float>(4410, 0.0f));
    for (long i = 0; i < 4410; ++i) in[c.channel][i] = 0.5f * std::sin(0.05f * i);
    const Channels out = engine.Run(in, 4410);
    const int other = 1 - c.channel;
    for (long i = 0; i < 4410; ++i) {
      ASSERT_FLOAT_EQ(out[c.channel][i], c.dry * in[c.channel][i]) << i;
      ASSERT_EQ(out[other][i], 0.0f) << i;
    }
    const float active = c.channel == 0 ? meters.InputRmsLeft : meters.InputRmsRight;
    const float silent = c.channel == 0 ? meters.InputRmsRight : meters.InputRmsLeft;
    EXPECT_NEAR(active, std::log10(0.125f + 5.01e-7f) / 6.0f + 1.05f, 0.005f);  // a 0.5 sine
    EXPECT_NEAR(silent, 0.0f, 1e-3f);
    EXPECT_NEAR(meters.FxRmsLeft, 0.0f, 1e-3f);  // nothing has come back yet
    EXPECT_NEAR(meters.FxRmsRight, 0.0f, 1e-3f);

    // Half a second after it went in, the tone comes back on its own side.
    engine.Silence(22050 - 4410, 4410);
    const Channels wet = engine.Silence(4410, 4410);
    // (The delay, formed in single precision rounding toward zero, lies a
    // five-hundredth of a frame short of 22050 frames: a hint of the next
    // sample is heard.)
    for (long i = 0; i < 4410; ++i) {
      const float x = in[c.channel][i], next = i + 1 < 4410 ? in[c.channel][i + 1] : 0.0f;
      ASSERT_NEAR(wet[c.channel][i], c.effect * x, c.effect * 0.01f * std::fabs(next - x) + 1e-6f)
          << i;
      ASSERT_EQ(wet[other][i], 0.0f) << i;
    }
    const float fxActive = c.channel == 0 ? meters.FxRmsLeft : meters.FxRmsRight;
    const float fxSilent = c.channel == 0 ? meters.FxRmsRight : meters.FxRmsLeft;
    EXPECT_NEAR(fxActive, active, 0.005f);  // the wet meter reads before "Effect Level"
    EXPECT_NEAR(fxSilent, 0.0f, 1e-3f);
    EXPECT_NEAR(meters.InputRmsLeft, 0.0f, 1e-3f);
    EXPECT_NEAR(meters.InputRmsRight, 0.0f, 1e-3f);
  }
}

// "Ping Pong Delay": the input, made mono and panned left, is fed back only
// across (L->R and R->L), so a click comes back on the right, then the left,
// then the right, one delay apart, each repeat on one side only and each at
// the master feedback's share of the one before.
TEST(Stereo, PingPongBouncesAClickBetweenTheSides) {
  EngineHarness engine;
  engine.LoadPreset(1);
  ASSERT_EQ(esPresets[1].name, std::string("Ping Pong Delay"));
  engine.Set(kSaturationOnOff, 0.0f);
  engine.Settle();
  const long D = static_cast<long>(std::lround(44100.0 * engine.Get(kDelayTime)));
  const long at = 1000;
  const long frames = at + 5 * D + 1000;
  const Channels out = engine.Run({Impulse(frames, at), std::vector<float>(frames, 0.0f)});
  const float master = engine.Get(kMasterFeedback) * 0.01f;
  float previous = 0.0f;
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    const long from = at + k * D - 200, to = at + k * D + 200;
    const float left = Peak(out[0], from, to), right = Peak(out[1], from, to);
    const int side = left > right ? 0 : 1;
    EXPECT_GT(std::max(left, right), 0.05f);                          // a repeat comes back
    EXPECT_LT(std::min(left, right), 0.01f * std::max(left, right));  // on one side only
    EXPECT_EQ(side, k % 2 == 1 ? 1 : 0) << "right first, then left, and so on";
    // The repeat's samples add up to the click's share: interpolation
    // between frames spreads a click but keeps its sum.
    float sum = 0.0f;
    for (long i = from; i < to; ++i) sum += out[side][i];
    if (k == 1) {
      EXPECT_NEAR(sum, 0.5f * 0.8f, 1e-3f);  // half of the mono input, at "Effect Level"
    } else {
      EXPECT_NEAR(sum, master * previous, 1e-3f);
    }
    previous = sum;
    // Nothing between the repeats.
    EXPECT_LT(Peak(out[0], to, at + (k + 1) * D - 200), 1e-4f);
    EXPECT_LT(Peak(out[1], to, at + (k + 1) * D - 200), 1e-4f);
  }
}

// The frequency of a steady tone in [from, to), from its rising zero crossings.
double Frequency(const std::vector<float>& s, long from, long to, double rate) {
  long first = -1, last = -1, crossings = 0;
  for (long i = from + 1; i < to; ++i) {
    if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
      if (first < 0) first = i;
      last = i;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// Pitch is tape speed: what is on the tape when the speed changes comes back
// transposed, as a clean tone at the new frequency (the interpolating read
// path). What is recorded at the new speed plays back at the old pitch.
TEST(Pitch, WhatIsOnTheTapeComesBackTransposed) {
  for (float semitones : {7.0f, -5.0f, 12.0f, 3.5f}) {
    SCOPED_TRACE(semitones);
    EngineHarness engine;
    engine.Set(kDryLevel, 0.0f);
    engine.Set(kMasterFeedback, 0.0f);
    engine.Set(kSaturationOnOff, 0.0f);
    engine.Set(kPitchInertia, 0.0f);
    engine.Set(kDelayTime, 1.0f);
    engine.Settle();
    engine.Run({Sine(44100, 441.0, 44100.0, 0.5f), Sine(44100, 441.0, 44100.0, 0.5f)});
    engine.Set(kPitch, semitones);
    const Channels out = engine.Silence(44100 / 2);
    const double expected = 441.0 * std::exp2(semitones / 12.0);
    EXPECT_NEAR(Frequency(out[0], 441, 44100 / 3, 44100.0), expected, 0.003 * expected);
    // Clean: every crest at the wet level ("Effect Level" 0.8 of 0.5), and
    // no sample jumps further than a sine of that frequency can.
    const float level = 0.4f;
    const float step = static_cast<float>(level * 2.0 * M_PI * expected / 44100.0);
    for (long i = 442; i < 44100 / 3; ++i) {
      const float x = out[0][i];
      if (x > out[0][i - 1] && x >= out[0][i + 1] && x > 0.0f) {
        ASSERT_NEAR(x, level, 0.02f * level) << "crest at " << i;
      }
      ASSERT_LE(std::fabs(x - out[0][i - 1]), 1.02f * step) << i;
    }
  }
}

}  // namespace
