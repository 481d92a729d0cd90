// Names, labels and display texts at the host boundary; the property
// interface; parameter handles; the change queue to the editor.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "osc/OSCHelper.h"
#include "shell/CAAUParameter.h"
#include "shell/OdrkCrossDelay.h"
#include "shell/OdrkEditor.h"
#include "shell/OdrkListener.h"
#include "shell/VTLuaMIDIHelper.h"
#include "shell/EditorProperties.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/RecordingHost.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

class Plumbing : public ::testing::Test, protected HostedEffect {};

// gtest builds a fresh fixture for every test, so the effect, the recording host and the helpers
// Text and Dispatch that HostedEffect provides start anew in each test below.
TEST_F(Plumbing, DisplayTextsAndLabels) {
  struct Case {
    int id;
    float value;
    const char* display;
    const char* label;
  };
  const Case cases[] = {
      {kDelayTime, 26.27f, "26.27", "seconds"},
      {kDelayTime, 1.0f, "1.000", "seconds"},
      {kDelayTime, 3600.0f, "3600", "seconds"},
      {kDelayInertiaFadeTime, 689.41f, "689.4", "ms"},
      {kHighCutFreq, 12000.0f, "12000", "Hz"},
      {kFilterType, 2.0f, "Band", ""},
      {kFilterType, 1.003f, "Low", ""},
      {kFilterType, 4.0f, "Thru", ""},
      {kFilterType, 1.5f, "1.500", ""},
      {kInitialPan, -1.0f, "-1.000", "L/R"},
      {kPitch, -7.5f, "-7.500", ""},
      {kFreezeLoop, 1.0f, "On", ""},
      {kFreezeLoop, 0.0f, "Off", ""},
      {kFreezeLoop, 0.3f, "On", ""},
      {kOscPortOffset, 0.0f, "Off", ""},
      {kOscPortOffset, 37.0f, "37", ""},
      {kBeatDivisor, 2.0f, "1/4", ""},
      {kBeatDivisor, 7.0f, "7", ""},  // outside the list: the number
      {kSyncGroupNumber, 0.0f, "1", ""},
      {kPunchOutQuantize, 2.0f, "1 Bar", ""},
      {kBeats, 64.0f, "64.00", "beats"},
  };
  for (const Case& c : cases) {
    // SetParameterValue takes the real value rather than a normalised one, so each display text is
    // checked against the stored number itself.
    effect->SetParameterValue(c.id, c.value);
    // The cases pin the formatting: Delay Time keeps four significant figures (26.27, 1.000,
    // 689.4) but larger whole numbers show all their digits (3600, 12000); 1.003 is close enough
    // to a step to be named Low while 1.5 falls back to a number; any non-zero freeze reads On;
    // Sync Group 0 reads as 1.
    EXPECT_EQ(Text(effGetParamDisplay, c.id), c.display) << astParamInfos[c.id].name;
    EXPECT_EQ(Text(effGetParamLabel, c.id), c.label) << astParamInfos[c.id].name;
  }
}

TEST_F(Plumbing, NamesAreCutTo15Bytes) {
  // 'Tap Rec Start C' is exactly 15 bytes, so the longer name is cut there, a short one passes
  // whole, and the loop holds every name to the same bound.
  EXPECT_EQ(Text(effGetParamName, kTapRecStartClockMsg), "Tap Rec Start C");
  EXPECT_EQ(Text(effGetParamName, kDelayTime), "Delay Time");
  for (int id = 0; id < kNumParams; ++id) EXPECT_LE(Text(effGetParamName, id).size(), 15u);
}

TEST_F(Plumbing, HostValuesPassTheNormalisationLaws) {
  // Cutoff runs from 50 to 8000 Hz on a logarithmic scale: 0.5 gives 50 * 160^0.5 = 632.456, and
  // 1000 Hz maps back to ln(20) / ln(160) = 0.59027. Beat Divisor is stepped, so 0.49 lands on the
  // whole value 2, shown as 1/4.
  e->setParameter(e, kFilterCutoff, 0.5f);
  EXPECT_NEAR(effect->GetParameterValue(kFilterCutoff), 632.456f, 0.001f);
  e->setParameter(e, kBeatDivisor, 0.49f);
  EXPECT_EQ(effect->GetParameterValue(kBeatDivisor), 2.0f);
  EXPECT_EQ(Text(effGetParamDisplay, kBeatDivisor), "1/4");
  effect->SetParameterValue(kFilterCutoff, 1000.0f);
  EXPECT_NEAR(e->getParameter(e, kFilterCutoff), 0.59027f, 1e-5f);
}

