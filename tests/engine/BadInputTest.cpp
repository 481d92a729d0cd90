// What a broken upstream plug-in, a confused host or a runaway loop does to
// the engine: never more than a moment of silence, never a poisoned tape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <limits>
#include <vector>

#include "shell/VTLuaMIDIHelper.h"
#include "tests/support/EngineHarness.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

bool AllFinite(const Channels& channels) {
  for (const auto& channel : channels) {
    for (float s : channel) {
      if (!std::isfinite(s)) return false;
    }
  }
  return true;
}

float Peak(const std::vector<float>& x, long from, long to) {
  float peak = 0.0f;
  for (long i = std::max(0L, from); i < std::min<long>(to, x.size()); ++i) {
    peak = std::max(peak, std::fabs(x[i]));
  }
  return peak;
}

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
  float* tape = engine.effect().m_tape.data();
  std::fill(tape, tape + 2 * engine.effect().TapeFrames(), kNaN);
  engine.effect().m_filterState.s[0] = kInf;
  const Channels poisoned = engine.Silence(512);
  EXPECT_TRUE(AllFinite(poisoned));
  std::vector<float> click(2 * 44100, 0.0f);
  click[22050] = 1.0f;  // once the tape is clear (10 s of tape clear in 0.3 s)
  const Channels out = engine.Run({click, click});
  EXPECT_TRUE(AllFinite(out));
  EXPECT_EQ(engine.Get(kClearLoop), 0.0f);
  EXPECT_GT(Peak(out[0], 22050 + 44100 - 1000, 22050 + 44100 + 1000), 0.1f);
  EXPECT_TRUE(std::isfinite(engine.effect().m_filterState.s[0]));
}

// Tempos, signatures and positions no host should send, with host sync on.
TEST(BadInput, NonsenseFromTheHostsTransportIsIgnored) {
  for (double tempo : {static_cast<double>(kNaN), 0.0, -120.0, 1e300}) {
    SCOPED_TRACE(tempo);
    EngineHarness engine;
    engine.Set(kHostSync, 1.0f);
    vsthost::Transport& transport = engine.StartTransport(tempo, kNaN, 0, 0);
    transport.barStartPos = kInf;
    const Channels out = engine.Run({Noise(44100, 3, 0.5f), Noise(44100, 4, 0.5f)});
    EXPECT_TRUE(AllFinite(out));
    EXPECT_TRUE(std::isfinite(engine.effect().m_delaySeconds));
    EXPECT_TRUE(std::isfinite(engine.effect().m_writePos));
  }
}

TEST(BadInput, NonsenseSampleRatesAreIgnored) {
  EngineHarness engine;
  AEffect* e = engine.effect().getAeffect();
  for (float rate : {kNaN, kInf, 0.0f, -44100.0f, 1e9f}) {
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, rate);
    e->dispatcher(e, effSetBlockSizeAndSampleRate, 0, 512, nullptr, rate);
    EXPECT_EQ(engine.effect().getSampleRate(), 44100.0f) << rate;
  }
  EXPECT_TRUE(AllFinite(engine.Run({Noise(4410, 5, 0.5f)})));
}

// Beyond the memory budget every "Max Delay Time" asks for the same tape: it
// stays, with what it holds, and no block clears a huge tape.
TEST(BadInput, MaxDelayTimesBeyondTheBudgetKeepTheTape) {
  EngineHarness engine;
  engine.effect().m_physicalRamSize = 8 * 44100 * 20;  // twenty seconds of tape
  engine.Set(kMaxDelayTime, 30.0f);
  engine.AwaitTape();
  engine.Run({Noise(4410, 6, 0.5f), Noise(4410, 7, 0.5f)});
  ASSERT_EQ(engine.effect().TapeFrames(), 20 * 44100);
  const float* tape = engine.effect().TapeData();
  const std::vector<float> held(tape, tape + 2 * 4410);
  engine.Set(kMaxDelayTime, 40.0f);
  engine.Silence(512);
  EXPECT_EQ(engine.effect().TapeData(), tape);
  EXPECT_FALSE(engine.effect().TapeBlank());
  EXPECT_TRUE(std::equal(held.begin(), held.end(), engine.effect().TapeData()));
  // A length within the budget is a new tape, as before.
  engine.Set(kMaxDelayTime, 15.0f);
  engine.AwaitTape();
  engine.Silence(512);
  EXPECT_EQ(engine.effect().TapeFrames(), 15 * 44100);
  EXPECT_TRUE(engine.effect().TapeBlank());
}

// Every parameter, set from a script while MIDI plays the default mapping,
// through values that are no number (refused) and values far beyond its range
// (held to it), then back: nothing non-finite comes out on the way, and once
// everything is back the loop plays a click and its echo.
TEST(BadInput, EveryParameterSweptThroughNonsenseFromAScript) {
  EngineHarness engine;
  auto* scripts = engine.effect().ScriptHost();
  lua_State* L = scripts->LuaInit();
  auto run = [&](const std::string& code) {
    std::lock_guard guard(scripts->ScriptLock());
    ASSERT_EQ(luaL_dostring(L, code.c_str()), 0) << lua_tostring(L, -1);
  };
  // The looper's notes of the default mapping, C3 up.
  auto notes = [&](uint8_t status) {
    std::vector<Midi> messages;
    for (uint8_t note = 48; note < 58; ++note) messages.push_back({status, note, 100});
    SendMidi(engine.effect().getAeffect(), messages);
  };
  for (int id = 0; id < kNumParams; ++id) {
    if (id == kOscPortOffset) continue;  // it would open a network port
    const float before = engine.Get(id);
    for (const char* value : {"0/0", "1/0", "-1/0", "1e30", "-1e30"}) {
      run("ok, error = pcall(setParameter, " + std::to_string(id) + ", " + value + ")");
      notes(0x90);
      const Channels out = engine.Run({Noise(2205, id, 0.5f), Noise(2205, id + 100, 0.5f)});
      notes(0x80);
      ASSERT_TRUE(AllFinite(out)) << astParamInfos[id].name << " = " << value;
      EXPECT_TRUE(std::isfinite(engine.Get(id))) << astParamInfos[id].name;
    }
    run("setParameter(" + std::to_string(id) + ", " + std::to_string(before) + ")");
  }
  // Everything back as it started, then a second to settle.
  for (int id = 0; id < kNumParams; ++id) {
    engine.effect().SetParameter(id, astParamInfos[id].defaultValue, ParameterSource::kHost);
  }
  engine.effect().SetParameter(kClearLoop, 1.0f, ParameterSource::kHost);
  EXPECT_TRUE(AllFinite(engine.Silence(44100)));
  // The delay may have been set by a tapped tempo the notes left behind.
  std::vector<float> click(5 * 44100, 0.0f);
  click[0] = 1.0f;
  const Channels out = engine.Run({click, click});
  EXPECT_TRUE(AllFinite(out));
  EXPECT_GT(Peak(out[0], 1000, 5 * 44100), 0.1f);
}

}  // namespace
