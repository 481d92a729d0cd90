// The tone stages on known signals, and their coefficients from the
// parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "tests/support/EngineHarness.h"

namespace {

std::vector<float> Frames(std::initializer_list<float> samples) {
  std::vector<float> frames;
  for (float s : samples) {
    frames.push_back(s);
    frames.push_back(-s);
  }
  return frames;
}

TEST(ToneStages, SaturationCurve) {
  struct Case {
    float in, out;
  };
  // Shape 1, no drive: y - (4/27) y^3 up to 1.5, then the clip level 1.
  const Case cases[] = {
      {0.5f, 0.5f - 4.0f / 27.0f * 0.125f}, {1.5f, 1.0f}, {3.0f, 1.0f}, {0.0f, 0.0f}};
  for (const Case& c : cases) {
    std::vector<float> frames = Frames({c.in});
    TapeEngine::RenderSaturate(frames.data(), 1, 0.14814815f, 1.5f, 1.0f, 1.0f, 1.0f);
    EXPECT_NEAR(frames[0], c.out, 1e-5f) << c.in;
    EXPECT_NEAR(frames[1], -c.out, 1e-5f) << -c.in;
  }
  // Shape 0 is a hard clip at 1.5; a clip level off the curve is honoured too.
  std::vector<float> hard = Frames({2.0f, 1.2f});
  TapeEngine::RenderSaturate(hard.data(), 2, 0.0f, 1.5f, 1.5f, 1.0f, 1.0f);
  EXPECT_EQ(hard[0], 1.5f);
  EXPECT_EQ(hard[2], 1.2f);
  std::vector<float> odd = Frames({3.0f, 1.0f});
  TapeEngine::RenderSaturate(odd.data(), 2, 0.1f, 1.5f, 0.5f, 1.0f, 1.0f);
  EXPECT_EQ(odd[0], 0.5f);
  EXPECT_NEAR(odd[2], 0.9f, 1e-6f);

  EngineHarness engine;
  engine.Set(kSaturation, 11.0f);
  const auto tone = engine.core().ToneStageConstants(engine.values(), false, 0);
  EXPECT_NEAR(tone.satDrive, 16.0f, 1e-4f);
  EXPECT_EQ(tone.satOutput, 0.125f);
  EXPECT_EQ(tone.satClip, 1.0f);
}

// Sample by sample, on a sweep through and past the threshold in both
// directions (an odd number of frames, so that the loop's tail runs too):
// the cubic below the threshold, the clip level with the input's sign above
// it; on the curve the clip level is the cubic's value at the threshold.
TEST(ToneStages, SaturationIsTheCubicOrTheClipLevelOnEverySample) {
  struct Case {
    float a, clip, drive, output;
  };
  const Case cases[] = {
      {0.14814815f, 1.0f, 1.0f, 1.0f},           // shape 1, no drive
      {0.14814815f, 1.0f, 15.7f, 0.125f},        // shape 1, "Crunchy"
      {0.7f * 0.14814815f, 1.15f, 3.0f, 0.33f},  // shape 0.7: on the curve but for rounding
      {0.0f, 1.5f, 16.0f, 0.125f},               // shape 0: a hard clip
      {0.1f, 0.5f, 2.0f, 1.0f},                  // a clip level off the curve
  };
  constexpr float kThreshold = 1.5f;
  constexpr unsigned long kFrames = 1001;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "a " << c.a << ", clip " << c.clip << ", drive " << c.drive);
    std::vector<float> frames(2 * kFrames);
    for (unsigned long i = 0; i < 2 * kFrames; ++i) {
      frames[i] = (static_cast<float>(i) - kFrames) * (3.0f * kThreshold / c.drive / kFrames);
    }
    frames[7] = kThreshold / c.drive;
    frames[8] = -kThreshold / c.drive;
    frames[9] = -0.0f;
    const std::vector<float> in = frames;
    TapeEngine::RenderSaturate(frames.data(), kFrames, c.a, kThreshold, c.clip, c.drive, c.output);
    const float joint = kThreshold - c.a * kThreshold * kThreshold * kThreshold;
    const float limit = std::fabs(joint - c.clip) <= 1e-6f * c.clip ? joint : c.clip;
    for (unsigned long i = 0; i < 2 * kFrames; ++i) {
      const float y = c.drive * in[i];
      const float shaped =
          std::fabs(y) <= kThreshold ? y - c.a * y * y * y : std::copysign(limit, y);
      ASSERT_EQ(frames[i], c.output * shaped) << "input " << in[i];
    }
  }
}

