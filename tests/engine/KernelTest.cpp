// The building blocks of the per-frame loops, against their definitions.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/TapeKernels.h"

namespace {

TEST(Wrap, BringsAnyPositionOntoTheTape) {
  struct Case {
    double p, length, wrapped;
  };
  const Case cases[] = {
      {5.5, 10, 5.5},   {-0.5, 10, 9.5},  {10.0, 10, 0.0},    {12.25, 10, 2.25},
      {-25.0, 10, 5.0}, {1e9 + 3, 10, 3}, {-1e-300, 10, 0.0},
  };
  for (const Case& c : cases) {
    const double w = tape::Wrap(c.p, c.length);
    EXPECT_NEAR(w, c.wrapped, 1e-6) << c.p;
    EXPECT_GE(w, 0.0) << c.p;
    EXPECT_LT(w, c.length) << c.p;
  }
  EXPECT_EQ(tape::WrapIndex(-1, 7), 6);
  EXPECT_EQ(tape::WrapIndex(15, 7), 1);
}

// The LFO's offsets come from powers of its one-frame map; they must follow
// the frame-by-frame recurrence x' = x - c y, offset = d x', y' = y + c x'.
TEST(PitchLfo, MatchesTheFrameByFrameRecurrence) {
  const float c = 2.0f * std::sin(3.14159265f * 5.0f / 44100.0f);
  const float depth = 20.0f;
  float x = 0.6f, y = 0.8f;
  tape::Lfo lfo{x, y};
  std::vector<float> offsets(127);
  for (int block = 0; block < 200; ++block) {
    lfo.Fill(offsets.data(), static_cast<int>(offsets.size()), c, depth);
    for (float offset : offsets) {
      x -= y * c;
      ASSERT_NEAR(offset, depth * x, 2e-3f) << "block " << block;
      y += c * x;
    }
  }
  EXPECT_NEAR(lfo.x, x, 1e-4f);
  EXPECT_NEAR(lfo.y, y, 1e-4f);

  // With no depth only the phase moves, by the same map.
  tape::Lfo silent{0.6f, 0.8f};
  silent.Advance(200 * 127, c);
  EXPECT_NEAR(silent.x, x, 1e-4f);
  EXPECT_NEAR(silent.y, y, 1e-4f);
}

// The read of settled and gliding heads runs in passes; every frame must give
// the bits of the definition: for each frame, each head sounding reads at the
// write head's position plus the LFO offset, less its delay, and the write
// head then steps on by its inertia. Both directions, with the speed at its
// target and gliding toward it, the tape's end inside the sub-block or not.
TEST(ReadKernel, EveryFrameIsTheDefinitionBitForBit) {
  constexpr int kFrames = 300, kLen = 128;
  std::vector<float> tape(2 * kFrames);
  for (int i = 0; i < 2 * kFrames; ++i) tape[i] = std::sin(0.37f * i) * 0.8f;
  float lfo[kLen];
  for (int i = 0; i < kLen; ++i) lfo[i] = 3.0f * std::sin(0.05f * i);
  const double delays[kNumHeads] = {20.25, 140.5, 3.125, 299.75};
  double glide[kLen][kNumHeads];
  for (int i = 0; i < kLen; ++i) {
    for (int h = 0; h < kNumHeads; ++h) glide[i][h] = delays[h] + 0.37 * i;
  }
  HeadState heads[kNumHeads] = {};
  // From 259.5 the write head crosses the tape's end; from 150 heads 0-2
  // stay clear of it for the whole sub-block (heads 0 and 2 also gliding).
  struct Case {
    bool reverse, perFrame;
    double speed, target;
    int active;
    double from;
  };
  for (const Case c :
       {Case{false, false, 1.0, 1.0, 15, 259.5}, Case{true, false, -1.0, -1.0, 15, 259.5},
        Case{false, true, 0.9, 1.2, 15, 259.5}, Case{true, true, -1.3, -0.7, 15, 259.5},
        Case{false, false, 1.0, 1.0, 6, 259.5}, Case{false, true, 1.0, 1.0, 9, 259.5},
        Case{true, false, -0.5, -0.5, 4, 259.5}, Case{false, false, 1.0, 1.0, 7, 150.0},
        Case{true, false, -1.0, -1.0, 7, 150.0}, Case{false, false, 0.8, 1.0, 3, 150.25},
        Case{false, true, 1.0, 1.0, 5, 150.0}, Case{true, true, -0.8, -1.0, 5, 150.0}}) {
    SCOPED_TRACE(testing::Message()
                 << "reverse " << c.reverse << ", per frame " << c.perFrame << ", speed " << c.speed
                 << ", heads " << c.active << ", from " << c.from);
    tape::ReadArgs args{tape.data(), kFrames, kFrames, c.target, 0.01, {}, 0.0f};
    for (int h = 0; h < kNumHeads; ++h)
      args.gains[h] = c.active & (1 << h) ? 0.3f + 0.2f * h : 0.0f;
    const tape::Motion start{c.from, c.speed};
    float wet[kLen][kTapeChannels];
    const tape::HeadMode mode = c.perFrame ? tape::HeadMode::PerFrame : tape::HeadMode::Constant;
    tape::SelectRead(c.reverse, mode, args.gains)(args, start, lfo, delays, glide, heads, wet,
                                                  kLen);

    tape::Motion motion = start;
    for (int i = 0; i < kLen; ++i) {
      const double base = motion.pos + lfo[i];
      float left = 0.0f, right = 0.0f;
      for (int h = 0; h < kNumHeads; ++h) {
        if (args.gains[h] == 0.0f) continue;
        const double delay = c.perFrame ? glide[i][h] : delays[h];
        const double p = tape::Wrap(c.reverse ? base + delay : base - delay, kFrames);
        const float v =
            args.gains[h] * static_cast<float>(tape::ReadTrack(tape.data(), h / 2, p, kFrames));
        (h % 2 == 0 ? left : right) += v;
      }
      ASSERT_EQ(std::bit_cast<uint32_t>(wet[i][0]), std::bit_cast<uint32_t>(left)) << i;
      ASSERT_EQ(std::bit_cast<uint32_t>(wet[i][1]), std::bit_cast<uint32_t>(right)) << i;
      motion.Step(c.target, 0.01, kFrames);
    }
  }
}

// Settled heads on a tape at exactly one frame per frame read in stretches
// the compiler vectorises; every frame must give the bits of the cursor that
// steps one tape frame per frame, in both directions, over a sub-block that
// wraps round a tape shorter than itself.
TEST(ReadKernel, UnitSpeedIsTheCursorBitForBit) {
  constexpr int kFrames = 50, kLen = 128;
  std::vector<float> tape(2 * kFrames);
  for (int i = 0; i < 2 * kFrames; ++i) tape[i] = std::sin(0.37f * i) * 0.8f;
  const double delays[kNumHeads] = {20.25, 49.5, 3.125, 0.75};
  HeadState heads[kNumHeads] = {};
  for (const bool reverse : {false, true}) {
    for (const int active : {15, 9, 6, 4, 1}) {
      SCOPED_TRACE(testing::Message() << "reverse " << reverse << ", heads " << active);
      tape::ReadArgs args{tape.data(), kFrames, kFrames, reverse ? -1.0 : 1.0, 0.01, {}, 0.0f};
      for (int h = 0; h < kNumHeads; ++h)
        args.gains[h] = active & (1 << h) ? 0.3f + 0.2f * h : 0.0f;
      const double writePos = 17.0;
      float wet[kLen][kTapeChannels];
      tape::SelectReadUnitSpeed(reverse, false, args.gains)(args, writePos, delays, heads, wet,
                                                            kLen);
      float left[kLen] = {}, right[kLen] = {};
      for (int h = 0; h < kNumHeads; ++h) {
        if (args.gains[h] == 0.0f) continue;
        const auto expectFrames = [&](auto cursor) {
          cursor.Start(writePos, delays[h], kFrames);
          for (int i = 0; i < kLen; ++i) {
            const float v =
                args.gains[h] * static_cast<float>(cursor.Read(tape.data(), h / 2, kFrames));
            (h % 2 == 0 ? left : right)[i] += v;
            cursor.Advance(kFrames);
          }
        };
        if (reverse) {
          expectFrames(tape::TapeCursor<true>{});
        } else {
          expectFrames(tape::TapeCursor<false>{});
        }
      }
      for (int i = 0; i < kLen; ++i) {
        ASSERT_EQ(std::bit_cast<uint32_t>(wet[i][0]), std::bit_cast<uint32_t>(left[i])) << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(wet[i][1]), std::bit_cast<uint32_t>(right[i])) << i;
      }
    }
  }
}

