// What a frozen loop holds, in every "Freeze Mode". What a listener
// notices: once the loop has closed, playing into the plug-in adds nothing
// to it (a loop fed a loud tone sounds exactly like one fed silence); "Last"
// loops the delay just heard, at once; "Current" lets the tape run on for
// one more delay, recording the input, and then loops the delay heard
// meanwhile, whose seam fades out into what was recorded.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/EngineHarness.h"

namespace {

constexpr long kD = 11025;    // "Delay Time" 0.25 s
constexpr long kFade = 4410;  // "Delay Inertia Fade Time" 100 ms: the splice
constexpr float kWet = 0.8f;  // "Effect Level"

struct FreezeCase {
  const char* name;
  float mode;           // "Freeze Mode"
  bool runsOnOneDelay;  // "Current": the loop closes one delay after the request
};

// A loop at 100 % that keeps what it holds pass after pass, to the sample
// (digital mode: whole-frame delays, read without interpolation), heard wet
// only, without saturation, the heads settled.
void CleanLoop(EngineHarness& engine, float mode) {
  engine.Set(kDigitalMode, 1.0f);
  engine.Set(kDryLevel, 0.0f);
  engine.Set(kSaturationOnOff, 0.0f);
  engine.Set(kMasterFeedback, 100.0f);
  engine.Set(kDelayTime, 0.25f);
  engine.Set(kFreezeMode, mode);
  engine.Settle();
}

std::vector<float> Sum(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> s(a.size());
  for (size_t i = 0; i < a.size(); ++i) s[i] = a[i] + b[i];
  return s;
}

class FreezeMode : public ::testing::TestWithParam<FreezeCase> {};

TEST_P(FreezeMode, NothingNewEntersTheClosedLoop) {
  const FreezeCase c = GetParam();
  // Twins: the same history, then one is played a loud tone while frozen
  // and the other silence.
  EngineHarness toned, quiet;
  for (EngineHarness* e : {&toned, &quiet}) CleanLoop(*e, c.mode);
  // Two delays of noise: y and then x. The tape then holds y, and x + y one
  // delay later (x over the feedback of y); the last delay heard was y.
  const std::vector<float> y = Noise(kD, 60, 0.3f), x = Noise(kD, 61, 0.3f);
  std::vector<float> history(y);
  history.insert(history.end(), x.begin(), x.end());
  for (EngineHarness* e : {&toned, &quiet}) {
    e->Run({history, history}, 441);
    e->Set(kFreezeLoop, 1.0f);
  }
  // The delay after the request: both are played the same new noise s.
  const std::vector<float> s = Noise(kD, 62, 0.3f);
  const Channels closingA = toned.Run({s, s}, 441);
  const Channels closingB = quiet.Run({s, s}, 441);
  // Four passes frozen: a loud tone into one, silence into the other.
  const long frozen = 4 * kD;
  const std::vector<float> tone = Sine(frozen, 330.0, 44100.0, 0.9f);
  const Channels toneOut = toned.Run({tone, tone}, 512);
  const Channels quietOut = quiet.Silence(frozen, 512);
  for (int ch = 0; ch < 2; ++ch) {
    for (long i = 0; i < frozen; ++i) {
      ASSERT_EQ(toneOut[ch][i], quietOut[ch][i])
          << "the tone got into the loop: channel " << ch << ", frame " << i << " after the delay";
    }
  }
  // Nor is it on the tape, where the loop goes on once released: the twins
  // go on alike after the release too.
  const float* a = toned.core().TapeData();
  const float* b = quiet.core().TapeData();
  for (long n = 0; n < 2L * toned.core().TapeFrames(); ++n) {
    ASSERT_EQ(a[n], b[n]) << "the tone is on the tape at float " << n;
  }
  for (EngineHarness* e : {&toned, &quiet}) e->Set(kFreezeLoop, 0.0f);
  EXPECT_EQ(toned.Silence(2 * kD, 512), quiet.Silence(2 * kD, 512));

  // What the loop holds, from the request on. "Last" closes at once on the
  // delay just heard (y); the seam fades from what would have come next
  // (x + y, as the tape ran on) into the loop's start. "Current" runs on for
  // one delay, playing x + y, and records s over it; then it loops x + y,
  // the delay heard meanwhile, its seam fading out of s + x + y, where the
  // tape would have gone on.
  const std::vector<float> xy = Sum(x, y);
  const std::vector<float>& loop = c.runsOnOneDelay ? xy : y;
  const std::vector<float> onward = c.runsOnOneDelay ? Sum(s, xy) : xy;
  const long closesAt = c.runsOnOneDelay ? kD : 0;
  std::vector<float> heard(closingB[0]);
  heard.insert(heard.end(), quietOut[0].begin(), quietOut[0].end());
  for (long t = 0; t < static_cast<long>(heard.size()); ++t) {
    float expected;
    float tolerance = 1e-6f;
    if (t < closesAt) {
      expected = kWet * xy[t];  // still running on
    } else {
      const long i = (t - closesAt) % kD;
      const float w = i < kFade ? 1.0f - static_cast<float>(i + 1) / kFade : 0.0f;
      if (i < kFade) tolerance = 1e-3f;  // the crossfade's gain is summed frame by frame
      expected = kWet * ((1.0f - w) * loop[i] + w * onward[i]);
    }
    ASSERT_NEAR(heard[t], expected, tolerance) << "frame " << t << " after the request";
  }
  EXPECT_EQ(closingA[0], closingB[0]);
}

const FreezeCase kCases[] = {
    {"Last", 0.0f, false},
    {"Current", 1.0f, true},
};

TEST(FreezeModeCases, EveryValueOfTheParameterHasARow) {
  const ValueStringList* values = ValueStringsFor(kFreezeMode);
  ASSERT_NE(values, nullptr);
  ASSERT_EQ(values->count, static_cast<int>(std::size(kCases)));
  for (int v = 0; v < values->count; ++v) {
    EXPECT_STREQ(kCases[v].name, values->strings[v]);
    EXPECT_EQ(kCases[v].mode, static_cast<float>(v));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FreezeMode, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FreezeCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