TEST(ToneStages, CrunchWithOnlyPostGainIsAPureGain) {
  EngineHarness engine;
  engine.Set(kPostGain, 6.0f);
  const auto tone = engine.core().ToneStageConstants(engine.values(), false, 0);
  ASSERT_TRUE(tone.crunch);
  std::vector<float> frames = Frames({0.1f, -0.7f, 0.25f});
  TapeEngine::RenderCrunch(frames.data(), 3, tone.crunchParams);
  const float gain = std::pow(10.0f, 0.3f);  // about 1.995
  EXPECT_NEAR(frames[0], 0.1f * gain, 1e-5f);
  EXPECT_NEAR(frames[2], -0.7f * gain, 1e-5f);
  EXPECT_NEAR(frames[5], -0.25f * gain, 1e-5f);
}

TEST(ToneStages, FullLowCutRemovesDc) {
  EngineHarness engine;
  engine.Set(kLowCutAmount, 100.0f);
  const auto tone = engine.core().ToneStageConstants(engine.values(), false, 0);
  ASSERT_TRUE(tone.lowCut);
  FilterBlock<4> state{};
  std::vector<float> dc(2 * 4410, 0.5f);
  TapeEngine::RenderLowShelf(dc.data(), 4410, state, tone.lowCutParams);
  EXPECT_NEAR(dc[2 * 4409], 0.0f, 1e-4f);
  // Half the amount keeps half of DC.
  engine.Set(kLowCutAmount, 50.0f);
  const auto half = engine.core().ToneStageConstants(engine.values(), false, 0);
  FilterBlock<4> halfState{};
  std::vector<float> dc2(2 * 44100, 0.5f);
  TapeEngine::RenderLowShelf(dc2.data(), 44100, halfState, half.lowCutParams);
  EXPECT_NEAR(dc2[2 * 44099], 0.25f, 1e-3f);
}

TEST(ToneStages, HighCutReducesOnlyTheHighs) {
  EngineHarness engine;
  engine.Set(kHighCutAmount, 100.0f);
  engine.Set(kHighCutFreq, 1000.0f);
  const auto tone = engine.core().ToneStageConstants(engine.values(), false, 0);
  FilterBlock<4> state{};
  std::vector<float> dc(2 * 4410, 0.5f);
  TapeEngine::RenderHighShelf(dc.data(), 4410, state, tone.highCutParams);
  EXPECT_NEAR(dc[2 * 4409], 0.5f, 1e-4f);  // DC passes
  // A tone at the Nyquist frequency is gone.
  std::vector<float> nyquist(2 * 4410);
  for (int i = 0; i < 4410; ++i) nyquist[2 * i] = nyquist[2 * i + 1] = i % 2 ? 0.5f : -0.5f;
  FilterBlock<4> state2{};
  TapeEngine::RenderHighShelf(nyquist.data(), 4410, state2, tone.highCutParams);
  EXPECT_NEAR(nyquist[2 * 4409], 0.0f, 0.02f);
}

TEST(ToneStages, FilterModeMixes) {
  struct Case {
    float type;
    FilterMix mix;
  };
  const Case cases[] = {{0.0f, {1, 0, 0, 0}},         {1.0f, {0, 1, 0, 0}}, {2.0f, {0, 0, 1, 0}},
                        {2.5f, {0, 0, 0.5f, 0.5f}},   {3.0f, {0, 0, 0, 1}}, {4.0f, {1, 0, 0, 0}},
                        {0.25f, {0.75f, 0.25f, 0, 0}}};
  for (const Case& c : cases) {
    const FilterMix m = FilterMixFor(c.type);
    EXPECT_FLOAT_EQ(m.dry, c.mix.dry) << c.type;
    EXPECT_FLOAT_EQ(m.low, c.mix.low) << c.type;
    EXPECT_FLOAT_EQ(m.band, c.mix.band) << c.type;
    EXPECT_FLOAT_EQ(m.high, c.mix.high) << c.type;
  }
  // "Filter Type" 2.5 is half the band-pass and half the high-pass output.
  const auto noise = Noise(2 * 1000, 60, 0.5f);
  auto run = [&](float band, float high) {
    std::vector<float> frames = noise;
    FilterBlock<6> state{};
    TapeEngine::RenderFilter(frames.data(), 1000, state, 0.2f, 0.5f, 0, 0, band, high);
    return frames;
  };
  const auto bandOnly = run(1, 0), highOnly = run(0, 1), mixed = run(0.5f, 0.5f);
  for (size_t i = 0; i < mixed.size(); ++i) {
    ASSERT_NEAR(mixed[i], 0.5f * bandOnly[i] + 0.5f * highOnly[i], 1e-5f) << i;
  }
}

