// What a listener hears of the stereo image: the dry signal and the meters
// keep to their channels, and cross feedback bounces a click between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/support/EngineHarness.h"

namespace {

float Peak(const std::vector<float>& s, long from, long to) {
  float peak = 0.0f;
  for (long i = std::max(0L, from); i < std::min<long>(to, s.size()); ++i) {
    peak = std::max(peak, std::fabs(s[i]));
  }
  return peak;
}

// A click on one input only: the dry signal stays on that channel at "Dry
// Level", and so does the input meter; the wet meters stay at rest until the
// first repeat comes back.
TEST(Stereo, DryMixAndInputMetersKeepToTheirChannel) {
  struct Case {
    int channel;
    float dry;
  };
  for (const Case c : {Case{0, 1.0f}, Case{1, 1.0f}, Case{0, 0.25f}, Case{1, 0.6f}}) {
    SCOPED_TRACE(testing::Message() << "channel " << c.channel << ", dry " << c.dry);
    EngineHarness engine;
    engine.Set(kDryLevel, c.dry);
    engine.Set(kDelayTime, 0.5f);
    engine.Settle();
    const DataToGui& meters = engine.effect().m_dataToGui;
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
    EXPECT_GT(active, 0.5f);
    EXPECT_NEAR(silent, 0.0f, 1e-3f);
    EXPECT_NEAR(meters.FxRmsLeft, 0.0f, 1e-3f);  // nothing has come back yet
    EXPECT_NEAR(meters.FxRmsRight, 0.0f, 1e-3f);
  }
}

// "Ping Pong Delay": the input, made mono and panned left, is fed back only
// across (L->R and R->L), so a click comes back on one side, then the other,
// one delay apart, each repeat on one side only.
TEST(Stereo, PingPongBouncesAClickBetweenTheSides) {
  EngineHarness engine;
  engine.effect().setProgram(1);
  ASSERT_EQ(engine.effect().CurrentProgram()->GetName(), std::string("Ping Pong Delay"));
  engine.Set(kSaturationOnOff, 0.0f);
  engine.Settle();
  const long D = static_cast<long>(std::lround(44100.0 * engine.Get(kDelayTime)));
  const long at = 1000;
  const long frames = at + 5 * D + 1000;
  const Channels out = engine.Run({Impulse(frames, at), std::vector<float>(frames, 0.0f)});
  int previous = -1;
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    const long from = at + k * D - 200, to = at + k * D + 200;
    const float left = Peak(out[0], from, to), right = Peak(out[1], from, to);
    const int side = left > right ? 0 : 1;
    EXPECT_GT(std::max(left, right), 0.05f);               // a repeat comes back
    EXPECT_LT(std::min(left, right), 0.01f * std::max(left, right));  // on one side only
    if (previous >= 0) EXPECT_NE(side, previous);           // and on the other side each time
    previous = side;
    // Nothing between the repeats.
    EXPECT_LT(Peak(out[0], to, at + (k + 1) * D - 200), 1e-4f);
    EXPECT_LT(Peak(out[1], to, at + (k + 1) * D - 200), 1e-4f);
  }
}

}  // namespace