// The steady write stage (nothing ramping, one tape frame per frame) runs in
// vectorised passes; it must leave the outputs, the sends, the tape and the
// write memory as the frame-by-frame stage does. Only the meters' sums may
// differ in their last bits. In place (the host's output buffers are its
// input buffers, as Ardour gives them) the input meter still measures the
// input, not the output written over it.
template <bool kReverse, tape::WriteMode kMode, bool kPreWrite>
void ExpectSteadyWriteMatchesFrameByFrame(double pos, bool inPlace) {
  SCOPED_TRACE(testing::Message() << "reverse " << kReverse << ", mode " << static_cast<int>(kMode)
                                  << ", pre-write " << kPreWrite << ", from " << pos
                                  << (inPlace ? ", in place" : ""));
  constexpr int kFrames = 50, kLen = 128;  // the sub-block wraps round the tape twice
  std::vector<std::vector<float>> in(4, std::vector<float>(kLen));
  for (int ch = 0; ch < 4; ++ch) {
    for (int i = 0; i < kLen; ++i) in[ch][i] = std::sin(0.1f * i + ch) * 0.7f;
  }
  float wet[kLen][kTapeChannels];
  for (int i = 0; i < kLen; ++i) {
    wet[i][0] = std::cos(0.07f * i) * 0.5f;
    wet[i][1] = std::sin(0.11f * i) * 0.4f;
  }
  struct Run {
    std::vector<float> tape = std::vector<float>(2 * kFrames, 0.25f);
    std::vector<std::vector<float>> in;
    std::vector<std::vector<float>> out =
        std::vector<std::vector<float>>(4, std::vector<float>(kLen));
    tape::WriteArgs args{};
  } steady, frames;
  for (Run* r : {&steady, &frames}) {
    tape::WriteArgs& a = r->args;
    r->in = in;
    for (int ch = 0; ch < 4; ++ch) {
      a.in[ch] = r->in[ch].data();
      a.out[ch] = inPlace ? r->in[ch].data() : r->out[ch].data();
    }
    a.tape = r->tape.data();
    a.frames = kFrames;
    a.length = kFrames;
    a.r = kReverse ? -1.0 : 1.0;
    a.k = 0.01;
    a.motion = {pos, a.r};
    a.dry = 0.9f;
    a.effectGain = 0.7f;
    a.master = 0.8f;
    a.keep = 0.6f;
    a.inGainL = 0.15f;
    a.inGainR = 0.05f;
    a.inputLevel = 0.95f;
    a.envLevel = 1.0f;
    a.recordGain = 1.0f;
    a.feedback = {{0.125f, -0.25f}, -1, 0};
  }
  tape::WriteStage<kReverse, kMode, false, kPreWrite, false>(steady.args, wet, kLen);
  tape::WriteFrameByFrame<kReverse, kMode, false, kPreWrite, false>(frames.args, wet, kLen);

  const auto bits = [](const std::vector<float>& v) {
    std::vector<uint32_t> b;
    for (float x : v) b.push_back(std::bit_cast<uint32_t>(x));
    return b;
  };
  EXPECT_EQ(bits(steady.tape), bits(frames.tape));
  for (int ch = 0; ch < (kPreWrite ? 4 : 2); ++ch) {
    EXPECT_EQ(bits(inPlace ? steady.in[ch] : steady.out[ch]),
              bits(inPlace ? frames.in[ch] : frames.out[ch]))
        << "output " << ch;
  }
  EXPECT_EQ(steady.args.motion.pos, frames.args.motion.pos);
  EXPECT_EQ(steady.args.feedback.prev[0], frames.args.feedback.prev[0]);
  EXPECT_EQ(steady.args.feedback.prev[1], frames.args.feedback.prev[1]);
  EXPECT_EQ(steady.args.feedback.skipCheck, frames.args.feedback.skipCheck);
  EXPECT_EQ(steady.args.feedback.skipFill, frames.args.feedback.skipFill);
  for (int ch = 0; ch < 2; ++ch) {
    float squares = 0.0f;
    for (float x : in[ch]) squares += x * x;
    EXPECT_FLOAT_EQ(steady.args.sumIn[ch], squares) << "the input meter measures the input";
    EXPECT_FLOAT_EQ(frames.args.sumIn[ch], squares) << "the input meter measures the input";
    EXPECT_FLOAT_EQ(steady.args.sumWet[ch], frames.args.sumWet[ch]);
  }
}

TEST(WriteKernel, SteadyPassesMatchFrameByFrame) {
  using tape::WriteMode;
  for (bool inPlace : {false, true}) {
    ExpectSteadyWriteMatchesFrameByFrame<false, WriteMode::UnitSpeed, false>(37.25, inPlace);
    ExpectSteadyWriteMatchesFrameByFrame<true, WriteMode::UnitSpeed, false>(12.75, inPlace);
    ExpectSteadyWriteMatchesFrameByFrame<false, WriteMode::Digital, false>(49.0, inPlace);
    ExpectSteadyWriteMatchesFrameByFrame<true, WriteMode::Digital, false>(0.0, inPlace);
    ExpectSteadyWriteMatchesFrameByFrame<false, WriteMode::UnitSpeed, true>(3.5, inPlace);
    ExpectSteadyWriteMatchesFrameByFrame<true, WriteMode::Digital, true>(20.0, inPlace);
  }
}

}  // namespace