TEST_F(Plumbing, ValueStringsProperty) {
  const ValueStringList* list = nullptr;
  // The list is asked for at scope 0 with the parameter id as element; entry 3 reads 1/8, next to
  // the 1/4 that value 2 displays.
  EXPECT_EQ(AudioUnitGetProperty(effect.get(), kPropertyParameterValueStrings, 0, kBeatDivisor,
                                 &list, nullptr),
            kNoErr);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->strings[3], "1/8");

  // Filter Type is continuous: no list, the output stays as the caller set it.
  list = nullptr;
  EXPECT_EQ(AudioUnitGetProperty(effect.get(), kPropertyParameterValueStrings, 0, kFilterType,
                                 &list, nullptr),
            kNoErr);
  EXPECT_EQ(list, nullptr);
  // A non-zero scope has no lists either.
  EXPECT_EQ(AudioUnitGetProperty(effect.get(), kPropertyParameterValueStrings, 1, kBeatDivisor,
                                 &list, nullptr),
            kNoErr);
  EXPECT_EQ(list, nullptr);

  // Asked directly, the call succeeds with no output pointer even for Filter Type. Given one, it
  // answers kErrInvalidParameter for a parameter without a list, a non-zero scope or an
  // out-of-range id such as 500, while the property call above answers kNoErr in the same cases
  // and leaves the output alone.
  EXPECT_EQ(effect->GetParameterValueStrings(0, kFilterType, nullptr), kNoErr);
  EXPECT_EQ(effect->GetParameterValueStrings(0, kFilterType, &list), kErrInvalidParameter);
  EXPECT_EQ(effect->GetParameterValueStrings(1, kBeatDivisor, &list), kErrInvalidParameter);
  EXPECT_EQ(effect->GetParameterValueStrings(0, 500, &list), kErrInvalidParameter);
}

TEST_F(Plumbing, TextForValueProperty) {
  const float high = 3.0f;
  // The request holds a parameter id, a pointer to the value to name and the text slot the effect
  // fills; 3.0 is named High.
  ParameterStringFromValue request{kFilterType, &high, nullptr};
  EXPECT_EQ(AudioUnitGetProperty(effect.get(), kPropertyParameterStringFromValue, 0, 0, &request,
                                 nullptr),
            kNoErr);
  EXPECT_STREQ(request.text, "High");

  effect->SetParameterValue(kFilterType, 1.0f);
  // With no value pointer the current value is named, here the 1.0 set just above, and the stale
  // text is overwritten.
  request = {kFilterType, nullptr, "stale"};
  EXPECT_EQ(effect->GetProperty(kPropertyParameterStringFromValue, 0, 0, &request), kNoErr);
  EXPECT_STREQ(request.text, "Low");

  const float between = 2.5f;
  // 2.5 falls between named steps, so the text slot is reset to null rather than left holding the
  // stale text.
  request = {kFilterType, &between, "stale"};
  EXPECT_EQ(effect->GetProperty(kPropertyParameterStringFromValue, 0, 0, &request), kNoErr);
  EXPECT_EQ(request.text, nullptr);

  // Delay Time has no names for its values, so the whole request is refused.
  request = {kDelayTime, nullptr, nullptr};
  EXPECT_EQ(effect->GetProperty(kPropertyParameterStringFromValue, 0, 0, &request),
            kErrInvalidParameter);
}

TEST_F(Plumbing, PropertyInfoTable) {
  struct Case {
    uint32_t property;
    int32_t result;
    uint32_t size;
    bool writable;
  };
  // What the properties carry, at this machine's sizes: a 64-bit build
  // passes 8-byte pointers and a 24-byte request record.
  const Case cases[] = {
      {kPropertyParameterValueStrings, kNoErr, sizeof(void*), false},
      {kPropertyParameterStringFromValue, kNoErr, 2 * sizeof(void*) + sizeof(void*), false},
      {kPropertyDataToGui, kNoErr, sizeof(void*), false},
      {kPropertySkinChanged, kNoErr, 4, true},
      {kPropertyMidiRxChanged, kNoErr, 1, true},
      {kPropertyIsFxLoop, kNoErr, 1, false},
      {kPropertyWaveformEnabled, kNoErr, 1, true},
      {kPropertyWaveformVertices, kNoErr, sizeof(void*), false},
      {12345, kErrInvalidProperty, 0, false},
  };
  for (const Case& c : cases) {
    uint32_t size = 0;
    bool writable = false;
    // Each property is asked about at scope 0, element 0; for the unknown id 12345 the expected
    // size 0 and writable false also check that a refused query leaves both as they were set just
    // above.
    EXPECT_EQ(AudioUnitGetPropertyInfo(effect.get(), c.property, 0, 0, &size, &writable), c.result)
        << c.property;
    EXPECT_EQ(size, c.size) << c.property;
    EXPECT_EQ(writable, c.writable) << c.property;
  }
}