TEST(ToneStages, CutoffLawAndItsLfo) {
  EngineHarness engine;
  engine.Set(kFilterType, 1.0f);
  engine.Set(kFilterCutoff, 1000.0f);
  EXPECT_NEAR(engine.core().ToneStageConstants(engine.values(), false, 0).cutoffHz, 1000.0f, 0.01f);
  engine.Set(kFilterLfoDepth, 1.0f);
  engine.core().m_filterLfoPhase = static_cast<float>(M_PI / 2);  // the LFO's peak
  EXPECT_NEAR(engine.core().ToneStageConstants(engine.values(), false, 0).cutoffHz,
              62.5f * (2 * 17 - 1), 0.01f);
}

// The filter runs groups of frames side by side; every frame must stay
// within -120 dBFS of the frame-by-frame definition (low += f band; high =
// x - low - q band; band += f high), over blocks of every length a group
// can leave a remainder of, with the states carried from block to block.
TEST(ToneStages, FilterStaysWithTheFrameByFrameDefinition) {
  struct Case {
    float f, q, type;
  };
  const auto noise = Noise(2 * 3000, 62, 0.9f);
  for (const Case c : {Case{0.42f, 0.6f, 1.0f}, Case{0.05f, 1.9f, 0.5f}, Case{0.25f, 0.1f, 3.0f},
                       Case{1.2f, 0.5f, 2.5f}, Case{0.01f, 0.02f, 1.5f}}) {
    SCOPED_TRACE(testing::Message() << "f " << c.f << ", q " << c.q << ", type " << c.type);
    const FilterMix m = FilterMixFor(c.type);
    std::vector<float> frames = noise;
    FilterBlock<6> state{};
    float low[2] = {}, high[2] = {}, band[2] = {};
    size_t at = 0;
    for (size_t block = 0; at < 3000; ++block) {
      const size_t count = std::min<size_t>(std::size_t{1} + block % 9 + (block % 3) * 60, 3000 - at);
      TapeEngine::RenderFilter(frames.data() + 2 * at, count, state, c.f, c.q, m.dry, m.low, m.band,
                               m.high);
      for (size_t i = at; i < at + count; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
          const float x = noise[2 * i + ch];
          low[ch] = low[ch] + c.f * band[ch];
          high[ch] = x - low[ch] - c.q * band[ch];
          band[ch] = band[ch] + c.f * high[ch];
          const float y = m.dry * x + m.low * low[ch] + m.band * band[ch] + m.high * high[ch];
          ASSERT_NEAR(frames[2 * i + ch], y, 1e-6f) << "frame " << i;
        }
      }
      at += count;
      for (int ch = 0; ch < 2; ++ch) {
        ASSERT_NEAR(state.s[3 * ch], low[ch], 1e-6f);
        ASSERT_NEAR(state.s[3 * ch + 1], high[ch], 1e-6f);
        ASSERT_NEAR(state.s[3 * ch + 2], band[ch], 1e-6f);
      }
    }
  }
}

// No damping and a cutoff beyond a quarter of the rate: still finite.
TEST(ToneStages, FilterStaysFiniteAtItsLimits) {
  for (bool legacy : {false, true}) {
    EngineHarness engine;
    engine.Set(kFilterType, 2.0f);
    engine.Set(kFilterQ, 1.0f);
    engine.Set(kFilterCutoff, 8000.0f);
    engine.Set(kFilterLfoDepth, 3.0f);
    engine.Set(kFilterLfoSpeed, 20.0f);
    const auto tone = engine.core().ToneStageConstants(engine.values(), legacy, 512);
    EXPECT_LE(tone.filterF, legacy ? 0.25f : 2.0f * std::sin(static_cast<float>(M_PI) / 4) + 1e-6f);
    std::vector<float> frames = Noise(2 * 44100, 61, 0.9f);
    FilterBlock<6> state{};
    TapeEngine::RenderFilter(frames.data(), 44100, state, tone.filterF, tone.filterQ, 0, 0, 1, 0);
    for (float s : frames) ASSERT_TRUE(std::isfinite(s)) << "legacy " << legacy;
  }
}

