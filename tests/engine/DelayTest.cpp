// The tape delay as a listener hears it: repeats after exactly the delay, at
// the gains the feedback matrix sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/support/EngineHarness.h"

namespace {

// Head delays are formed in single precision ("time" x D x 0.01), so a
// repeat may lie a fraction of a frame off: its energy is split between the
// frame of the delay and the next.
constexpr float kSplit = 3e-3f;

// The largest magnitude in [from, to) and where it is.
std::pair<long, float> Peak(const std::vector<float>& s, long from, long to) {
  long at = from;
  for (long i = from; i < to; ++i) {
    if (std::fabs(s[i]) > std::fabs(s[at])) at = i;
  }
  return {at, s[at]};
}

TEST(Delay, ImpulseComesBackAfterExactlyTheDelay) {
  EngineHarness engine;
  engine.Set(kDelayTime, 0.5f);
  engine.Set(kSaturationOnOff, 0.0f);  // the soft clipper would shape the repeats
  engine.Settle();
  const long D = 22050;
  const long at = 1000;
  Channels out = engine.Run({Impulse(3 * D, at), Impulse(3 * D, at, 0.5f)});
  // Dry at once, then the wet repeats: Effect Level 0.8, Master feedback 0.9.
  EXPECT_FLOAT_EQ(out[0][at], 1.0f);
  auto [first, value] = Peak(out[0], at + 1, at + D + 100);
  EXPECT_EQ(first, at + D);
  EXPECT_NEAR(value, 0.8f, kSplit);
  auto [second, value2] = Peak(out[0], at + D + 100, 3 * D);
  EXPECT_EQ(second, at + 2 * D);
  EXPECT_NEAR(value2, 0.8f * 0.9f, kSplit);
  auto [right, valueR] = Peak(out[1], at + 1, at + D + 100);
  EXPECT_EQ(right, at + D);
  EXPECT_NEAR(valueR, 0.4f, kSplit);
}

// A new delay: every head glides to it on a damped spring, frame by frame
// x += v dt, v += ((target - x) 40 - v 10) dt, which the engine steps a
// few frames at a time: its heads stay within 1e-8 frames of that
// definition (rounding alone), whatever the block sizes (remainders of every
// group length).
TEST(Delay, HeadsGlideOnTheSpringFrameByFrame) {
  EngineHarness settled;  // where the heads end up: their targets
  settled.Set(kDelayTime, 0.3f);
  settled.Settle();
  EngineHarness engine;
  engine.Set(kDelayTime, 0.8f);
  engine.Settle();
  double x[kNumHeads], v[kNumHeads], target[kNumHeads];
  for (int h = 0; h < kNumHeads; ++h) {
    x[h] = engine.core().Head(h).glidePosition;
    v[h] = engine.core().Head(h).glideVelocity;
    target[h] = settled.core().Head(h).glidePosition;
  }
  engine.Set(kDelayTime, 0.3f);
  const double dt = 1.0 / 44100.0;
  for (int block = 0; block < 300; ++block) {
    const int frames = 1 + (block * 37) % 200;
    engine.Silence(frames, frames);
    for (int f = 0; f < frames; ++f) {
      for (int h = 0; h < kNumHeads; ++h) {
        const double next = x[h] + v[h] * dt;
        v[h] += ((target[h] - x[h]) * 40.0 - v[h] * 10.0) * dt;
        x[h] = next;
      }
    }
    for (int h = 0; h < kNumHeads; ++h) {
      ASSERT_NEAR(engine.core().Head(h).glidePosition, x[h], 1e-8) << "block " << block;
      ASSERT_NEAR(engine.core().Head(h).glideVelocity, v[h], 1e-7) << "block " << block;
    }
  }
  // Still on the way: the glide was not cut short.
  EXPECT_GT(std::fabs(engine.core().Head(0).glidePosition - target[0]), 1.0);
}

// The pitch LFO moves all heads together: repeats arrive early and late by
// up to its depth in frames, (1 / speed) x 100 x depth = 10 frames here.
TEST(Delay, PitchLfoSwaysTheRepeats) {
  EngineHarness engine;
  engine.Set(kDelayTime, 0.1f);
  engine.Set(kMasterFeedback, 0.0f);
  engine.Set(kPitchLfoSpeed, 5.0f);
  engine.Set(kPitchLfoDepth, 0.5f);
  engine.Settle();
  const long D = 4410, spacing = 1000;  // not a divisor of the LFO's period
  std::vector<float> clicks(44100 + D, 0.0f);
  for (long t = 0; t < 44100; t += spacing) clicks[t] = 1.0f;
  Channels out = engine.Run({clicks, clicks});
  double earliest = 1e9, latest = -1e9;
  for (long t = spacing; t + D + 20 < static_cast<long>(clicks.size()); t += spacing) {
    const double arrival = Peak(out[0], t + D - 15, t + D + 16).first - (t + D);
    earliest = std::min(earliest, arrival);
    latest = std::max(latest, arrival);
  }
  EXPECT_NEAR(earliest, -10.0, 1.5);
  EXPECT_NEAR(latest, 10.0, 1.5);
}

}  // namespace
