// "Clear Loop": the crossfade to the dry signal, the wipe, its progress on
// the meters and the fade-in of the recording afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/EngineHarness.h"

namespace {

// Two engines with the same history: one clears, the other shows what the
// normal output would have been.
class Clear : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    for (EngineHarness* e : {&clearing, &normal}) {
      e->Set(kDelayTime, 0.05f);
      e->Set(kDryLevel, 0.5f);
      e->Run({Noise(20000, 7, 0.5f), Noise(20000, 8, 0.5f)}, 333);
    }
  }
  EngineHarness clearing{GetParam()}, normal{GetParam()};
};

TEST_P(Clear, CrossfadesToTheDrySignalThenWipes) {
  const auto x0 = Noise(200, 9, 0.5f), x1 = Noise(200, 10, 0.5f);
  const int tape = clearing.core().TapeFrames();
  const int before = clearing.ReportedChanges();
  clearing.Set(kClearLoop, 1.0f);
  Channels cleared = clearing.Run({x0, x1}, 200);
  Channels reference = normal.Run({x0, x1}, 200);

  for (int i = 0; i < 200; ++i) {
    const float t = i < 64 ? i / 64.0f : 1.0f;
    for (int c = 0; c < 2; ++c) {
      const float dry = (c == 0 ? x0[i] : x1[i]) * 0.5f;
      const float expected = reference[c][i] + t * (dry - reference[c][i]);
      ASSERT_NEAR(cleared[c][i], expected, 1e-5f) << "channel " << c << " frame " << i;
    }
  }
  ASSERT_NE(reference[0][150], 0.5f * x0[150]);  // the wet signal was there to fade out

  // 32 tape frames per output frame, from frame 0 up.
  EXPECT_EQ(clearing.core().ClearRemaining(), tape - 6400);
  const float* data = clearing.core().TapeData();
  EXPECT_TRUE(std::all_of(data, data + 2 * 6400, [](float s) { return s == 0.0f; }));
  EXPECT_NE(data[2 * 6400 + 1], 0.0f);
  EXPECT_FLOAT_EQ(clearing.core().m_dataToGui.FxRmsLeft, (tape - 6400.0f) / tape);
  EXPECT_EQ(clearing.Get(kTapRecord), 0.0f);
  EXPECT_EQ(clearing.Get(kFreezeLoop), 0.0f);
  EXPECT_GE(clearing.ReportedChanges(), before + 3);

  clearing.Run({x0}, 10);
  EXPECT_EQ(clearing.core().ClearRemaining(), tape - 6400 - 200 * 32);
  clearing.Silence(10, 10);
  EXPECT_EQ(clearing.core().ClearRemaining(), tape - 6400 - 200 * 32 - 320);

  // The FX-loop build's sends and returns carry nothing while clearing.
  if (GetParam()) {
    Channels fx = clearing.Run({x0, x1, x0, x1, x0, x1}, 64);
    for (int c = 2; c < 6; ++c) {
      EXPECT_TRUE(std::all_of(fx[c].begin(), fx[c].end(), [](float s) { return s == 0.0f; }));
    }
  }
}

TEST_P(Clear, EndsWithAFadeInOfTheRecording) {
  clearing.Set(kClearLoop, 1.0f);
  const int tape = clearing.core().TapeFrames();
  clearing.Silence((tape + 31) / 32, 256);  // exactly the frames the wipe takes
  EXPECT_EQ(clearing.core().ClearRemaining(), 0);
  EXPECT_EQ(clearing.Get(kClearLoop), 0.0f);
  EXPECT_TRUE(clearing.core().TapeBlank());
  EXPECT_EQ(clearing.core().m_dataToGui.FxRmsLeft, 0.0f);
  EXPECT_EQ(clearing.core().WritePosition(), 0.0);

  // A steady input is recorded with a gain rising over 1/64 s.
  clearing.Set(kMasterFeedback, 0.0f);
  const std::vector<float> dc(2000, 0.25f);
  clearing.Run({dc, dc}, 500);
  const float* data = clearing.core().TapeData();
  const float rate = 64.0f / 44100.0f;
  for (int i : {0, 1, 100, 344, 688}) {
    EXPECT_NEAR(data[2 * i], 0.25f * std::min(i * rate, 1.0f), 1e-5f) << i;
  }
  EXPECT_FLOAT_EQ(data[2 * 700], 0.25f);
  EXPECT_EQ(clearing.core().RecordGain(), 1.0f);
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, Clear, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FxLoop" : "Standard"; });

// The clear wipes only the parts of the tape that were written; whichever way
// the heads went, every frame that holds sound must lie in a part the engine
// knows as written, and nothing may survive the clear.
struct WriteCase {
  const char* name;
  float maxDelay;
  std::vector<std::pair<int, float>> settings;
  bool fromTheStart = false;  // else after a second of recording
};

void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.name;
}

class ClearWritten : public ::testing::TestWithParam<WriteCase> {};