TEST(ToneStages, MonoReadAveragesTheChannels) {
  std::vector<float> frames = {1.0f, 0.0f, 0.2f, 0.6f};
  TapeEngine::RenderConvertToMono(frames.data(), 2);
  EXPECT_EQ(frames, (std::vector<float>{0.5f, 0.5f, 0.4f, 0.4f}));
}

// The stages sit inside the loop: a repeat passes them again on every pass.
TEST(ToneStages, EveryRepeatIsShapedAgain) {
  EngineHarness engine;
  engine.Set(kSaturationOnOff, 0.0f);
  engine.Set(kPostGain, 6.0f);  // a pure gain of about 2 per pass
  engine.Set(kMasterFeedback, 25.0f);
  engine.Set(kDelayTime, 0.1f);
  engine.Settle();
  Channels out = engine.Run({Impulse(3 * 4410 + 100, 10), Impulse(3 * 4410 + 100, 10)});
  const float gain = std::pow(10.0f, 0.3f);
  EXPECT_NEAR(out[0][10 + 4410], 0.8f * gain, 0.02f);
  EXPECT_NEAR(out[0][10 + 2 * 4410], 0.8f * gain * 0.25f * gain, 0.02f);
}

// The block core runs the stages through one chain, crunch and the shelves
// in a loop together: every set of stages gives the bits of the stand-alone
// stages one after another, over two sub-blocks so the filter states carry
// over too.
TEST(ToneStages, TheChainGivesTheBitsOfTheStagesInTurn) {
  for (int set = 0; set < 32; ++set) {
    SCOPED_TRACE(testing::Message() << "stages " << set);
    EngineHarness engine;
    engine.Set(kCrunch, set & 1 ? 40.0f : 0.0f);
    engine.Set(kDrive, set & 1 ? 6.0f : 0.0f);
    engine.Set(kPostGain, 0.0f);
    engine.Set(kLowCutAmount, set & 2 ? 60.0f : 0.0f);
    engine.Set(kHighCutAmount, set & 4 ? 60.0f : 0.0f);
    engine.Set(kSaturation, 4.0f);
    engine.Set(kFilterType, set & 16 ? 1.5f : 0.0f);
    const auto tone = engine.core().ToneStageConstants(engine.values(), false, 0);
    const bool saturate = (set & 8) != 0;
    ASSERT_EQ(tone.crunch, (set & 1) != 0);
    ASSERT_EQ(tone.filter, (set & 16) != 0);

    EngineProbe& core = engine.core();
    FilterBlock<4> low{}, high{};
    FilterBlock<6> filter{};
    core.m_lowCutState = low;
    core.m_highCutState = high;
    core.m_filterState = filter;
    const std::vector<float> noise = Noise(2 * 200, 90 + set, 0.9f);
    std::vector<float> chained = noise, staged = noise;
    for (const auto& [from, count] : {std::pair{0, 128}, std::pair{128, 72}}) {
      float* s = staged.data() + 2 * from;
      if (tone.crunch) TapeEngine::RenderCrunch(s, count, tone.crunchParams);
      if (tone.lowCut) TapeEngine::RenderLowShelf(s, count, low, tone.lowCutParams);
      if (tone.highCut) TapeEngine::RenderHighShelf(s, count, high, tone.highCutParams);
      if (saturate) {
        TapeEngine::RenderSaturate(s, count, tone.satA, 1.5f, tone.satClip, tone.satDrive,
                                   tone.satOutput);
      }
      if (tone.filter) {
        TapeEngine::RenderFilter(s, count, filter, tone.filterF, tone.filterQ, tone.mix.dry,
                                 tone.mix.low, tone.mix.band, tone.mix.high);
      }
      core.RenderToneChain(chained.data() + 2 * from, count, tone, saturate);
    }
    for (size_t i = 0; i < noise.size(); ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(chained[i]), std::bit_cast<uint32_t>(staged[i])) << i;
    }
  }
}

}  // namespace
