// The tape machine: speed with inertia, stopping, reversing, gliding and
// crossfading heads, and digital mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/support/EngineHarness.h"

namespace {

// The test pulse: a raised cosine 8 frames each side of its centre.
constexpr int kPulseHalfWidth = 8;

float MaxStep(const std::vector<float>& s, size_t from, size_t to) {
  float largest = 0.0f;
  for (size_t i = from + 1; i < to; ++i) largest = std::max(largest, std::fabs(s[i] - s[i - 1]));
  return largest;
}

TEST(Transport, OctaveUpWithoutInertiaDoublesTheSpeedAndFillsSkippedFrames) {
  EngineHarness engine;
  engine.Set(kMasterFeedback, 0.0f);
  engine.Set(kPitchInertia, 0.0f);
  engine.Set(kPitch, 12.0f);
  engine.Silence(1);
  EXPECT_EQ(engine.core().TapeSpeed(), 2.0);

  // A ramp rising by one per frame, recorded at two tape frames per frame:
  // every tape frame is written, each half a step above the one before.
  std::vector<float> ramp(400);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = 0.001f * i;
  const double start = engine.core().WritePosition();
  engine.Run({ramp, ramp});
  const float* tape = engine.core().TapeData();
  for (int n = static_cast<int>(start) + 4; n < static_cast<int>(start) + 700; ++n) {
    ASSERT_NEAR(tape[2 * (n + 1)] - tape[2 * n], 0.0005f, 1e-6f) << "tape frame " << n;
  }
}

TEST(Transport, StopWindsDownFadesTheWetAndStopsRecording) {
  EngineHarness engine;
  engine.Set(kDelayTime, 0.1f);
  engine.Run({Noise(8820, 30, 0.5f)});
  engine.Set(kStop, 1.0f);
  std::vector<double> speeds;
  float lastFade = 1.0f;
  for (int block = 0; block < 200; ++block) {
    engine.Silence(512);
    const double speed = engine.core().TapeSpeed();
    const float fade = engine.core().m_wetFade;
    ASSERT_LT(speed, speeds.empty() ? 1.0 : speeds.back());
    ASSERT_LE(fade, lastFade);
    // The wet output follows the speed once it is below a tenth.
    if (speed >= 0.1) {
      ASSERT_EQ(fade, 1.0f) << speed;
    }
    speeds.push_back(speed);
    lastFade = fade;
  }
  EXPECT_LT(speeds.back(), 0.01);
  EXPECT_LT(lastFade, 0.1f);

  // Without inertia the speed is zero at once, and nothing is recorded.
  engine.Set(kPitchInertia, 0.0f);
  engine.Silence(1);
  EXPECT_EQ(engine.core().TapeSpeed(), 0.0);
  std::vector<float> before(engine.core().TapeData(),
                            engine.core().TapeData() + 2 * engine.core().TapeFrames());
  engine.Run({Noise(2000, 31, 0.5f), Noise(2000, 32, 0.5f)});
  EXPECT_TRUE(std::equal(before.begin(), before.end(), engine.core().TapeData()));
  EXPECT_EQ(engine.core().m_wetFade, 0.0f);
}

// The position a head reads, as the engine sees it.
double ReadPosition(EngineHarness& engine, int head) {
  const double w = engine.core().WritePosition();
  const double d = engine.core().Head(head).glidePosition;
  const double L = engine.core().TapeFrames();
  double p = engine.core().TapeSpeed() < 0 ? w + d : w - d;
  return std::fmod(p + 2 * L, L);
}

TEST(Transport, ReverseContinuesFromTheReadPositionAndFadesRecordingIn) {
  EngineHarness engine;
  engine.Set(kDelayTime, 0.2f);
  engine.Settle();
  engine.Run({Noise(20000, 33, 0.5f)});
  engine.Set(kPitchInertia, 0.0f);
  const double before = ReadPosition(engine, 0);
  engine.Set(kReverse, 1.0f);
  engine.Silence(1);
  EXPECT_EQ(engine.core().TapeSpeed(), -1.0);
  // One frame later the head has moved one frame, now backward.
  EXPECT_NEAR(ReadPosition(engine, 0), before - 1.0, 1e-6);
  // The write head jumped by twice the delay; recording fades in over 10 ms.
  EXPECT_EQ(engine.core().RecordGain(), 0.0f);
  EXPECT_FLOAT_EQ(engine.core().m_recordGainRate, 100.0f / 44100.0f);
  engine.Silence(400);
  EXPECT_NEAR(engine.core().RecordGain(), 400.0f / 441.0f, 1e-4f);
  engine.Silence(42);
  EXPECT_EQ(engine.core().RecordGain(), 1.0f);

  // The played-back audio runs backward through what was recorded.
  const double L = engine.core().TapeFrames();
  const double p = ReadPosition(engine, 0);
  engine.Silence(100);
  EXPECT_NEAR(std::fmod(p - 100 - ReadPosition(engine, 0) + L, L), 0.0, 1e-6);
}

// A delay of 0.2 s heard wet only, without saturation or pitch inertia, its
// heads settled.
void WetOnlyDelay(EngineHarness& engine, float masterFeedback) {
  engine.Set(kDryLevel, 0.0f);
  engine.Set(kSaturationOnOff, 0.0f);
  engine.Set(kDelayTime, 0.2f);
  engine.Set(kMasterFeedback, masterFeedback);
  engine.Set(kPitchInertia, 0.0f);
  engine.Settle();
}

// The pitches a reversed tape is heard at, as tape speeds.
constexpr float kReversePitches[] = {-12.0f, -5.0f, 0.0f, 7.0f, 12.0f};

// Reversed at speed s the tape records and plays backward: what is played
// into it comes back after the delay divided by the speed. The heads keep
// their delays mirrored about the master delay D, so a cross head at 50 %
// sounds at 1.5 D / s.
TEST(Reverse, LiveEchoComesAfterTheDelayOverTheTapeSpeed) {
  for (float pitch : kReversePitches) {
    SCOPED_TRACE(testing::Message() << "pitch " << pitch);
    const double speed = std::exp2(pitch / 12.0);
    EngineHarness engine;
    engine.Set(kLRFeedback, 100.0f);  // "L->R time" stays at 50 %
    WetOnlyDelay(engine, 50.0f);
    engine.Set(kReverse, 1.0f);
    engine.Set(kPitch, pitch);
    engine.Silence(4410);
    ASSERT_NEAR(engine.core().TapeSpeed(), -speed, 1e-6);
    const double D = 8820.0 / speed;  // the delay in frames of time
    const long at = 1000;
    std::vector<float> in(static_cast<long>(at + 2 * D + 1000), 0.0f);
    AddPulse(in, at, 1.0f, kPulseHalfWidth);
    const Channels out = engine.Run({in, std::vector<float>(in.size(), 0.0f)});
    const double pulse = EnergyCentre(in, 0, in.size()).sum;
    struct Repeat {
      int channel;
      double after, level;
    };
    for (const Repeat& r : {Repeat{0, D, 0.8}, Repeat{0, 2 * D, 0.4}, Repeat{1, 1.5 * D, 0.8}}) {
      SCOPED_TRACE(testing::Message() << "channel " << r.channel << " after " << r.after);
      const Arrival echo = EnergyCentre(out[r.channel], at + r.after - 300, at + r.after + 300);
      EXPECT_NEAR(echo.at, at + r.after, 0.05);
      // The pulse times the gains: stretched by the write and squeezed back
      // by the read, but neither lost nor gained.
      EXPECT_NEAR(echo.sum, r.level * pulse, 0.002 * r.level * pulse);
    }
    EXPECT_LT(EnergyCentre(out[1], 0, at + D).energy, 1e-9);  // nothing early on the right
    EXPECT_LT(EnergyCentre(out[0], at + 300, at + D - 300).energy, 1e-9);
  }
}

// What was on the tape when "Reverse" is switched on plays backward at the
// tape speed: a loud pulse followed by a soft one comes back soft first, the
// two now the gap divided by the speed apart, starting where the read head
// was.
TEST(Reverse, WhatWasRecordedPlaysBackwardAtTheTapeSpeed) {
  for (float pitch : kReversePitches) {
    SCOPED_TRACE(testing::Message() << "pitch " << pitch);
    const double speed = std::exp2(pitch / 12.0);
    EngineHarness engine;
    WetOnlyDelay(engine, 0.0f);
    const long D = 8820, loud = 1000, gap = 400, margin = 1000;
    const long T = loud + gap + D + margin;  // the read head is margin past the soft pulse
    std::vector<float> in(T, 0.0f);
    AddPulse(in, loud, 1.0f, kPulseHalfWidth);
    AddPulse(in, loud + gap, 0.5f, kPulseHalfWidth);
    engine.Run({in, in});
    engine.Set(kReverse, 1.0f);
    engine.Set(kPitch, pitch);
    const Channels out = engine.Silence(std::lround((margin + gap) / speed) + 2000);
    const double half = gap / speed / 2.0;
    const double soft = margin / speed, hard = (margin + gap) / speed;
    const Arrival first = EnergyCentre(out[0], soft - half, soft + half);
    const Arrival second = EnergyCentre(out[0], hard - half, hard + half);
    EXPECT_NEAR(first.at, soft, 0.05);
    EXPECT_NEAR(second.at, hard, 0.05);
    EXPECT_NEAR(second.energy / first.energy, 4.0, 0.02);  // soft first, then loud
    EXPECT_LT(EnergyCentre(out[0], 0, soft - half).energy, 1e-9);
    EXPECT_LT(EnergyCentre(out[0], hard + half, out[0].size()).energy, 1e-9);
  }
}

TEST(Transport, DelayChangeGlidesWithoutAClick) {
  EngineHarness engine;
  engine.Set(kDelayTime, 1.0f);
  engine.Set(kMasterFeedback, 0.0f);
  engine.Settle();
  const long frames = 4 * 44100;
  const auto tone = Sine(frames, 220.0, 44100.0, 0.5f);
  engine.Run({tone, tone});
  engine.Set(kDelayTime, 2.0f);
  const auto shortTone = std::vector<float>(tone.begin(), tone.begin() + 66150);
  Channels out = engine.Run({shortTone, shortTone});
  // A 220 Hz tone at 0.5 moves at most 0.016 per frame at normal speed. While
  // the heads glide they play it slower, then briefly backward, never faster
  // than a few frames per frame; a click would jump by a good part of 0.5.
  EXPECT_LT(MaxStep(out[0], 0, out[0].size()), 0.06f);
  EXPECT_GT(MaxStep(out[0], 0, out[0].size()), 0.0f);
  // A second and a half later the head has come within a hundredth of the way.
  EXPECT_LT(std::fabs(engine.core().Head(0).glidePosition - 2.0 * 44100), 441.0);
}

TEST(Transport, CrossfadeModeFadesLinearlyWithoutPitchChange) {
  EngineHarness engine;
  engine.Set(kDelayInertiaMode, 1.0f);
  engine.Set(kDelayInertiaFadeTime, 100.0f);
  engine.Set(kDelayTime, 0.5f);
  engine.Run({Noise(44100, 34, 0.5f)});
  engine.Set(kDelayTime, 0.25f);
  engine.Silence(1);
  const float fadeStep = 1.0f / 4410.0f;
  EXPECT_NEAR(engine.core().Head(0).fade, 1.0f - fadeStep, 1e-5f);
  EXPECT_NEAR(engine.core().Head(0).fadeTo, 11025.0, 0.01);
  EXPECT_NEAR(engine.core().Head(0).fadeFrom, 22050.0, 0.01);
  engine.Silence(2204);
  EXPECT_NEAR(engine.core().Head(0).fade, 0.5f, 1e-3f);
  engine.Silence(2300);
  EXPECT_EQ(engine.core().Head(0).fade, 0.0f);
  EXPECT_EQ(engine.core().Head(0).glidePosition, engine.core().Head(0).fadeTo);  // no glide
  EXPECT_EQ(engine.core().Head(0).glideVelocity, 0.0);
}

// The digital loop loses exactly the master feedback's share per pass, no
// more and no less: at 100 % it recirculates bit-exactly, whatever the block
// sizes, and so it does within a thousandth of 100 %, which digital mode
// takes as 100 %; just below that it loses what the feedback says.
TEST(Transport, DigitalModeLosesExactlyTheFeedbackPerPass) {
  struct Case {
    float feedback, kept;
  };
  for (const Case c : {Case{100.0f, 1.0f}, Case{99.95f, 1.0f}, Case{99.5f, 0.995f},
                       Case{99.0f, 0.99f}, Case{90.0f, 0.9f}, Case{50.0f, 0.5f}}) {
    const float feedback = c.feedback;
    SCOPED_TRACE(feedback);
    EngineHarness engine;
    engine.Set(kDigitalMode, 1.0f);
    engine.Set(kSaturationOnOff, 0.0f);
    engine.Set(kDelayTime, 0.1f);
    engine.Set(kMasterFeedback, feedback);
    engine.Set(kLLFeedback, 100.0f);
    engine.Set(kRRFeedback, 100.0f);
    engine.Set(kLRFeedback, 0.0f);
    engine.Set(kRLFeedback, 0.0f);
    engine.Settle();
    const long D = 4410;
    engine.Run({Noise(D, 35, 0.5f), Noise(D, 36, 0.5f)});
    EXPECT_EQ(engine.core().m_dataToGui.DigitalModeActive, 1);
    Channels previous = engine.Silence(D, 128);
    EXPECT_GT(*std::max_element(previous[0].begin(), previous[0].end()), 0.3f);  // a loop
    for (int pass = 2; pass < 7; ++pass) {
      Channels next = engine.Silence(D, pass % 2 == 0 ? 300 : 256);
      for (int ch = 0; ch < 2; ++ch) {
        for (long i = 0; i < D; ++i) {
          if (c.kept == 1.0f) {
            ASSERT_EQ(next[ch][i], previous[ch][i]) << pass << " " << ch << " " << i;
          } else {
            ASSERT_NEAR(next[ch][i], c.kept * previous[ch][i], 1e-6f)
                << pass << " " << ch << " " << i;
          }
        }
      }
      previous = next;
    }
  }
}

}  // namespace