// The editor's typed view of the properties, and what it does when an effect
// answers with sizes other than the types it reads.
TEST_F(Plumbing, EditorPropertiesAreTyped) {
  namespace ep = editor_properties;
  // The typed helpers must agree with the effect's own accessors: the data block and waveform
  // addresses, the fx-loop flag, and the waveform switch written as one byte.
  EXPECT_EQ(ep::DataToGuiOf(effect.get()), effect->GetDataToGui());
  EXPECT_EQ(ep::WaveformVerticesOf(effect.get()), effect->Engine().Waveform());
  EXPECT_FALSE(ep::IsFxLoop(effect.get()));
  EXPECT_TRUE(ep::SetWaveformEnabled(effect.get(), true));
  EXPECT_TRUE(effect->Engine().WaveformEnabled());
  EXPECT_TRUE(ep::SetWaveformEnabled(effect.get(), false));
  EXPECT_FALSE(effect->Engine().WaveformEnabled());
  const float band = 2.0f;
  EXPECT_STREQ(ep::StringFromValue(effect.get(), kFilterType, &band), "Band");
  EXPECT_EQ(ep::StringFromValue(effect.get(), kDelayTime, nullptr), nullptr);
  // Freeze Mode has a list of two value strings; Delay Time has none, which the helper returns as
  // null.
  const ValueStringList* freeze = ep::ValueStrings(effect.get(), kFreezeMode);
  ASSERT_NE(freeze, nullptr);
  ASSERT_EQ(freeze->count, 2);
  EXPECT_STREQ(freeze->strings[1], "Current");
  EXPECT_EQ(ep::ValueStrings(effect.get(), kDelayTime), nullptr);

  RecordingHost fxHost;
  // This effect is created with true, which the helper must report as an fx loop.
  auto fxLoop = fxHost.Create(true);
  EXPECT_TRUE(ep::IsFxLoop(fxLoop.get()));

  // An effect built for 32-bit pointers: nothing is read through them.
  class NarrowEffect : public OdrkCrossDelay {
   public:
    using OdrkCrossDelay::OdrkCrossDelay;
    int32_t GetPropertyInfo(uint32_t property, uint32_t scope, uint32_t element, uint32_t* size,
                            bool* writable) override {
      const int32_t result =
          OdrkCrossDelay::GetPropertyInfo(property, scope, element, size, writable);
      // The base answer is kept, but any property whose size equals a pointer's is reported as 4
      // bytes, as a 32-bit build would answer; one-byte properties keep their size.
      if (size != nullptr && *size == sizeof(void*)) *size = 4;
      return result;
    }
  };
  RecordingHost narrowHost;
  auto narrow = narrowHost.Create<NarrowEffect>(false);
  // Seeing a size that does not match the pointer it would read, each typed getter returns null
  // instead of reading through it.
  EXPECT_EQ(ep::DataToGuiOf(narrow.get()), nullptr);
  EXPECT_EQ(ep::WaveformVerticesOf(narrow.get()), nullptr);
  EXPECT_FALSE(ep::IsFxLoop(narrow.get()));
  EXPECT_TRUE(ep::SetWaveformEnabled(narrow.get(), true));  // one byte either way
}

TEST_F(Plumbing, AddressProperties) {
  DataToGui* block = nullptr;
  // Address properties fill the caller's pointer with the effect's own address, so the block and
  // vertex buffer compared here are the very objects the effect holds.
  EXPECT_EQ(AudioUnitGetProperty(effect.get(), kPropertyDataToGui, 0, 0, &block, nullptr), kNoErr);
  EXPECT_EQ(block, effect->GetDataToGui());
  float* vertices = nullptr;
  EXPECT_EQ(AudioUnitGetProperty(effect.get(), kPropertyWaveformVertices, 0, 0, &vertices, nullptr),
            kNoErr);
  ASSERT_EQ(vertices, effect->Engine().Waveform());
  // Column k of each channel starts as the flat line (k, 0, k, 0).
  for (int half : {0, 2048}) {
    for (int k : {0, 1, 255, 511}) {
      // Each column is four floats and each channel 2048 floats, so 512 columns; column 255 of the
      // second channel starts at 2048 + 4 * 255 = 3068.
      const float* g = vertices + half + 4 * k;
      EXPECT_EQ(g[0], k);
      EXPECT_EQ(g[1], 0.0f);
      EXPECT_EQ(g[2], k);
      EXPECT_EQ(g[3], 0.0f);
    }
  }
  // Properties the effect does not offer in a direction.
  int dummy = 0;
  // Skin Changed can only be set, so reading it is refused just like the unknown id 999.
  EXPECT_EQ(AudioUnitGetProperty(effect.get(), kPropertySkinChanged, 0, 0, &dummy, nullptr),
            kErrInvalidProperty);
  EXPECT_EQ(AudioUnitGetProperty(effect.get(), 999, 0, 0, &dummy, nullptr), kErrInvalidProperty);
}

