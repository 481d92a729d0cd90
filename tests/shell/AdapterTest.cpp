// The answers a VST 2.4 host gets from the effect's record and dispatcher.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "shell/OdrkCrossDelay.h"
#include "shell/OdrkEditor.h"
#include "shell/OdrkInstanceTracker.h"
#include "tests/support/RecordingHost.h"

namespace {

// What one of the two builds must report to a host: its channel count on both sides, its names and
// its unique ID.
struct Build {
  bool fxLoop;
  const char* name;
  int channels;
  VstInt32 uniqueId;
};

class Identity : public ::testing::TestWithParam<Build>, protected HostedEffect {
 protected:
  // GetParam is already usable in the constructor, so the fixture can build the effect for the
  // build under test.
  Identity() : HostedEffect(GetParam().fxLoop) {}
};

TEST_P(Identity, RecordAndStrings) {
  const Build& b = GetParam();
  EXPECT_EQ(e->magic, VstFourCC('V', 's', 't', 'P'));
  EXPECT_EQ(e->numInputs, b.channels);
  EXPECT_EQ(e->numOutputs, b.channels);
  EXPECT_EQ(e->uniqueID, b.uniqueId);
  EXPECT_EQ(e->numPrograms, 12);
  EXPECT_EQ(e->numParams, 82);
  // Can mono, can replace and keeps its state in chunks; the has-editor
  // flag comes with the editor.
  EXPECT_EQ(e->flags, 24 | effFlagsProgramChunks);
  EXPECT_EQ(e->initialDelay, 0);
  EXPECT_EQ(e->version, 1);
  EXPECT_EQ(e->ioRatio, 1.0f);
  // The record points back at the effect object that answers its calls.
  EXPECT_EQ(e->object, effect.get());
  EXPECT_NE(e->processReplacing, nullptr);
  EXPECT_NE(e->processDoubleReplacing, nullptr);

  char text[256] = {};
  EXPECT_EQ(Dispatch(effGetEffectName, 0, 0, text), 1);
  EXPECT_STREQ(text, b.name);
  std::memset(text, 0, sizeof text);
  EXPECT_EQ(Dispatch(effGetProductString, 0, 0, text), 1);
  EXPECT_STREQ(text, b.name);
  std::memset(text, 0, sizeof text);
  EXPECT_EQ(Dispatch(effGetVendorString, 0, 0, text), 1);
  EXPECT_STREQ(text, "Odrisk");
  EXPECT_EQ(Dispatch(effGetVendorVersion), 131330);
  EXPECT_EQ(Dispatch(effGetVstVersion), 2400);
  EXPECT_EQ(Dispatch(effGetPlugCategory), 1);
  EXPECT_EQ(Dispatch(effIdentify), VstFourCC('N', 'v', 'E', 'f'));

  // Preset to 99 so that a property call that writes nothing fails the comparison with 0 or 1.
  uint8_t isFx = 99;
  EXPECT_EQ(AudioUnitGetProperty(effect.get(), kPropertyIsFxLoop, 0, 0, &isFx, nullptr), 0);
  EXPECT_EQ(isFx, b.fxLoop ? 1 : 0);
}

TEST_P(Identity, CanDoOnlyReceiveMidi) {
  struct Case {
    const char* text;
    VstIntPtr answer;
  };
  // Only the exact text "receiveVstMidiEvent" is answered with 1. The same text with a suffix, the
  // empty text and a null pointer (below) all get 0.
  const Case cases[] = {{"receiveVstMidiEvent", 1},  {"sendVstMidiEvent", 0},
                        {"receiveVstTimeInfo", 0},   {"receiveVstEvents", 0},
                        {"receiveVstMidiEventX", 0}, {"", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(Dispatch(effCanDo, 0, 0, const_cast<char*>(c.text)), c.answer) << c.text;
  }
  EXPECT_EQ(Dispatch(effCanDo, 0, 0, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(
    BothBuilds, Identity,
    ::testing::Values(Build{false, "Veltrane", 2, VstFourCC('O', 'D', 'v', 't')},
                      Build{true, "Veltrane Fx Loop", 6, VstFourCC('O', 'D', 'v', 'f')}),
    [](const auto& info) { return info.param.fxLoop ? "FxLoop" : "Standard"; });

class Dispatcher : public ::testing::Test, protected HostedEffect {};

// Requests whose answer does not depend on the effect's state.
TEST_F(Dispatcher, FixedAnswers) {
  struct Case {
    VstInt32 opcode;
    VstIntPtr value;
    VstIntPtr answer;
  };
  // effSetTotalSampleToProcess returns its value unchanged, here 4096. Opcodes 200 and -5 fall
  // outside the interface's set and get 0.
  const Case cases[] = {
      {effOpen, 0, 0},
      {effGetVu, 0, 0},
      {effCanBeAutomated, 0, 1},
      {effString2Parameter, 0, 0},
      {effGetNumProgramCategories, 0, 1},
      {effConnectInput, 0, 1},
      {effConnectOutput, 0, 1},
      {effKeysRequired, 0, 1},
      {effGetCurrentMidiProgram, 0, -1},
      {effSetTotalSampleToProcess, 4096, 4096},
      {effSetBypass, 1, 0},
      {effGetTailSize, 0, 0},
      {effGetParameterProperties, 0, 0},
      {effGetInputProperties, 0, 0},
      {effSetSpeakerArrangement, 0, 0},
      {effProcessVarIo, 0, 0},
      {effEditGetRect, 0, 0},  // no editor yet
      {effEditOpen, 0, 0},
      {effEditKeyDown, 0, 0},
      {effSetEditKnobMode, 0, 0},
      {effStartProcess, 0, 0},
      {effGetNumMidiInputChannels, 0, 0},
      {200, 0, 0},
      {-5, 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh zeroed buffer for each case, so opcodes that write text have somewhere to write.
    char scratch[256] = {};
    EXPECT_EQ(Dispatch(c.opcode, 0, c.value, scratch), c.answer) << "opcode " << c.opcode;
  }
}

TEST_F(Dispatcher, SpeakerArrangementRequestClearsBothPointers) {
  // Both pointers start non-null, so the test can see that the request clears them. The input
  // pointer's address travels in value and the output pointer's address in ptr.
  void* input = &host;
  void* output = &host;
  EXPECT_EQ(Dispatch(effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&input), &output), 0);
  EXPECT_EQ(input, nullptr);
  EXPECT_EQ(output, nullptr);
}

TEST_F(Dispatcher, SetProgramIgnoresIndicesOutsideTheBank) {
  EXPECT_EQ(Dispatch(effSetProgram, 0, 4), 0);
  EXPECT_EQ(Dispatch(effGetProgram), 4);
  // The bank holds programs 0 to 11. The low 32 bits of 1 << 40 are 0, a valid index, so this
  // value also checks that the full width of the index is considered.
  for (VstIntPtr bad : {VstIntPtr{12}, VstIntPtr{-1}, VstIntPtr{1} << 40}) {
    Dispatch(effSetProgram, 0, bad);
    EXPECT_EQ(Dispatch(effGetProgram), 4) << bad;
  }
}

TEST_F(Dispatcher, MainsOnAsksForMidiTwice) {
  Dispatch(effMainsChanged, 0, 1);
  // Switching on asks the host for MIDI twice. Switching off adds no further requests.
  EXPECT_EQ(host.wantMidiCount, 2);
  Dispatch(effMainsChanged, 0, 0);
  EXPECT_EQ(host.wantMidiCount, 2);
}

TEST_F(Dispatcher, BlockSizeAndSampleRate) {
  // Setting the block size alone also sets the engine's maximum slice, as 256 shows.
  EXPECT_EQ(effect->Engine().MaxSlice(), 1024u);  // the default block size until the host sets one
  Dispatch(effSetBlockSize, 0, 256);
  EXPECT_EQ(effect->getBlockSize(), 256);
  EXPECT_EQ(effect->Engine().MaxSlice(), 256u);
  Dispatch(effSetSampleRate, 0, 0, nullptr, 96000.0f);
  EXPECT_EQ(effect->getSampleRate(), 96000.0f);

  // The combined request stores both directly; the maximum slice stays.
  EXPECT_EQ(Dispatch(effSetBlockSizeAndSampleRate, 0, 2048, nullptr, 48000.0f), 1);
  EXPECT_EQ(effect->getBlockSize(), 2048);
  EXPECT_EQ(effect->getSampleRate(), 48000.0f);
  EXPECT_EQ(effect->Engine().MaxSlice(), 256u);
}

TEST_F(Dispatcher, CloseDestroysTheEffect) {
  const int before = OdrkInstanceTracker::InstanceCount();
  // Released first because the dispatcher deletes the effect on effClose, so the fixture must not
  // delete it a second time. The instance count dropping by one shows the deletion happened.
  effect.release();  // the dispatcher deletes it
  EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f), 1);
  EXPECT_EQ(OdrkInstanceTracker::InstanceCount(), before - 1);
}

// Hosts that pass indices outside 0..81 get harmless answers and change nothing.
TEST_F(Dispatcher, ParameterIndicesOutsideTheTableAreRefused) {
  float before[kNumParams];
  // A snapshot of all 82 values, so that any change made by a refused index shows up afterwards.
  for (int id = 0; id < kNumParams; ++id) before[id] = effect->GetParameterValue(id);
  // The indices include 82, one past the last, as well as far-out positive and negative values.
  for (VstInt32 bad : {-1, 82, 1000, -100000}) {
    EXPECT_EQ(e->getParameter(e, bad), 0.0f);
    e->setParameter(e, bad, 0.7f);
    for (VstInt32 op : {effGetParamName, effGetParamLabel, effGetParamDisplay}) {
      char text[64];
      // Filled with 'x' so that an empty result proves a terminator was written at the first byte.
      std::memset(text, 'x', sizeof text);
      EXPECT_EQ(Dispatch(op, bad, 0, text), 0);
      EXPECT_STREQ(text, "") << "opcode " << op << " index " << bad;
    }
  }
  for (int id = 0; id < kNumParams; ++id) EXPECT_EQ(effect->GetParameterValue(id), before[id]);
  // A host that passes no buffer gets nothing written.
  EXPECT_EQ(Dispatch(effGetParamName, 3, 0, nullptr), 0);
  EXPECT_EQ(Dispatch(effGetProgramName, 0, 0, nullptr), 0);
  EXPECT_EQ(Dispatch(effSetProgramName, 0, 0, nullptr), 0);
  EXPECT_EQ(Dispatch(effGetProgramNameIndexed, 0, 0, nullptr), 0);
}

// Every text request with a buffer of exactly the size the interface promises,
// between guard zones: the text and its terminator are written, nothing else.
TEST_F(Dispatcher, TextsStayInsideBuffersOfTheInterfacesSizes) {
  struct Case {
    const char* what;
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    size_t size;
    const char* text;  // what the buffer must hold; null: a long text, cut to size - 1
  };
  // Program 0's name is 8 bytes; a parameter with a long name (cut to 15).
  Dispatch(effSetProgramName, 0, 0, const_cast<char*>("Defaults"));
  // Parameter 39's name is longer than 15 characters. In a 16-byte buffer it is cut to 15
  // characters plus the terminator.
  const Case cases[] = {
      {"parameter name", effGetParamName, kPitch, 0, 16, "Pitch"},
      {"long parameter name", effGetParamName, 39, 0, 16, "Tap Rec Start C"},
      {"label", effGetParamLabel, kDelayTime, 0, 8, "seconds"},
      {"display", effGetParamDisplay, kDelayTime, 0, 24, "1.000"},
      {"program name", effGetProgramName, 0, 0, 32, "Defaults"},
      {"indexed program name", effGetProgramNameIndexed, 11, 0, 32, "String Warmth"},
      {"effect name", effGetEffectName, 0, 0, kVstMaxEffectNameLen, "Veltrane"},
      {"product", effGetProductString, 0, 0, kVstMaxProductStrLen, "Veltrane"},
      {"vendor", effGetVendorString, 0, 0, kVstMaxVendorStrLen, "Odrisk"},
  };
  // 32 guard bytes on each side, all 0x5a, with the request's buffer placed at offset 32.
  constexpr size_t kGuard = 32;
  constexpr char kUntouched = '\x5a';
  for (const Case& c : cases) {
    std::string buffer(kGuard + c.size + kGuard, kUntouched);
    Dispatch(c.opcode, c.index, c.value, buffer.data() + kGuard);
    const std::string written(buffer.data() + kGuard);
    EXPECT_EQ(written, c.text) << c.what;
    for (size_t i = 0; i < buffer.size(); ++i) {
      // The text and its terminator occupy offsets kGuard to kGuard + length. For "Pitch", that is
      // bytes 32 to 36 plus the terminator at 37. Every other byte, including the unused 38 to 47
      // of the 16-byte slot, must still be 0x5a.
      const bool text = i >= kGuard && i <= kGuard + written.size();
      if (!text) {
        ASSERT_EQ(buffer[i], kUntouched) << c.what << ": byte " << i;
      }
    }
  }
}

TEST_F(Dispatcher, HostValuesOutsideTheNormalisedRangeAreHeldToIt) {
  // 1.5 lies above the normalised range and gives Delay Time's maximum of 3600. -0.5 gives Pitch's
  // minimum of -12. A NaN then leaves Pitch at -12.
  e->setParameter(e, kDelayTime, 1.5f);
  EXPECT_EQ(effect->GetParameterValue(kDelayTime), 3600.0f);
  e->setParameter(e, kPitch, -0.5f);
  EXPECT_EQ(effect->GetParameterValue(kPitch), -12.0f);
  e->setParameter(e, kPitch, std::nanf(""));
  EXPECT_EQ(effect->GetParameterValue(kPitch), -12.0f);
}

TEST_F(Dispatcher, NegativeBlockLengthIsIgnored) {
  float left[4] = {1, 2, 3, 4}, right[4] = {5, 6, 7, 8};
  float outL[4] = {}, outR[4] = {};
  float* in[2] = {left, right};
  float* out[2] = {outL, outR};
  e->processReplacing(e, in, out, -4);
  // A negative length leaves the outputs untouched. The following four-frame call writes the last
  // output frame.
  EXPECT_EQ(outL[0], 0.0f);
  e->processReplacing(e, in, out, 4);
  EXPECT_EQ(outR[3], 8.0f);
}

// An editor receives the requests addressed to it.
class RecordingEditor : public OdrkEditor {
 public:
  using OdrkEditor::OdrkEditor;
  bool getRect(ERect** rect) override {
    *rect = &m_rect;
    return true;
  }
  // The window here is no X window: only the routing is under test, so
  // the editor records the window without embedding a view in it.
  bool open(void* window) override {
    // The base class records the window, which is what isOpen reports.
    AEffEditor::open(window);
    return true;
  }
  void idle() override { ++idles; }
  bool onKeyDown(VstKeyCode& key) override {
    lastKey = key;
    return true;
  }
  // ERect fields are top, left, bottom and right, so right is 400, the value checked through
  // effEditGetRect.
  ERect m_rect{0, 0, 300, 400};
  int idles = 0;
  VstKeyCode lastKey{};
};

TEST_F(Dispatcher, EditorRequestsReachTheEditor) {
  auto* editor = new RecordingEditor(effect.get());
  effect->setEditor(editor);
  // Installing an editor raises the has-editor flag that FixedAnswers saw missing.
  EXPECT_EQ(e->flags & effFlagsHasEditor, effFlagsHasEditor);
  ERect* rect = nullptr;
  EXPECT_EQ(Dispatch(effEditGetRect, 0, 0, &rect), 1);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->right, 400);
  int window = 0;
  EXPECT_EQ(Dispatch(effEditOpen, 0, 0, &window), 1);
  EXPECT_TRUE(editor->isOpen());
  Dispatch(effEditIdle);
  EXPECT_EQ(editor->idles, 1);
  // The index arrives as the character, the value as the virtual key, and the float as the
  // modifier.
  EXPECT_EQ(Dispatch(effEditKeyDown, 'a', 3, nullptr, 2.0f), 1);
  EXPECT_EQ(editor->lastKey.character, 'a');
  EXPECT_EQ(editor->lastKey.virt, 3);
  EXPECT_EQ(editor->lastKey.modifier, 2);
  Dispatch(effEditClose);
  EXPECT_FALSE(editor->isOpen());
}

}  // namespace
