// What the engine hands its adapter after a block: each parameter it changed
// once, in the order of its first change, with its last value, and nothing
// of a block before; values held to their parameters' ranges.
#include <gtest/gtest.h>

#include <vector>

#include "engine/EngineBlock.h"

namespace {

std::vector<std::pair<int, float>> Changes(const EngineOutput& output) {
  std::vector<std::pair<int, float>> changes;
  for (int i = 0; i < output.numChanges; ++i) {
    changes.emplace_back(output.changedIds[i], output.changedValues[i]);
  }
  return changes;
}

TEST(EngineOutput, EachParameterOnceInTheOrderOfItsFirstChangeWithItsLastValue) {
  EngineOutput output;
  output.NoteChange(kTapRecord, 0.0f);
  output.NoteChange(kClearLoop, 1.0f);
  output.NoteChange(kTapRecord, 1.0f);
  output.NoteChange(kDelayTime, 0.5f);
  output.NoteChange(kClearLoop, 0.0f);
  output.clockSignals |= kClockTapStart;
  const std::vector<std::pair<int, float>> expected = {
      {kTapRecord, 1.0f}, {kClearLoop, 0.0f}, {kDelayTime, 0.5f}};
  EXPECT_EQ(Changes(output), expected);

  // The next block starts empty: an id of the last block is new again.
  output.Clear();
  EXPECT_EQ(output.numChanges, 0);
  EXPECT_EQ(output.clockSignals, 0u);
  output.NoteChange(kDelayTime, 0.25f);
  output.NoteChange(kTapRecord, 0.0f);
  output.NoteChange(kDelayTime, 0.75f);
  const std::vector<std::pair<int, float>> next = {{kDelayTime, 0.75f}, {kTapRecord, 0.0f}};
  EXPECT_EQ(Changes(output), next);
}

TEST(EngineOutput, EveryParameterFitsInOneBlock) {
  EngineOutput output;
  for (int round = 0; round < 3; ++round) {
    for (int id = kNumParams - 1; id >= 0; --id) output.NoteChange(id, static_cast<float>(round));
  }
  ASSERT_EQ(output.numChanges, kNumParams);
  for (int i = 0; i < kNumParams; ++i) {
    EXPECT_EQ(output.changedIds[i], kNumParams - 1 - i);
    EXPECT_EQ(output.changedValues[i], 2.0f);
  }
}

TEST(ParameterValues, HeldToEveryParametersRange) {
  for (int id = 0; id < kNumParams; ++id) {
    const ParamInfo& row = astParamInfos[id];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ParameterValues::Held(id, row.minimum - 1e6f), row.minimum);
    EXPECT_EQ(ParameterValues::Held(id, row.maximum + 1e6f), row.maximum);
    EXPECT_EQ(ParameterValues::Held(id, row.defaultValue), row.defaultValue);
  }
}

}  // namespace