// A host in the same process reaches the properties through effVendorSpecific;
// everything it passes is checked there.
TEST_F(Plumbing, PropertiesThroughTheDispatcher) {
  const DataToGui* block = nullptr;
  uint8_t on = 1;
  uint8_t off = 0;
  // isFx starts at 7 so that the check after the loop proves the read wrote 0 into it.
  uint8_t isFx = 7;
  struct Case {
    const char* what;
    VstInt32 index;
    uint32_t property;
    void* data;
    // The property's byte size travels in the dispatcher's float argument; an answer of 1 means
    // success and 0 any refusal.
    float size;
    VstIntPtr answer;
  };
  const Case cases[] = {
      {"reads the block's address", kVendorGetProperty, kPropertyDataToGui, &block,
       sizeof(void*), 1},
      {"reads a byte", kVendorGetProperty, kPropertyIsFxLoop, &isFx, 1, 1},
      {"writes the waveform switch", kVendorSetProperty, kPropertyWaveformEnabled, &on, 1, 1},
      {"a size other than the property's", kVendorGetProperty, kPropertyDataToGui, &block, 4, 0},
      {"no data", kVendorGetProperty, kPropertyDataToGui, nullptr, sizeof(void*), 0},
      {"a property not offered", kVendorGetProperty, 999, &block, sizeof(void*), 0},
      {"a read-only property written", kVendorSetProperty, kPropertyIsFxLoop, &off, 1, 0},
      {"a write-only property read", kVendorGetProperty, kPropertySkinChanged, &block, 4, 0},
      {"another vendor's request", VstFourCC('X', 'y', 'z', 'w'), kPropertyDataToGui, &block,
       sizeof(void*), 0},
  };
  // The cases run in order; the third turns the waveform on, which the check after the loop relies
  // on before the switch is turned off again.
  for (const Case& c : cases) {
    EXPECT_EQ(Dispatch(effVendorSpecific, c.index, c.property, c.data, c.size), c.answer) << c.what;
  }
  EXPECT_EQ(block, effect->GetDataToGui());
  EXPECT_EQ(isFx, 0);
  EXPECT_TRUE(effect->Engine().WaveformEnabled());
  EXPECT_EQ(Dispatch(effVendorSpecific, kVendorSetProperty, kPropertyWaveformEnabled, &off, 1), 1);
  EXPECT_FALSE(effect->Engine().WaveformEnabled());
}

struct ListenerLog {
  std::vector<std::pair<void*, uint32_t>> calls;
  // Record logs the user pointer it was handed and Other logs null, so a test can tell which of
  // the two callbacks ran for a property.
  static void Record(void* user, OdrkAuBase*, uint32_t property, uint32_t, uint32_t) {
    auto* log = static_cast<ListenerLog*>(user);
    log->calls.push_back({user, property});
  }
  static void Other(void* user, OdrkAuBase*, uint32_t property, uint32_t, uint32_t) {
    static_cast<ListenerLog*>(user)->calls.push_back({nullptr, property});
  }
};

