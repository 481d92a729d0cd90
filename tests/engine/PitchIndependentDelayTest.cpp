// When the echo of a click comes, at every pitch, with "Pitch-Independent
// Delay" on and off, forward and reversed. What a listener notices: with it
// off, the tape speed sets when a repeat arrives (an octave up, twice as
// soon); with it on, a repeat comes after "Delay Time" whatever the pitch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/support/EngineHarness.h"

namespace {

// The test pulse: a raised cosine 32 frames each side of its centre, smooth
// enough that the write's and the read's interpolation keep its sum to a few
// parts in ten thousand at any phase.
constexpr int kPulseHalfWidth = 32;

struct PidCase {
  float pitch;  // semitones
  bool independent, reverse;
};

// The heads' distances behind the write head are "time" x D, and, with the
// delay independent of pitch, that times the tape speed s; in reverse each
// is mirrored about D to 2D - t. The write head covers s tape frames per
// frame, so a repeat comes after the distance divided by s: D / s with it
// off and D with it on, forward. (Reversed, the mirror is about the plain
// D, so with it on a repeat comes after (2D - s D) / s: only at s = 1 is
// that D.)
double ArrivalAfter(const PidCase& c, double D, double timeShare) {
  const double s = std::exp2(c.pitch / 12.0);
  const double t = timeShare * D * (c.independent ? s : 1.0);
  return (c.reverse ? 2.0 * D - t : t) / s;
}

class PitchIndependentDelay : public ::testing::TestWithParam<PidCase> {};

// A click on the left only, wet only, one repeat (no master feedback): the
// L->L head (time 100 %) answers on the left, the L->R head (time 50 %,
// feedback 100 %) on the right; each exactly once, when its distance says.
TEST_P(PitchIndependentDelay, EchoComesWhenTheHeadDistanceSays) {
  const PidCase c = GetParam();
  EngineHarness engine;
  engine.Set(kDryLevel, 0.0f);
  engine.Set(kSaturationOnOff, 0.0f);
  engine.Set(kMasterFeedback, 0.0f);
  engine.Set(kLRFeedback, 100.0f);
  engine.Set(kDelayTime, 0.2f);
  engine.Set(kPitchInertia, 0.0f);
  engine.Set(kPitch, c.pitch);
  engine.Set(kReverse, c.reverse ? 1.0f : 0.0f);
  engine.Set(kPitchIndependentDelay, c.independent ? 1.0f : 0.0f);
  engine.Settle();
  const double s = std::exp2(c.pitch / 12.0);
  ASSERT_NEAR(engine.core().TapeSpeed(), c.reverse ? -s : s, 1e-6);

  const double D = 8820.0;
  const double same = ArrivalAfter(c, D, 1.0), cross = ArrivalAfter(c, D, 0.5);
  const long at = 1000;
  std::vector<float> in(static_cast<long>(at + std::max(same, cross) + 1500), 0.0f);
  AddPulse(in, at, 1.0f, kPulseHalfWidth);
  const Channels out = engine.Run({in, std::vector<float>(in.size(), 0.0f)});
  const double pulse = EnergyCentre(in, 0, in.size()).sum;
  struct Repeat {
    int channel;
    double after;
  };
  for (const Repeat r : {Repeat{0, same}, Repeat{1, cross}}) {
    SCOPED_TRACE(testing::Message() << "channel " << r.channel << ", expected after " << r.after);
    const double expected = at + r.after;
    const Arrival echo = EnergyCentre(out[r.channel], expected - 300, expected + 300);
    EXPECT_NEAR(echo.at, expected, 0.1);
    EXPECT_NEAR(echo.sum, 0.8 * pulse, 0.002 * 0.8 * pulse);  // "Effect Level", all of it
    // Nothing before it or after it: one repeat, at that time only.
    EXPECT_LT(EnergyCentre(out[r.channel], 0, expected - 300).energy, 1e-9);
    EXPECT_LT(EnergyCentre(out[r.channel], expected + 300, in.size()).energy, 1e-9);
  }
}

std::vector<PidCase> AllCases() {
  std::vector<PidCase> cases;
  for (float pitch : {-12.0f, -7.0f, -1.0f, 0.0f, 3.0f, 7.0f, 12.0f}) {
    for (bool independent : {false, true}) cases.push_back({pitch, independent, false});
  }
  // Reversed; not an octave up with the delay independent of pitch, where
  // the L->L head's mirrored distance is 0 (it reads at the write head).
  for (float pitch : {-12.0f, -7.0f, -1.0f, 0.0f, 3.0f, 7.0f}) {
    for (bool independent : {false, true}) cases.push_back({pitch, independent, true});
  }
  cases.push_back({12.0f, false, true});
  return cases;
}

std::string CaseName(const testing::TestParamInfo<PidCase>& info) {
  const PidCase& c = info.param;
  const int semitones = static_cast<int>(c.pitch);
  return std::string(semitones < 0 ? "Down" : "Up") + std::to_string(std::abs(semitones)) +
         (c.independent ? "_Independent" : "_TapeTime") + (c.reverse ? "_Reversed" : "");
}

INSTANTIATE_TEST_SUITE_P(Pitches, PitchIndependentDelay, testing::ValuesIn(AllCases()), CaseName);

}  // namespace
