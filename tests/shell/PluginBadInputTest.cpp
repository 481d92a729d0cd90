// What a confused host or a script feeding nonsense does to the plug-in
// around its engine: the adapter refuses it, and the engine never sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "shell/VTLuaMIDIHelper.h"
#include "tests/support/PluginHarness.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(BadInput, NonsenseSampleRatesAreIgnored) {
  PluginHarness engine;
  AEffect* e = engine.effect().getAeffect();
  for (float rate : {kNaN, kInf, 0.0f, -44100.0f, 1e9f}) {
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, rate);
    e->dispatcher(e, effSetBlockSizeAndSampleRate, 0, 512, nullptr, rate);
    EXPECT_EQ(engine.effect().getSampleRate(), 44100.0f) << rate;
  }
  EXPECT_TRUE(AllFinite(engine.Run({Noise(4410, 5, 0.5f)})));
}

// Every parameter, set from a script while MIDI plays the default mapping,
// through values that are no number (refused) and values far beyond its range
// (held to it), then back: nothing non-finite comes out on the way, and once
// everything is back the loop plays a click and its echo.
TEST(BadInput, EveryParameterSweptThroughNonsenseFromAScript) {
  PluginHarness engine;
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