TEST_F(Plumbing, SetPropertyTellsListenersOnlyOnSuccess) {
  ListenerLog a, b;
  // a is registered for two properties and b for one, all with the same callback.
  AudioUnitAddPropertyListener(effect.get(), kPropertySkinChanged, ListenerLog::Record, &a);
  AudioUnitAddPropertyListener(effect.get(), kPropertyIsFxLoop, ListenerLog::Record, &a);
  AudioUnitAddPropertyListener(effect.get(), kPropertySkinChanged, ListenerLog::Record, &b);

  uint8_t one = 1;
  // Is Fx Loop is read-only, so the set fails and a, its only listener, hears nothing.
  EXPECT_EQ(AudioUnitSetProperty(effect.get(), kPropertyIsFxLoop, 0, 0, &one, 1),
            kErrInvalidProperty);
  EXPECT_TRUE(a.calls.empty());

  // Skin Changed accepts no data and size 0; the set succeeds, so each of its two listeners is
  // told once.
  EXPECT_EQ(AudioUnitSetProperty(effect.get(), kPropertySkinChanged, 0, 0, nullptr, 0), kNoErr);
  ASSERT_EQ(a.calls.size(), 1u);
  EXPECT_EQ(a.calls[0].second, kPropertySkinChanged);
  EXPECT_EQ(b.calls.size(), 1u);

  // Neither of these properties has a listener, so a's count stays at 1, which the later check for
  // 2 depends on.
  EXPECT_EQ(AudioUnitSetProperty(effect.get(), kPropertyWaveformEnabled, 0, 0, &one, 1), kNoErr);
  EXPECT_EQ(AudioUnitSetProperty(effect.get(), kPropertyMidiRxChanged, 0, 0, &one, 1), kNoErr);

  // Removal takes every record with that property and callback, whoever registered it.
  AudioUnitAddPropertyListener(effect.get(), kPropertySkinChanged, ListenerLog::Other, &a);
  AudioUnitRemovePropertyListener(effect.get(), kPropertySkinChanged, ListenerLog::Record);
  // Record was removed for both a and b, so only Other runs, adding one entry with a null first
  // field to a and nothing to b.
  AudioUnitSetProperty(effect.get(), kPropertySkinChanged, 0, 0, nullptr, 0);
  ASSERT_EQ(a.calls.size(), 2u);
  EXPECT_EQ(a.calls[1].first, nullptr);  // only the other callback ran
  EXPECT_EQ(b.calls.size(), 1u);
}

// An editor that records what the effect tells it.
class NotedEditor : public OdrkEditor {
 public:
  using OdrkEditor::OdrkEditor;
  // The override logs rather than draws, so a test can read every change the effect passes on as
  // an id and a real value.
  void setParameter(int id, float value) override { changes.push_back({id, value}); }
  std::vector<std::pair<int, float>> changes;
};

TEST_F(Plumbing, HostChangesReachTheEditor) {
  auto* editor = new NotedEditor(effect.get());
  effect->setEditor(editor);
  // The host writes the normalised 0.75 and the editor is told the real value, 6.0.
  e->setParameter(e, kPitch, 0.75f);
  ASSERT_EQ(editor->changes.size(), 1u);
  EXPECT_EQ(editor->changes[0], (std::pair<int, float>{kPitch, 6.0f}));
  EXPECT_TRUE(host.automations.empty());  // the host made the change; no echo
}

TEST_F(Plumbing, HandleChangesStoreTellEditorAndHost) {
  auto* editor = new NotedEditor(effect.get());
  effect->setEditor(editor);
  // A handle bound to the effect at scope 0, element 0 reports the parameter's name, unit, range
  // and default.
  CAAUParameter cutoff(effect.get(), kFilterCutoff, 0, 0);
  EXPECT_STREQ(cutoff.GetName(), "Filter Cutoff");
  EXPECT_EQ(cutoff.Unit(), ParamUnit::Hertz);
  EXPECT_EQ(cutoff.Minimum(), 50.0f);
  EXPECT_EQ(cutoff.Maximum(), 8000.0f);
  EXPECT_EQ(cutoff.Default(), 1000.0f);
  EXPECT_EQ(cutoff.GetValue(), 1000.0f);

  // A default-built handle has no effect; after copy assignment it writes to the same parameter as
  // the original.
  CAAUParameter copy;
  EXPECT_EQ(copy.Effect(), nullptr);
  copy = cutoff;
  // A handle's write stores the value, tells the editor, and sends the host one automation event
  // carrying the normalised value.
  copy.SetValue(nullptr, nullptr, 2000.0f);
  EXPECT_EQ(effect->GetParameterValue(kFilterCutoff), 2000.0f);
  ASSERT_EQ(editor->changes.size(), 1u);
  EXPECT_EQ(editor->changes[0].second, 2000.0f);
  ASSERT_EQ(host.automations.size(), 1u);
  EXPECT_EQ(host.automations[0].index, kFilterCutoff);
  EXPECT_NEAR(host.automations[0].value, NormalisedFromReal(kFilterCutoff, 2000.0f), 1e-7f);
  // The handle's linear conversions must give the same results as the normalisation functions,
  // both for 0.5 and for 2000 Hz.
  EXPECT_EQ(AUParameterValueFromLinear(0.5f, cutoff), RealFromNormalised(kFilterCutoff, 0.5f));
  EXPECT_EQ(AUParameterValueToLinear(2000.0f, cutoff), NormalisedFromReal(kFilterCutoff, 2000.0f));
}