// A save taken now sees the map the engine keeps (blocks publish the map
// only when it changed since they last did).
void ExpectASaveSeesTheMap(EngineProbe& effect) {
  const TapeSnapshot s = effect.PinTape();
  effect.UnpinTape();
  ASSERT_NE(s.storage, nullptr);
  EXPECT_EQ(s.frames, effect.TapeFrames());
  EXPECT_EQ(s.looper.writePos, effect.WritePosition());
  EXPECT_EQ(0, std::memcmp(s.written, effect.TapeWritten().Bits(), sizeof s.written));
}

TEST_P(ClearWritten, EverythingWrittenIsKnownAndWiped) {
  EngineHarness engine;
  engine.Set(kMaxDelayTime, GetParam().maxDelay);
  engine.AwaitTape();
  engine.Set(kDelayTime, 0.3f);
  auto apply = [&] {
    for (const auto& [id, value] : GetParam().settings) engine.Set(id, value);
  };
  if (GetParam().fromTheStart) apply();
  engine.Run({Noise(44100, 1, 0.5f), Noise(44100, 2, 0.5f)}, 300);
  if (!GetParam().fromTheStart) apply();
  engine.Run({Noise(88200, 3, 0.5f), Noise(88200, 4, 0.5f)}, 300);

  const EngineProbe& effect = engine.core();
  const int32_t frames = effect.TapeFrames();
  const float* tape = effect.TapeData();
  const WrittenRegions& written = effect.TapeWritten();
  int32_t holding = 0;
  for (int32_t f = 0; f < frames; ++f) {
    if (tape[2 * f] == 0.0f && tape[2 * f + 1] == 0.0f) continue;
    ++holding;
    ASSERT_TRUE(written.Written(written.RegionOf(f))) << "frame " << f << " of " << frames;
  }
  ASSERT_GT(holding, std::min(frames / 4, 44100));
  ExpectASaveSeesTheMap(engine.core());

  engine.Set(kClearLoop, 1.0f);
  engine.Silence((frames + 31) / 32 + 1, 256);
  ASSERT_EQ(effect.ClearRemaining(), 0);
  ExpectASaveSeesTheMap(engine.core());
  EXPECT_TRUE(std::all_of(tape, tape + 2 * frames, [](float s) { return s == 0.0f; }));
  for (int r = 0; r <= written.RegionOf(frames - 1); ++r) ASSERT_FALSE(written.Written(r)) << r;
}

INSTANTIATE_TEST_SUITE_P(
    Travels, ClearWritten,
    ::testing::Values(
        WriteCase{"Forward", 10.0f, {}},
        WriteCase{"ReverseAcrossTheStart", 10.0f, {{kPitchInertia, 0.0f}, {kReverse, 1.0f}}},
        WriteCase{"OctaveUpInReverse",
                  10.0f,
                  {{kPitchInertia, 0.0f}, {kPitch, 12.0f}, {kReverse, 1.0f}}},
        WriteCase{"GlidingDown", 10.0f, {{kPitch, -12.0f}}},
        WriteCase{"Stopped", 10.0f, {{kStop, 1.0f}}},
        WriteCase{"Digital", 10.0f, {{kDigitalMode, 1.0f}}},
        WriteCase{"FrozenLast", 10.0f, {{kFreezeMode, 0.0f}, {kFreezeLoop, 1.0f}}},
        WriteCase{"RecordOffset",
                  10.0f,
                  {{kRecordOffsetEnable, 1.0f}, {kRecordOffsetType, 2.0f},
                   {kRecordOffsetFrames, 8192.0f}},
                  true},
        WriteCase{"RecordOffsetInReverse",
                  10.0f,
                  {{kRecordOffsetEnable, 1.0f}, {kRecordOffsetType, 2.0f},
                   {kRecordOffsetFrames, 8192.0f}, {kPitchInertia, 0.0f}, {kReverse, 1.0f}},
                  true},
        WriteCase{"AShortTapeRoundAndRound", 1.0f, {{kPitchInertia, 0.0f}, {kPitch, 12.0f}}}),
    [](const auto& info) { return std::string(info.param.name); });

// What was never written is never touched: an hour of tape with a second on
// it is cleared by wiping that second (the rest stays as the system gave it,
// here marked so the test can see it), and in the time the clear takes.
TEST(ClearWritten, WhatWasNeverWrittenIsLeftAlone) {
  EngineHarness engine;
  engine.Run({Noise(44100, 5, 0.5f), Noise(44100, 6, 0.5f)});
  float* tape = engine.core().m_tape.data();
  const int32_t frames = engine.core().TapeFrames();
  const int32_t untouched = frames / 2;
  ASSERT_FALSE(engine.core().TapeWritten().Written(
      engine.core().TapeWritten().RegionOf(untouched)));
  tape[2 * untouched] = 0.125f;

  engine.Set(kClearLoop, 1.0f);
  const int32_t blocks = (frames + 32 * 256 - 1) / (32 * 256);
  engine.Silence((blocks - 1) * 256, 256);
  EXPECT_GT(engine.core().ClearRemaining(), 0);  // the clear keeps its pace
  engine.Silence(256, 256);
  EXPECT_EQ(engine.core().ClearRemaining(), 0);
  EXPECT_TRUE(std::all_of(tape, tape + 2 * 44100, [](float s) { return s == 0.0f; }));
  EXPECT_EQ(tape[2 * untouched], 0.125f);
}

}  // namespace
