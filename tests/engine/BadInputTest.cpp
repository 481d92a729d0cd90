// What a broken upstream plug-in, a confused host or a runaway loop does to
// the engine: never more than a moment of silence, never a poisoned tape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <limits>
#include <vector>

#include "tests/support/EngineHarness.h"


namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One sample that is no number, on every input channel of both plug-ins: the
// loop keeps its echoes and nothing non-finite comes out.
TEST(BadInput, NonFiniteInputSamplesAreRecordedAsSilence) {
  for (bool fxLoop : {false, true}) {
    for (float poison : {kNaN, kInf, -kInf}) {
      SCOPED_TRACE(testing::Message() << (fxLoop ? "fx loop " : "standard ") << poison);
      EngineHarness engine(fxLoop);
      Channels in(engine.channels(), std::vector<float>(88200, 0.0f));
      for (auto& channel : in) channel[500] = poison;
      in[0][1000] = in[1][1000] = 1.0f;  // a click after the poison
      const Channels out = engine.Run(in, 512);
      EXPECT_TRUE(AllFinite(out));
      EXPECT_EQ(out[0][500], 0.0f);
      // The default delay is a second; the heads are still gliding in.
      EXPECT_GT(Peak(out[0], 1000 + 44100 - 1000, 1000 + 44100 + 1000), 0.1f);
    }
  }
}

// A tape holding garbage (as after a runaway) is noticed in the first block
// that plays it: that block is silent, the loop's state is put back to rest
// and the tape cleared, and echoes work again.
TEST(BadInput, APoisonedLoopRecovers) {
  EngineHarness engine;
  engine.Run({Noise(4410, 1, 0.5f), Noise(4410, 2, 0.5f)});
  float* tape = engine.core().m_tape.data();
  std::fill(tape, tape + 2 * engine.core().TapeFrames(), kNaN);
  engine.core().m_filterState.s[0] = kInf;
  const Channels poisoned = engine.Silence(512);
  EXPECT_TRUE(AllFinite(poisoned));
  std::vector<float> click(2 * 44100, 0.0f);
  click[22050] = 1.0f;  // once the tape is clear (10 s of tape clear in 0.3 s)
  const Channels out = engine.Run({click, click});
  EXPECT_TRUE(AllFinite(out));
  EXPECT_EQ(engine.Get(kClearLoop), 0.0f);
  EXPECT_GT(Peak(out[0], 22050 + 44100 - 1000, 22050 + 44100 + 1000), 0.1f);
  EXPECT_TRUE(std::isfinite(engine.core().m_filterState.s[0]));
}

// Tempos, signatures and positions no host should send, with host sync on.
TEST(BadInput, NonsenseFromTheHostsTransportIsIgnored) {
  for (double tempo : {static_cast<double>(kNaN), 0.0, -120.0, 1e300}) {
    SCOPED_TRACE(tempo);
    EngineHarness engine;
    engine.Set(kHostSync, 1.0f);
    EngineHarness::Transport& transport = engine.StartTransport(tempo, kNaN, 0, 0);
    transport.barStartPos = kInf;
    const Channels out = engine.Run({Noise(44100, 3, 0.5f), Noise(44100, 4, 0.5f)});
    EXPECT_TRUE(AllFinite(out));
    EXPECT_TRUE(std::isfinite(engine.core().m_delaySeconds));
    EXPECT_TRUE(std::isfinite(engine.core().m_writePos));
  }
}

// Beyond the memory budget every "Max Delay Time" asks for the same tape: it
// stays, with what it holds, and no block clears a huge tape.
TEST(BadInput, MaxDelayTimesBeyondTheBudgetKeepTheTape) {
  EngineHarness engine;
  engine.core().m_physicalRamSize = 8 * 44100 * 20;  // twenty seconds of tape
  engine.Set(kMaxDelayTime, 30.0f);
  engine.AwaitTape();
  engine.Run({Noise(4410, 6, 0.5f), Noise(4410, 7, 0.5f)});
  ASSERT_EQ(engine.core().TapeFrames(), 20 * 44100);
  const float* tape = engine.core().TapeData();
  const std::vector<float> held(tape, tape + 2 * 4410);
  engine.Set(kMaxDelayTime, 40.0f);
  engine.Silence(512);
  EXPECT_EQ(engine.core().TapeData(), tape);
  EXPECT_FALSE(engine.core().TapeBlank());
  EXPECT_TRUE(std::equal(held.begin(), held.end(), engine.core().TapeData()));
  // A length within the budget is a new tape, as before.
  engine.Set(kMaxDelayTime, 15.0f);
  engine.AwaitTape();
  engine.Silence(512);
  EXPECT_EQ(engine.core().TapeFrames(), 15 * 44100);
  EXPECT_TRUE(engine.core().TapeBlank());
}

}  // namespace