// Every writer through its real entry point: the value is held to the
// parameter's range, the editor hears of it whatever the source, and the host
// is told as the source calls for. Values that are no number change nothing.
TEST_F(Plumbing, EveryWriterGoesThroughOneFunnel) {
  struct Writer {
    const char* name;
    std::function<void(float)> write;
    bool automation;  // the host hears it as automation
    bool display;     // the host is asked to refresh its display
  };
  // Builds the bytes the server's receive loop would hand over and feeds them straight to the
  // packet listener, so no socket is opened.
  auto oscSet = [&](float value) {
    // "/set" ,if 14 value, as the server's receive loop hands it over.
    std::string packet("/set\0\0\0\0,if\0\0\0\0\x0e", 16);
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    // OSC sends numbers big-endian, so the float's bits go out from the top byte down, with shifts
    // 24, 16, 8 and 0.
    for (int shift = 24; shift >= 0; shift -= 8) packet += static_cast<char>(bits >> shift);
    // Whatever the listener prints while handling the packet is captured and discarded.
    testing::internal::CaptureStdout();
    static_cast<osc::OscPacketListener*>(effect->Osc())
        ->ProcessPacket(packet.data(), static_cast<int>(packet.size()),
                        IpEndpointName(IpEndpointName::ANY_ADDRESS, 9));
    testing::internal::GetCapturedStdout();
  };
  // The value goes in as a Lua global and is written by parameter name; pcall keeps a refused
  // value from raising an error out of luaL_dostring.
  auto script = [&](float value) {
    lua_State* L = effect->ScriptHost()->LuaInit();
    std::lock_guard guard(effect->ScriptHost()->ScriptLock());
    lua_pushnumber(L, value);
    lua_setglobal(L, "v");
    luaL_dostring(L, "pcall(setParameter, 'Pitch', v)");
  };
  // Per the flags, only the editor's handle reaches the host as automation, only script and OSC
  // writes ask the host to refresh its display, and a host write is never echoed back.
  const Writer writers[] = {
      {"host", [&](float v) { e->setParameter(e, kPitch, NormalisedFromReal(kPitch, v)); },
       false, false},
      {"editor", [&](float v) { CAAUParameter(effect.get(), kPitch, 0, 0).SetValue(nullptr, nullptr, v); },
       true, false},
      {"script", script, false, true},
      {"OSC", oscSet, false, true},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    auto* editor = new NotedEditor(effect.get());
    effect->setEditor(editor);
    host.automations.clear();
    const int displays = host.updateDisplayCount;
    // Three writes per writer: 5 is stored as it is, 40 is held to the top of the range, 12, and
    // NaN changes nothing, so the editor sees two changes and the host at most two messages.
    w.write(5.0f);
    w.write(40.0f);  // past the top of the range
    w.write(std::nanf(""));
    EXPECT_EQ(effect->GetParameterValue(kPitch), 12.0f);
    EXPECT_EQ(editor->changes, (std::vector<std::pair<int, float>>{{kPitch, 5.0f}, {kPitch, 12.0f}}));
    EXPECT_EQ(host.automations.size(), w.automation ? 2u : 0u);
    EXPECT_EQ(host.updateDisplayCount - displays, w.display ? 2 : 0);
    // The editor is detached from the effect before it is deleted, and each writer gets a new one.
    effect->setEditor(nullptr);
    delete editor;
  }

  // The engine: a new tape starts empty, and "Clear Loop" goes back to 0.
  auto* editor = new NotedEditor(effect.get());
  effect->setEditor(editor);
  const int displays = host.updateDisplayCount;
  // A new maximum delay time starts a new tape; AwaitTapeSwitch waits for that switch, after which
  // one processed block must return Clear Loop from 1 to 0.
  effect->SetParameterValue(kMaxDelayTime, 5.0f);
  effect->SetParameterValue(kClearLoop, 1.0f);
  std::vector<float> in(64, 0.0f), out(64);
  float* ins[] = {in.data(), in.data()};
  float* outs[] = {out.data(), out.data()};
  ASSERT_TRUE(AwaitTapeSwitch(*effect));
  e->processReplacing(e, ins, outs, 64);
  effect->RunHousekeeping();  // the host is told off the audio thread
  // Clear Loop's return to 0 must reach the editor and cause a host display refresh, with no
  // automation sent.
  EXPECT_EQ(effect->GetParameterValue(kClearLoop), 0.0f);
  EXPECT_NE(std::find(editor->changes.begin(), editor->changes.end(),
                      std::pair<int, float>{kClearLoop, 0.0f}),
            editor->changes.end());
  EXPECT_GT(host.updateDisplayCount, displays);
  EXPECT_TRUE(host.automations.empty());
}

// ---- The change queue ----

struct Delivery {
  void* object;
  int32_t id;
  float value;
  // The defaulted comparison compares the object by address, so deliveries to two controls with
  // the same id and value stay distinct.
  bool operator==(const Delivery&) const = default;
};

struct Sink {
  std::vector<Delivery> got;
  OdrkListener* listener = nullptr;
  bool requeue = false;
  // With requeue set, the callback notifies the listener again from inside a delivery, one higher
  // than the value it was given.
  static void Callback(void* user, void* object, int32_t id, float value) {
    auto* sink = static_cast<Sink*>(user);
    sink->got.push_back({object, id, value});
    // A control re-setting its own parameter while it is told of it.
    if (sink->requeue) sink->listener->Notify(id, value + 1.0f);
  }
};

TEST(OdrkListener, DeliversInOrderToEveryRegisteredObject) {
  Sink sink;
  // The listener takes the callback, its user pointer and the number of parameter slots; an id at
  // or past that count falls outside the table.
  OdrkListener listener(Sink::Callback, &sink, kNumParams);
  int knob = 0, slider = 0;
  listener.Add(kDelayTime, &knob);
  listener.Add(kDelayTime, &slider);
  listener.Add(kPitch, &knob);
  listener.Add(kNumParams, &knob);  // outside the table: ignored

  listener.Notify(kFilterQ, 0.5f);  // nobody listens: not queued
  EXPECT_EQ(listener.PendingCount(), 0);
  listener.Notify(kDelayTime, 2.0f);
  listener.Notify(kPitch, -3.0f);
  listener.Notify(kDelayTime, 4.0f);
  // Deliveries follow notification order, and each notification reaches every object registered
  // for its id in the order they were added, knob before slider.
  listener.DoCallbacks();
  const std::vector<Delivery> expected = {{&knob, kDelayTime, 2.0f},
                                          {&slider, kDelayTime, 2.0f},
                                          {&knob, kPitch, -3.0f},
                                          {&knob, kDelayTime, 4.0f},
                                          {&slider, kDelayTime, 4.0f}};
  EXPECT_EQ(sink.got, expected);
  sink.got.clear();
  // A drain empties the queue, so a second one delivers nothing.
  listener.DoCallbacks();
  EXPECT_TRUE(sink.got.empty());
}

TEST(OdrkListener, DropsWhatItsOwnCallbacksQueue) {
  Sink sink;
  OdrkListener listener(Sink::Callback, &sink, kNumParams);
  sink.listener = &listener;
  sink.requeue = true;
  int knob = 0;
  listener.Add(kDelayTime, &knob);
  listener.Notify(kDelayTime, 1.0f);
  // The notify made from inside the callback is dropped: nothing stays pending and the next drain
  // delivers nothing, so a control that sets its own parameter while being told of it cannot start
  // a loop.
  listener.DoCallbacks();
  EXPECT_EQ(sink.got.size(), 1u);
  EXPECT_EQ(listener.PendingCount(), 0);
  sink.requeue = false;
  listener.DoCallbacks();
  EXPECT_EQ(sink.got.size(), 1u);
}

TEST(OdrkListener, OverflowKeepsTheLatestValueOfEachParameter) {
  Sink sink;
  OdrkListener listener(Sink::Callback, &sink, kNumParams);
  int knob = 0;
  listener.Add(kDelayTime, &knob);
  listener.Add(kPitch, &knob);
  // The queue is filled exactly to capacity with Delay Time values 0 to capacity - 1; every later
  // notify overflows.
  for (int i = 0; i < OdrkListener::kPendingCapacity; ++i) listener.Notify(kDelayTime, float(i));
  listener.Notify(kPitch, 1.0f);  // past capacity from here on
  listener.Notify(kDelayTime, -1.0f);
  listener.Notify(kPitch, 2.0f);
  listener.DoCallbacks();
  // The full queue comes out first and in order, then each overflowed parameter once with its last
  // value, Delay Time -1 and Pitch 2, for capacity + 2 deliveries. Pitch overflowed first yet
  // comes last, so the overflow part does not follow arrival order.
  ASSERT_EQ(sink.got.size(), OdrkListener::kPendingCapacity + 2u);
  EXPECT_EQ(sink.got[OdrkListener::kPendingCapacity - 1].value,
            float(OdrkListener::kPendingCapacity - 1));
  EXPECT_EQ(sink.got[OdrkListener::kPendingCapacity], (Delivery{&knob, kDelayTime, -1.0f}));
  EXPECT_EQ(sink.got[OdrkListener::kPendingCapacity + 1], (Delivery{&knob, kPitch, 2.0f}));
  sink.got.clear();
  // The overflow record is cleared by the drain as well.
  listener.DoCallbacks();
  EXPECT_TRUE(sink.got.empty());
}

TEST(OdrkListener, UpdateAllDeliversCurrentValuesOfRegisteredParameters) {
  RecordingHost host;
  auto effect = host.Create(false);
  Sink sink;
  OdrkListener listener(Sink::Callback, &sink, kNumParams);
  int knob = 0;
  listener.Add(kDryLevel, &knob);
  listener.Notify(kDryLevel, 0.25f);
  effect->SetParameterValue(kDryLevel, 0.5f);
  // 0.25 is queued but the effect holds 0.5; UpdateAll delivers the effect's current value
  // directly and leaves the queued entry pending.
  listener.UpdateAll(effect.get());
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_EQ(sink.got[0], (Delivery{&knob, kDryLevel, 0.5f}));
  EXPECT_EQ(listener.PendingCount(), 1);  // the queue is left alone
}

// The audio thread notifies while the main thread drains: nothing is lost
// and the editor ends on the last value.
TEST(OdrkListenerThreaded, ConcurrentNotifyAndDrain) {
  struct Counter {
    std::vector<float> values;
    static void Callback(void* user, void*, int32_t, float value) {
      static_cast<Counter*>(user)->values.push_back(value);
    }
  } counter;
  OdrkListener listener(Counter::Callback, &counter, kNumParams);
  int knob = 0;
  listener.Add(kDelayTime, &knob);
  constexpr int kChanges = 20000;
  std::atomic<bool> done{false};
  // One thread notifies 1 to 20000 in order while this thread drains until it is done; a final
  // drain after the join picks up whatever is left.
  std::thread audio([&] {
    for (int i = 1; i <= kChanges; ++i) listener.Notify(kDelayTime, float(i));
    done = true;
  });
  while (!done) listener.DoCallbacks();
  audio.join();
  listener.DoCallbacks();
  ASSERT_FALSE(counter.values.empty());
  EXPECT_EQ(counter.values.back(), float(kChanges));
  // Values may be skipped, but they must rise strictly, so none arrives twice or out of order, and
  // the last must be 20000.
  for (size_t i = 1; i < counter.values.size(); ++i) {
    ASSERT_LT(counter.values[i - 1], counter.values[i]) << "out of order at " << i;
  }
}

// ---- Notices for the editor's banner ----------------------------------------

TEST_F(Plumbing, NoticesAreNumberedOneLineAndOfBoundedLength) {
  // Before anything is posted the serial is 0 and the latest notice is empty with serial 0.
  EXPECT_EQ(0u, effect->NoticeSerial());
  EXPECT_EQ(0u, effect->LatestNotice().serial);
  EXPECT_EQ("", effect->LatestNotice().text);
  struct Case {
    std::string posted;
    std::string kept;
  };
  const size_t max = OdrkAuBase::kNoticeMaxBytes;
  // Two-byte characters from byte 1 on: the limit falls inside one.
  std::string twoByte = "x";
  while (twoByte.size() < max + 10) twoByte += "\xc3\xa4";
  // Newline, tab, carriage return and bell each become one space; a text one byte too long is cut
  // to the limit; in the two-byte text the character straddling the limit is dropped whole,
  // leaving max - 1 bytes.
  const Case cases[] = {
      {"Tape not saved", "Tape not saved"},
      {"two\nlines\tand\ra bell\a", "two lines and a bell "},
      {"", ""},
      {std::string(max + 1, 'm'), std::string(max, 'm')},
      {twoByte, twoByte.substr(0, max - 1)},
  };
  uint64_t serial = 0;
  for (const Case& c : cases) {
    const auto before = std::chrono::steady_clock::now();
    // Each post raises the serial by one and stamps a time no earlier than the moment just before
    // the call.
    effect->PostNotice(c.posted);
    ++serial;
    EXPECT_EQ(serial, effect->NoticeSerial());
    const OdrkAuBase::Notice notice = effect->LatestNotice();
    EXPECT_EQ(serial, notice.serial);
    EXPECT_EQ(c.kept, notice.text) << c.posted.substr(0, 40);
    EXPECT_GE(notice.posted, before);
  }
}

}  // namespace
