// The plug-in's own editor under a real X server: the default skin from the
// plug-in's resources, or a test skin chosen by the preference, builds the
// view through the skin functions only this editor has; the tests drive it
// with real X events and read back its frames.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <set>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "editor/OdrkCrossDelayView.h"
#include "editor/PreferencesDialog.h"
#include "editor/WaveformDisplay.h"
#include "engine/DataToGui.h"
#include "gui/Controls.h"
#include "gui/Renderers.h"
#include "gui/TexturedControls.h"
#include "shell/OdrkAuBase.h"
#include "engine/ParamTable.h"
#include "shell/Preferences.h"
#include "shell/VTLuaMIDIHelper.h"
#include "tests/gui/GlTestContext.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/RecordingHost.h"

namespace {

using guitest::EditorFixture;
using guitest::IdleAWhile;
using guitest::IdleUntil;

constexpr int kW = 1024, kH = 512;

// The plug-in's editor on a real effect, as the plug-in makes it.
class PluginEditorGui : public EditorFixture {
 protected:
  void SetUp() override {
    EditorFixture::SetUp();
    if (IsSkipped()) return;
    driver->ResizeWindow(hostWindow, kW, kH);
  }
  void TearDown() override {
    EditorFixture::TearDown();
    SetPrefString(kPrefSkin, "");
  }

  // Makes the view (running the skin's top level) and opens it; stdout of
  // both is kept. With a script, the skin is a user skin of that text.
  OdrkCrossDelayView& OpenView(const char* script = nullptr) {
    if (script != nullptr) {
      const std::filesystem::path folder =
          std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Odrisk/Veltrane/Skins/ViewTest";
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
      std::ofstream(folder / "gui.lua") << script;
      // The default skin's pictures, for the test skins to draw with.
      for (const char* picture : {"buttons.png", "sliders.png", "knobs.png", "meters.png"}) {
        std::filesystem::copy_file(std::filesystem::path(VELTRANE_SOURCE_RESOURCES) / picture,
                                   folder / picture);
      }
      SetPrefString(kPrefSkin, "ViewTest");
    }
    testing::internal::CaptureStdout();
    auto* view = new OdrkCrossDelayView(effect.get());
    view->PostConstructor(true, 0, 0);
    EXPECT_EQ(1, effect->dispatcher(effEditOpen, 0, 0, reinterpret_cast<void*>(hostWindow), 0.0f));
    output = testing::internal::GetCapturedStdout();
    return *view;
  }
  OdrkCrossDelayView& View() { return *static_cast<OdrkCrossDelayView*>(effect->getEditor()); }
  OD::Manager& Manager() { return *View().GetManager(); }
  void Reopen() {
    effect->dispatcher(effEditClose, 0, 0, nullptr, 0.0f);
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, effect->dispatcher(effEditOpen, 0, 0, reinterpret_cast<void*>(hostWindow), 0.0f));
    output = testing::internal::GetCapturedStdout();
  }
  std::string Global(const char* name) {
    lua_State* L = View().LuaState();
    lua_getglobal(L, name);
    std::string text = lua_isnil(L, -1) ? "nil" : lua_isboolean(L, -1) ? (lua_toboolean(L, -1) ? "true" : "false") : lua_tostring(L, -1);
    lua_pop(L, 1);
    return text;
  }
  void HostSets(int id, float real) { effect->setParameter(id, NormalisedFromReal(id, real)); }
  bool WaveformEnabled() { return effect->Engine().WaveformEnabled(); }

  std::string output;
};

// A skin of the editor's functions, with the renderers they draw through.
constexpr const char* kSkinHead =
    "function getWindowSize() return 600, 300 end\n"
    "function getFont() return {{name = 'DejaVuSans.ttf', size = 11}} end\n"
    "function createUI()\n"
    "  local t = texture('buttons.png')\n"
    "  theButtonRenderer = buttonRenderer(t)\n"
    "  theSliderRenderer = sliderRenderer(texture('sliders.png'))\n"
    "  theKnobRenderer = knobRenderer(texture('knobs.png'), 0, 0, 44)\n";

std::string Skin(const std::string& body) { return kSkinHead + body + "\nend\n"; }

// ---- The default skin -------------------------------------------------------------

struct BuildCase {
  const char* name;
  bool fxLoop;
};

class DefaultSkinGui : public PluginEditorGui, public ::testing::WithParamInterface<BuildCase> {
 protected:
  void SetUp() override {
    PluginEditorGui::SetUp();
    if (IsSkipped()) return;
    if (GetParam().fxLoop) effect = host.Create(true);
  }
};

TEST_P(DefaultSkinGui, BuildsEveryPartOfTheViewWithoutAComplaint) {
  OdrkCrossDelayView& view = OpenView();
  EXPECT_EQ(std::string::npos, output.find("@@@")) << output;
  EXPECT_EQ(kW, Manager().Width());
  EXPECT_EQ(kH, Manager().Height());
  EXPECT_EQ(GetParam().fxLoop, view.IsFxLoop());
  EXPECT_EQ(GetParam().fxLoop ? "true" : "false", Global("isFxLoopVersion"));
  ASSERT_NE(nullptr, view.DelaySlider());
  ASSERT_NE(nullptr, view.Waveform());
  EXPECT_TRUE(WaveformEnabled());
  // Every parameter a musician plays is on it (the FX loops in their build).
  std::set<int> shown;
  for (const OD::UIElement* element : Manager().Elements()) {
    if (auto* control = dynamic_cast<const OD::Control*>(element)) {
      shown.insert(control->Parameter().ParameterID());
    }
  }
  for (int id = 0; id < kNumParams; ++id) {
    const bool fxLoopOnly = id >= kPreSatFxLoopEnable && id <= kPreWriteManualLatency;
    const bool onTheSlider = id == kDelayTime || id == kDelaySliderMin || id == kDelaySliderMax;
    if (onTheSlider || (fxLoopOnly && !GetParam().fxLoop)) continue;
    EXPECT_EQ(1u, shown.count(id)) << "no control for \"" << astParamInfos[id].name << "\"";
  }
  const test_gl::Image frame = guitest::NextFrame(view, Manager());
  test_gl::SaveForViewing(frame, std::string("editor-") + GetParam().name);
}

TEST_P(DefaultSkinGui, TheMasterKnobTurnsWhenTheDefaultMidiMappingMovesIt) {
  OdrkCrossDelayView& view = OpenView();
  OD::QwilKnob* master = nullptr;
  for (OD::UIElement* element : Manager().Elements()) {
    auto* knob = dynamic_cast<OD::QwilKnob*>(element);
    if (knob != nullptr && knob->Parameter().ParameterID() == kMasterFeedback) master = knob;
  }
  ASSERT_NE(nullptr, master);
  HostSets(kMasterFeedback, 50.0f);
  ASSERT_TRUE(IdleUntil(view, [&] { return master->Value() == 0.5f; }));
  OD::Bounds box;
  master->GetWorldBounds(box);
  const test_gl::Image before = guitest::NextFrame(view, Manager());
  // Controller 13 on channel 1 is "Master feedback" in the default script.
  SendMidi(effect->getAeffect(), {{0xB0, 13, 127}});
  ASSERT_TRUE(IdleUntil(view, [&] { return master->Value() == 1.0f; }));
  const test_gl::Image after = guitest::NextFrame(view, Manager());
  int changed = 0;
  for (int y = static_cast<int>(box.min.y); y < static_cast<int>(box.max.y); ++y) {
    for (int x = static_cast<int>(box.min.x); x < static_cast<int>(box.max.x); ++x) {
      changed += std::memcmp(before.At(x, y), after.At(x, y), 3) != 0;
    }
  }
  EXPECT_GT(changed, 20) << "the cap turned in the frame";
}

// ---- Frames that redraw only what moves ---------------------------------------------

// Enough for frames to settle, also under the sanitizers.
constexpr std::chrono::seconds kSettle{20};

// The first frame copied that redrew only what moves (live) or was drawn
// whole (a nudge asks for one), of the frames begun after this call (the
// first copy may come from a frame begun before).
test_gl::Image FrameOfKind(AEffEditor& editor, OD::Manager& manager, bool live) {
  test_gl::Image image{manager.Width(), manager.Height(), {}};
  manager.RequestFrameCopy();
  EXPECT_TRUE(IdleUntil(editor, [&] { return manager.TakeFrameCopy(image.rgba); }));
  bool wasLive = !live;
  IdleUntil(editor, [&] {
    if (!live) manager.NudgeGUI();
    manager.RequestFrameCopy();
    image.rgba.clear();
    IdleUntil(editor, [&] { return manager.TakeFrameCopy(image.rgba, &wasLive); });
    return !image.rgba.empty() && wasLive == live;
  }, kSettle);
  EXPECT_EQ(live, wasLive) << "no frame of the kind came";
  if (image.rgba.empty()) image.rgba.assign(static_cast<size_t>(image.width) * image.height * 4, 0);
  return image;
}

// "" when the pictures are the same, else how many pixels differ and the first.
std::string Difference(const test_gl::Image& a, const test_gl::Image& b) {
  int count = 0, firstX = -1, firstY = -1;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (std::memcmp(a.At(x, y), b.At(x, y), 3) == 0) continue;
      if (count++ == 0) firstX = x, firstY = y;
    }
  }
  if (count == 0) return "";
  return std::to_string(count) + " pixels differ, the first at (" + std::to_string(firstX) + ", " +
         std::to_string(firstY) + ")";
}

// At rest the editor draws nothing; a frame it draws then (the engine moved,
// a copy was asked for) redraws only its live parts (waveform, meters,
// indicators, value display) over the label layer; whatever moved since,
// controls, hover or the engine, a frame drawn that way looks exactly like
// one drawn whole.
TEST_P(DefaultSkinGui, FramesAtRestRedrawOnlyWhatMovesAndLookTheSame) {
  OdrkCrossDelayView& view = OpenView();
  ASSERT_TRUE(IdleUntil(view, [&] { return Manager().RenderThreadAtRest(); }, kSettle))
      << "the editor at rest keeps drawing";
  EXPECT_TRUE(Manager().LiveFramesPossible());

  struct Step {
    const char* what;
    std::function<void()> change;
    // When the editor has heard of the change (the pointer's events come
    // through the X server).
    std::function<bool()> heard = [] { return true; };
    // Whether all that changed is a picture a batched renderer draws in a
    // box clear of anything else, so that only that box is redrawn.
    bool alone = false;
  };
  const OD::QwilKnob* master = nullptr;
  for (const OD::UIElement* element : Manager().Elements()) {
    auto* knob = dynamic_cast<const OD::QwilKnob*>(element);
    if (knob != nullptr && knob->Parameter().ParameterID() == kMasterFeedback) master = knob;
  }
  ASSERT_NE(nullptr, master);
  const OD::TexturedButton* button = nullptr;
  for (const OD::UIElement* element : Manager().Elements()) {
    if (button == nullptr) button = dynamic_cast<const OD::TexturedButton*>(element);
  }
  ASSERT_NE(nullptr, button);
  const int flipped = button->Parameter().ParameterID();
  float flippedTo = 0.0f;
  // The knobs whose parameters nothing else shows (a text field, the delay
  // slider): their changes turn caps and nothing more.
  std::set<int> knobs, elsewhere = {kDelayTime, kDelaySliderMin, kDelaySliderMax};
  for (const OD::UIElement* element : Manager().Elements()) {
    if (auto* knob = dynamic_cast<const OD::QwilKnob*>(element)) {
      knobs.insert(knob->Parameter().ParameterID());
    } else if (auto* control = dynamic_cast<const OD::Control*>(element)) {
      elsewhere.insert(control->Parameter().ParameterID());
    }
  }
  for (int id : elsewhere) knobs.erase(id);
  ASSERT_GT(knobs.size(), 20u);
  std::vector<int> shown;
  for (const OD::UIElement* element : Manager().Elements()) {
    auto* control = dynamic_cast<const OD::Control*>(element);
    if (control == nullptr) continue;
    const std::string name = control->Parameter().GetName();
    // Not those that open sockets or reallocate the tape.
    if (name.find("OSC") == std::string::npos && name != "Max Delay Time") {
      shown.push_back(control->Parameter().ParameterID());
    }
  }
  ASSERT_GT(shown.size(), 40u);
  auto setAll = [&](float normalised) {
    for (int id : shown) effect->setParameter(id, normalised);
  };
  const Step steps[] = {
      {"every control near its top", [&] { setAll(0.8f); },
       [&] { return std::fabs(master->Value() - 0.8f) < 1e-6f; }},
      {"every control near its bottom", [&] { setAll(0.1f); },
       [&] { return std::fabs(master->Value() - 0.1f) < 1e-6f; }},
      {"the pointer over the master knob",
       [&] {
         OD::Bounds box;
         master->GetWorldBounds(box);
         PointAt(0.5f * (box.min.x + box.max.x), 0.5f * (box.min.y + box.max.y), kH);
       },
       [&] { return Manager().MouseOverParam() == kMasterFeedback; }},
      {"the pointer away again", [&] { PointAt(5, 5, kH); },
       [&] { return Manager().MouseOverParam() != kMasterFeedback; }},
      {"the host automating the master knob", [&] { effect->setParameter(kMasterFeedback, 0.45f); },
       [&] { return std::fabs(master->Value() - 0.45f) < 1e-6f; }, true},
      {"the host automating every knob",
       [&] {
         for (int id : knobs) effect->setParameter(id, 0.3f);
       },
       [&] { return std::fabs(master->Value() - 0.3f) < 1e-6f; }, true},
      {"the host flipping a button",
       [&] {
         flippedTo = button->Value() == 0.0f ? 1.0f : 0.0f;
         effect->setParameter(flipped, flippedTo);
       },
       [&] { return button->Value() == flippedTo; }},
      {"a recorded tone", [&] {
         effect->setSampleRate(48000.0f);
         effect->setBlockSize(512);
         effect->resume();
         // Every channel of the build (six in the FX-loop one) carries it.
         const int channels = effect->getAeffect()->numInputs;
         std::vector<std::vector<float>> buffers(2 * channels, std::vector<float>(512));
         std::vector<float*> in, out;
         for (int c = 0; c < channels; ++c) {
           in.push_back(buffers[c].data());
           out.push_back(buffers[channels + c].data());
         }
         for (int block = 0, phase = 0; block < 200; ++block) {
           for (int i = 0; i < 512; ++i, ++phase) {
             for (float* channel : in) channel[i] = 0.7f * std::sin(0.03f * phase);
           }
           effect->processReplacing(in.data(), out.data(), 512);
         }
       }},
  };
  test_gl::Image previous = FrameOfKind(view, Manager(), true);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Nothing left over from the last step that would make the next frame
    // whole.
    if (step.alone) FrameOfKind(view, Manager(), true);
    const uint64_t aloneBefore = Manager().AloneRedrawsDrawn();
    step.change();
    ASSERT_TRUE(IdleUntil(view, step.heard, kSettle));
    // Whole frames until everything settles, then live ones again.
    const test_gl::Image live = FrameOfKind(view, Manager(), true);
    if (step.alone) {
      // Counted once the frame is shown, a moment after its copy was made.
      EXPECT_TRUE(IdleUntil(
          view, [&] { return Manager().AloneRedrawsDrawn() > aloneBefore; }, kSettle))
          << "drawn whole, not alone";
    }
    const test_gl::Image whole = FrameOfKind(view, Manager(), false);
    EXPECT_EQ("", Difference(live, whole));
    EXPECT_NE("", Difference(previous, whole)) << "the step changed nothing on screen";
    if (!Difference(live, whole).empty()) {
      test_gl::SaveForViewing(live, "live-frame");
      test_gl::SaveForViewing(whole, "whole-frame");
    }
    previous = whole;
  }
}

// With the transport stopped and silence in (the host still processing),
// the editor settles and then draws nothing: no meter, head, text or lamp
// moves. Whatever moves wakes it, and once that has settled too (a meter
// fallen back to nothing, the pointer gone) it rests again.
TEST_P(DefaultSkinGui, AtRestDrawsNothingUntilSomethingMovesAndRestsAgainAfter) {
  OdrkCrossDelayView& view = OpenView();
  effect->setSampleRate(48000.0f);
  effect->setBlockSize(256);
  effect->resume();
  const int channels = effect->getAeffect()->numInputs;
  std::vector<std::vector<float>> buffers(2 * channels, std::vector<float>(256));
  std::vector<float*> in, out;
  for (int c = 0; c < channels; ++c) {
    in.push_back(buffers[c].data());
    out.push_back(buffers[channels + c].data());
  }
  // A block of silence after each idle, as a host with its transport
  // stopped processes; the input meter then shows the level held here
  // (without sound on the tape, which would scroll under the heads).
  float heldLevel = 0.0f;
  auto idleUntil = [&](const std::function<bool()>& done) {
    return IdleUntil(
        view,
        [&] {
          effect->processReplacing(in.data(), out.data(), 256);
          if (heldLevel > 0.0f) effect->Engine().Data().InputRmsLeft.store(heldLevel);
          return done();
        },
        kSettle);
  };
  auto atRest = [&] { return Manager().RenderThreadAtRest(); };
  ASSERT_TRUE(idleUntil(atRest)) << "the editor never settled";
  const uint64_t still = Manager().FramesDrawn();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  idleUntil([&] { return std::chrono::steady_clock::now() > end; });
  EXPECT_EQ(still, Manager().FramesDrawn()) << "frames while nothing moved";
  EXPECT_TRUE(atRest());

  OD::Bounds master;
  for (const OD::UIElement* element : Manager().Elements()) {
    auto* knob = dynamic_cast<const OD::QwilKnob*>(element);
    if (knob != nullptr && knob->Parameter().ParameterID() == kMasterFeedback) {
      knob->GetWorldBounds(master);
    }
  }
  struct Wake {
    const char* what;
    std::function<void()> change;
    std::function<void()> undo = [] {};
  };
  const Wake wakes[] = {
      {"the host sets a parameter", [&] { effect->setParameter(kMasterFeedback, 0.3f); }},
      {"a meter leaves rest, and falls back", [&] { heldLevel = 0.6f; }, [&] { heldLevel = 0.0f; }},
      {"the pointer over a knob",
       [&] {
         PointAt(0.5f * (master.min.x + master.max.x), 0.5f * (master.min.y + master.max.y), kH);
       },
       [&] { PointAt(5, 5, kH); }},
      {"a notice", [&] { effect->PostNotice("Tape not saved"); }},
  };
  for (const Wake& wake : wakes) {
    SCOPED_TRACE(wake.what);
    const uint64_t frames = Manager().FramesDrawn();
    wake.change();
    EXPECT_TRUE(idleUntil([&] { return Manager().FramesDrawn() > frames; })) << "no frame came";
    wake.undo();
    ASSERT_TRUE(idleUntil(atRest)) << "it never settled again";
  }
}

// A skin that draws a still control where a live part is redrawn gets whole
// frames only: redrawing the live part would wipe the control. A knob the
// host automates is redrawn alone unless an element is drawn over its box.
struct OverlapCase {
  const char* name;
  const char* body;
  bool liveFrames;
  bool knobAlone = false;
};

class LiveFrameSkins : public PluginEditorGui, public ::testing::WithParamInterface<OverlapCase> {};

TEST_P(LiveFrameSkins, AreDrawnOnlyWhereNothingStillIsInTheWay) {
  OdrkCrossDelayView& view = OpenView(Skin(GetParam().body).c_str());
  EXPECT_EQ(std::string::npos, output.find("@@@")) << output;
  // Decided at the first whole frame.
  ASSERT_TRUE(IdleUntil(view, [&] { return Manager().FramesDrawn() > 2; }, kSettle));
  EXPECT_EQ(GetParam().liveFrames, Manager().LiveFramesPossible());

  const OD::QwilKnob* knob = nullptr;
  for (const OD::UIElement* element : Manager().Elements()) {
    if (knob == nullptr) knob = dynamic_cast<const OD::QwilKnob*>(element);
  }
  if (knob == nullptr || !GetParam().liveFrames) return;
  // The pointer far from the knob, so that the banner does not show it, and
  // the editor at rest again after its events: nothing left to draw whole.
  PointAt(kW - 5, kH - 5, kH);
  ASSERT_TRUE(IdleUntil(view, [&] { return Manager().MouseOverParam() == -1; }, kSettle));
  ASSERT_TRUE(IdleUntil(view, [&] { return Manager().RenderThreadAtRest(); }, kSettle));
  const uint64_t alone = Manager().AloneRedrawsDrawn();
  const uint64_t frames = Manager().FramesDrawn();
  effect->setParameter(kMasterFeedback, 0.6f);
  ASSERT_TRUE(IdleUntil(view, [&] { return std::fabs(knob->Value() - 0.6f) < 1e-6f; }, kSettle));
  // Drawn, and at rest again.
  ASSERT_TRUE(IdleUntil(
      view, [&] { return Manager().FramesDrawn() > frames && Manager().RenderThreadAtRest(); },
      kSettle));
  EXPECT_EQ(GetParam().knobAlone, Manager().AloneRedrawsDrawn() > alone);
}

INSTANTIATE_TEST_SUITE_P(
    Editor, LiveFrameSkins,
    ::testing::Values(
        OverlapCase{"KnobBesideTheMeters",
                    "  local m = levelMeters(texture('meters.png'), 0, 0, 10, 110)\n"
                    "  m:add('InputRmsLeft', 20, 20)\n"
                    "  add(knob('Master feedback', '', 100, 40, 44))",
                    true, true},
        OverlapCase{"KnobOverTheMeters",
                    "  local m = levelMeters(texture('meters.png'), 0, 0, 10, 110)\n"
                    "  m:add('InputRmsLeft', 20, 20)\n"
                    "  add(knob('Master feedback', '', 10, 40, 44))",
                    false},
        OverlapCase{"FieldUnderTheWaveform",
                    "  add(waveformDisplay(0, 100, 300, 100))\n"
                    "  add(textField('Delay Time', 'Delay', 250, 90, 60, 16))",
                    false},
        OverlapCase{"GroupAroundTheWaveform",
                    "  local g = group('Tape')\n"
                    "  g:add(waveformDisplay(20, 100, 300, 100))",
                    true},
        OverlapCase{"NothingLive", "  add(knob('Master feedback', '', 100, 40, 44))", true, true},
        OverlapCase{"KnobUnderAField",
                    "  add(knob('Master feedback', '', 100, 40, 44))\n"
                    "  add(textField('Delay Time', 'Delay', 110, 60, 60, 16))",
                    true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A drop-down list held open (the button still down) over a level meter and
// over a knob the host automates: what moves beneath it never breaks through
// the list. Its closed control is clear of both, so live frames are possible
// and the meters and the knob may be redrawn alone while the list is open; a
// second meter beside the list shows that the meters do move. The list's
// face is blended at 0.95 (the skin's look for an open list), so at most a
// twentieth of what changes beneath shows: no channel of a pixel of the list
// may move by more than that (13 of 255), where a meter or a knob drawn over
// the list would change it by a hundred or more.
TEST_F(PluginEditorGui, AnOpenListStaysUntouchedWhileMetersAndAnAutomatedKnobMoveBeneath) {
  OdrkCrossDelayView& view =
      OpenView(Skin("  local left = levelMeters(texture('meters.png'), 0, 0, 10, 110)\n"
                    "  left:add('InputRmsLeft', 20, 20)\n"
                    "  local right = levelMeters(texture('meters.png'), 0, 0, 10, 110)\n"
                    "  right:add('InputRmsRight', 300, 20)\n"
                    "  add(knob('Master feedback', '', 100, 40, 44))\n"
                    "  add(dropDown('Beat Divisor', 10, 135, 150, 20))")
                   .c_str());
  EXPECT_EQ(std::string::npos, output.find("@@@")) << output;
  ASSERT_TRUE(IdleUntil(
      view, [&] { return Manager().FramesDrawn() > 2; }, kSettle));
  ASSERT_TRUE(Manager().LiveFramesPossible()) << "nothing would be redrawn alone";
  const OD::QwilKnob* knob = nullptr;
  const OD::DropDown* list = nullptr;
  for (const OD::UIElement* element : Manager().Elements()) {
    if (knob == nullptr) knob = dynamic_cast<const OD::QwilKnob*>(element);
    if (list == nullptr) list = dynamic_cast<const OD::DropDown*>(element);
  }
  ASSERT_NE(nullptr, knob);
  ASSERT_NE(nullptr, list);
  // The meters read what the audio thread publishes.
  DataToGui& data = effect->Engine().Data();
  data.InputRmsLeft.store(0.1f);
  data.InputRmsRight.store(0.1f);

  // "1/1": the list hangs from the control, five rows below it, over the
  // meter (all but its foot) and the knob.
  HostSets(kBeatDivisor, 0.0f);
  IdleAWhile(view);
  PointAt(85, 145, 300);
  driver->Button(1, true);
  ASSERT_TRUE(IdleUntil(
      view, [&] { return list->OpenIndex() == 0; }, kSettle));
  ASSERT_FLOAT_EQ(35.0f, list->ListBottom());
  // Held on, the pointer away from the list and every control, so that no
  // hover or tooltip keeps the editor drawing whole frames: from here on
  // only what moves would be redrawn, were the list not open.
  // What a change made after `from` frames has drawn, once nothing moves
  // any more (a tooltip has faded).
  auto drawnAndAtRest = [&](uint64_t from) {
    ASSERT_TRUE(IdleUntil(
        view, [&] { return Manager().FramesDrawn() > from && Manager().RenderThreadAtRest(); },
        kSettle));
  };
  uint64_t from = Manager().FramesDrawn();
  PointAt(500, 250, 300);
  ASSERT_TRUE(IdleUntil(
      view, [&] { return Manager().MouseOverParam() == -1; }, kSettle));
  drawnAndAtRest(from);
  const int left = static_cast<int>(list->ListLeft()),
            bottom = static_cast<int>(list->ListBottom());
  const int right = left + static_cast<int>(list->ListWidth());
  const int top = bottom + static_cast<int>(list->ListHeight());
  auto otherMeter = [](const test_gl::Image& image) {
    std::vector<uint8_t> pixels;
    for (int y = 20; y < 130; ++y) pixels.insert(pixels.end(), image.At(300, y), image.At(310, y));
    return pixels;
  };

  constexpr int kShowThrough = 13;  // a twentieth of 255, rounded up
  const test_gl::Image first = guitest::NextFrame(view, Manager(), kSettle);
  // The list is there: its grey face over the black view, clear of the
  // meter and the knob.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(first.At(60, 120)[c], 0.95 * 0.6 * 255, 3) << c;
  std::vector<uint8_t> beside = otherMeter(first);
  struct Step {
    float meter, knob;  // meter level 0..1, knob normalised
  };
  for (const Step step :
       {Step{0.9f, 0.2f}, Step{0.35f, 0.75f}, Step{1.0f, 0.5f}, Step{0.0f, 0.95f}}) {
    SCOPED_TRACE(testing::Message() << "meters at " << step.meter << ", knob at " << step.knob);
    from = Manager().FramesDrawn();
    data.InputRmsLeft.store(step.meter);
    data.InputRmsRight.store(step.meter);
    effect->setParameter(kMasterFeedback, step.knob);
    ASSERT_TRUE(IdleUntil(
        view, [&] { return std::fabs(knob->Value() - step.knob) < 1e-6f; }, kSettle));
    // Frames drawn after the change, once the editor is at rest again.
    drawnAndAtRest(from);
    const test_gl::Image frame = guitest::NextFrame(view, Manager(), kSettle);
    ASSERT_EQ(0, list->OpenIndex()) << "the list closed";
    EXPECT_NE(beside, otherMeter(frame)) << "the meters did not move";
    beside = otherMeter(frame);
    int largest = 0, worstX = -1, worstY = -1;
    for (int y = bottom; y < top; ++y) {
      for (int x = left; x < right; ++x) {
        for (int c = 0; c < 3; ++c) {
          const int moved = std::abs(frame.At(x, y)[c] - first.At(x, y)[c]);
          if (moved > largest) largest = moved, worstX = x, worstY = y;
        }
      }
    }
    EXPECT_LE(largest, kShowThrough) << "the open list changed at (" << worstX << ", " << worstY
                                     << ") from the view's bottom left";
    if (largest > kShowThrough) {
      test_gl::SaveForViewing(first, "open-list-before");
      test_gl::SaveForViewing(frame, "open-list-after");
    }
  }
  // Released away from the list: it closes and the value stays.
  driver->Button(1, false);
  ASSERT_TRUE(IdleUntil(
      view, [&] { return !Manager().IsClickActive(); }, kSettle));
  EXPECT_EQ(-1, list->OpenIndex());
  EXPECT_EQ(0.0f, effect->GetParameterValue(kBeatDivisor));
}

INSTANTIATE_TEST_SUITE_P(Editor, DefaultSkinGui,
                         ::testing::Values(BuildCase{"Veltrane", false}, BuildCase{"FxLoop", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The skin functions -----------------------------------------------------------

TEST_F(PluginEditorGui, TheDelaySliderAndTheWaveformAreOnePerOpen) {
  OdrkCrossDelayView& view = OpenView(Skin(
      "  first = delaySlider(10, 10, 300, 28, 'h', 0, 0, 14, 28)\n"
      "  add(first)\n"
      "  ok, err = pcall(delaySlider, 10, 50, 300, 28, 'h', 0, 0, 14, 28)\n"
      "  wf = waveformDisplay(10, 100, 512, 128)\n"
      "  wfOk, wfErr = pcall(waveformDisplay, 10, 100, 512, 128)\n"
      "  add(wf)\n"
      "  moving = wf:isMoving(); wf:setMoving(false); movingAfter = wf:isMoving()\n").c_str());
  EXPECT_EQ("false", Global("ok"));
  EXPECT_NE(std::string::npos, Global("err").find("delay slider has already been created"));
  EXPECT_NE(std::string::npos, Global("wfErr").find("waveform display has already been created"));
  EXPECT_EQ("true", Global("moving"));
  EXPECT_EQ("false", Global("movingAfter"));
  EXPECT_NE(nullptr, view.Waveform());
  Reopen();
  EXPECT_EQ("false", Global("ok"));  // the first call succeeded again
  EXPECT_NE(nullptr, view.DelaySlider());
}

struct ErrorCase {
  const char* name;
  const char* call;
  const char* expected;
};

class PluginEditorErrors : public PluginEditorGui, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(PluginEditorErrors, NameWhatIsWrong) {
  OpenView(Skin(std::string("  ok, err = pcall(function() ") + GetParam().call + " end)").c_str());
  EXPECT_EQ("false", Global("ok"));
  EXPECT_NE(std::string::npos, Global("err").find(GetParam().expected)) << Global("err");
}

INSTANTIATE_TEST_SUITE_P(
    Editor, PluginEditorErrors,
    ::testing::Values(
        ErrorCase{"IndicatorPastTheFlags", "indicator(8, 0, 0, 12, 12, 0, 448)",
                  "indicator id out of range: 8"},
        ErrorCase{"UnknownIndicator", "indicator('Punch', 0, 0, 12, 12, 0, 448)",
                  "unknown indicator: Punch"},
        ErrorCase{"UnknownMeter", "levelMeters(texture('meters.png'), 0, 0, 10, 160):add('Input', 0, 0)",
                  "unknown level meter: Input"},
        ErrorCase{"UnknownDisplayText", "valueDisplay():setPosition('Bpm', 0, 0, 10, 10)",
                  "unknown value display: Bpm"},
        ErrorCase{"SliderOrientation", "delaySlider(0, 0, 10, 10, 'diagonal', 0, 0, 1, 1)",
                  "unknown slider orientation: diagonal"},
        ErrorCase{"NoKnobRenderer", "theKnobRenderer = nil; knob('Pitch', '', 0, 0, 10)",
                  "ODgui.KnobRenderer expected, got nil"},
        ErrorCase{"WrongRenderer", "theButtonRenderer = theSliderRenderer; paramButton('Stop', 0, 0, 72, 20, 0, 0)",
                  "ODgui.ButtonRenderer expected"},
        ErrorCase{"UnknownParameter", "paramButton('Stopp', 0, 0, 72, 20, 0, 0)",
                  "parameter not found: 'Stopp'"},
        ErrorCase{"NotATexture", "levelMeters(5, 0, 0, 10, 160)", "ODgui.Texture expected"}),
    [](const auto& info) { return std::string(info.param.name); });

// Once createUI has returned, none of the plug-in's own functions that make
// or link an element works any more (the render thread walks the tree).
struct LateCall {
  const char* name;
  const char* call;
};

class PluginEditorLateBuild : public PluginEditorGui, public ::testing::WithParamInterface<LateCall> {};

TEST_P(PluginEditorLateBuild, IsRefusedByNameAndLeavesTheTreeAsItWas) {
  OpenView(Skin("  meters = levelMeters(texture('meters.png'), 0, 0, 10, 160)\n"
                "  meters:add('InputRmsLeft', 0, 0)\n"
                "  pictures = texture('buttons.png')\n")
               .c_str());
  const size_t elements = Manager().Elements().size();
  const size_t textures = Manager().Textures().size();
  lua_State* L = View().LuaState();
  const std::string chunk = std::string("ok, err = pcall(function() ") + GetParam().call + " end)";
  ASSERT_EQ(0, luaL_dostring(L, chunk.c_str())) << lua_tostring(L, -1);
  EXPECT_EQ("false", Global("ok"));
  const std::string name = GetParam().call;
  const std::string function = name.substr(0, name.find('('));
  EXPECT_NE(std::string::npos,
            Global("err").find(function.substr(function.find_last_of(":.") + 1) +
                               "() can only be called while createUI() builds the view"))
      << Global("err");
  EXPECT_EQ(elements, Manager().Elements().size());
  EXPECT_EQ(textures, Manager().Textures().size());
}

INSTANTIATE_TEST_SUITE_P(
    Editor, PluginEditorLateBuild,
    ::testing::Values(LateCall{"ParamButton", "paramButton('Stop', 0, 0, 72, 20, 0, 0)"},
                      LateCall{"TextField", "textField('Pitch', 'P', 0, 0, 40, 16)"},
                      LateCall{"Indicator", "indicator(0, 0, 0, 12, 12, 0, 448)"},
                      LateCall{"DelaySlider", "delaySlider(0, 0, 100, 20, 'h', 0, 0, 14, 28)"},
                      LateCall{"ValueDisplay", "valueDisplay()"},
                      LateCall{"LevelMeters", "levelMeters(pictures, 0, 0, 10, 160)"},
                      LateCall{"AMeter", "meters:add('InputRmsRight', 20, 0)"},
                      LateCall{"BackgroundTexture", "setBackgroundTexture(pictures)"},
                      LateCall{"KnobRenderer", "knobRenderer(pictures, 0, 0, 44)"},
                      LateCall{"ButtonRenderer", "buttonRenderer(pictures)"},
                      LateCall{"SliderRenderer", "sliderRenderer(pictures)"},
                      LateCall{"WaveformDisplay", "waveformDisplay(0, 0, 100, 50)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluginEditorGui, ParameterButtonsToggleWithSevenArgumentsAndHoldWithEight) {
  OpenView(Skin("  add(paramButton('Freeze Loop', 10, 10, 72, 20, 0, 0))\n"
                "  add(paramButton('Tap Tempo', 100, 10, 72, 20, 0, 0, 'hold'))\n")
               .c_str());
  const auto& children = Manager().Root()->Children();
  ASSERT_EQ(2u, children.size());
  EXPECT_EQ(nullptr, dynamic_cast<OD::TexturedHoldButton*>(children[0]));
  EXPECT_NE(nullptr, dynamic_cast<OD::TexturedButton*>(children[0]));
  EXPECT_NE(nullptr, dynamic_cast<OD::TexturedHoldButton*>(children[1]));
}

// Every script API takes a parameter the same way: a number, or a string Lua
// reads as a number, is the id; any other string is a name. The MIDI scripts'
// getParameterID, the skin's getParameterID, getParameter and
// setOthersParameter, and the plug-in's own textField and paramButton agree
// on each argument.
TEST_F(PluginEditorGui, EveryScriptApiReadsAParameterArgumentAlike) {
  struct ArgumentCase {
    const char* lua;  // the argument as Lua source
    int id;
  };
  const ArgumentCase cases[] = {
      {"'12'", kMasterFeedback}, {"'12.0'", kMasterFeedback}, {"' 12'", kMasterFeedback},
      {"'Master feedback'", kMasterFeedback}, {"12", kMasterFeedback}, {"'Stop'", kStop},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.lua);
    const std::string arg = c.lua;
    {
      auto* scripts = effect->ScriptHost();
      std::lock_guard guard(scripts->ScriptLock());
      lua_State* L = scripts->State();
      ASSERT_EQ(0, luaL_dostring(L, ("return getParameterID(" + arg + ")").c_str()))
          << lua_tostring(L, -1);
      EXPECT_EQ(c.id, lua_tointeger(L, -1)) << "MIDI scripts";
      lua_pop(L, 1);
    }
    OdrkCrossDelayView& view = OpenView(Skin(
        "  skinId = getParameterID(" + arg + ")\n"
        "  skinValue = getParameter(" + arg + ")\n"
        "  othersValue = getOthersParameter(99, " + arg + ")\n"
        "  add(textField(" + arg + ", 'F', 10, 10, 60, 16))\n"
        "  add(paramButton(" + arg + ", 100, 10, 72, 20, 0, 0))\n").c_str());
    EXPECT_EQ(std::to_string(c.id), Global("skinId")) << output;
    EXPECT_EQ(effect->GetParameterValue(c.id), std::stof(Global("skinValue")));
    EXPECT_EQ("0", Global("othersValue")) << "no instance has OSC index 99";
    const auto& children = Manager().Root()->Children();
    ASSERT_EQ(2u, children.size()) << output;
    for (const OD::UIElement* child : children) {
      const auto* control = dynamic_cast<const OD::Control*>(child);
      ASSERT_NE(nullptr, control);
      EXPECT_EQ(c.id, control->Parameter().ParameterID());
    }
    // The next case's skin runs in a view of its own.
    effect->dispatcher(effEditClose, 0, 0, nullptr, 0.0f);
    effect->setEditor(nullptr);
    delete &view;
  }
}

TEST_F(PluginEditorGui, ASkinWithoutAWaveformLeavesTheEnginesOff) {
  OpenView(Skin("  add(paramButton('Stop', 10, 10, 72, 20, 0, 0))").c_str());
  EXPECT_FALSE(WaveformEnabled());
}

struct SliderCase {
  const char* name;
  float low, high, delay;
  float position;
};

class DelaySliderGui : public PluginEditorGui, public ::testing::WithParamInterface<SliderCase> {};

TEST_P(DelaySliderGui, ShowsDelayTimeBetweenItsLimits) {
  OdrkCrossDelayView& view =
      OpenView(Skin("  add(delaySlider(10, 10, 500, 28, 'h', 0, 0, 14, 28))").c_str());
  HostSets(kDelaySliderMin, GetParam().low);
  HostSets(kDelaySliderMax, GetParam().high);
  HostSets(kDelayTime, GetParam().delay);
  ASSERT_TRUE(IdleUntil(view, [&] { return view.DelaySlider()->Position() == GetParam().position; }))
      << view.DelaySlider()->Position();
}

INSTANTIATE_TEST_SUITE_P(Editor, DelaySliderGui,
                         ::testing::Values(SliderCase{"AQuarter", 0, 10, 2.5f, 0.25f},
                                           SliderCase{"PastTheTop", 0, 10, 20, 1.0f},
                                           SliderCase{"BelowTheBottom", 2, 4, 1, 0.0f},
                                           SliderCase{"NoRange", 3, 3, 3, 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluginEditorGui, DraggingTheDelaySliderSetsDelayTimeAsTheUsersEdit) {
  OdrkCrossDelayView& view = OpenView(
      Skin("  add(delaySlider(50, 10, 500, 28, 'h', 0, 0, 14, 28))").c_str());
  HostSets(kDelaySliderMin, 2.0f);
  HostSets(kDelaySliderMax, 4.0f);
  host.editLog.clear();
  // The middle of the track: x 50 + 250.
  PointAt(300, 24, 300);
  driver->Button(1, true);
  ASSERT_TRUE(IdleUntil(view, [&] { return Manager().IsClickActive(); }));
  EXPECT_EQ(kDelayTime, Manager().EditingParam());  // the banner shows "Delay Time"
  driver->Button(1, false);
  ASSERT_TRUE(IdleUntil(view, [&] { return !Manager().IsClickActive(); }));
  EXPECT_NEAR(3.0f, effect->GetParameterValue(kDelayTime), 0.01f);
  ASSERT_GE(host.editLog.size(), 3u);
  EXPECT_EQ("begin 1", host.editLog.front());
  EXPECT_EQ("end 1", host.editLog.back());
}

// ---- The waveform ---------------------------------------------------------------

TEST(WaveformDisplay, TheMovingViewKeepsTheWriteHeadInTheMiddle) {
  // Write position 0.75: record 384 is the write head's, drawn at x = 256.
  EXPECT_EQ(128, OD::WaveformDisplay::FirstRecord(0.75f));
  EXPECT_EQ(256.0f, 384.0f - OD::WaveformDisplay::FirstRecord(0.75f));
  struct Head {
    float p, write;
    bool moving;
    float x;
  };
  const Head heads[] = {{0.5f, 0.75f, true, 128.0f}, {0.75f, 0.75f, true, 256.0f},
                        {0.0f, 0.75f, true, 384.0f}, {0.9f, 0.1f, true, 153.6f},
                        {0.5f, 0.75f, false, 256.0f}, {0.25f, 0.9f, false, 128.0f}};
  for (const Head& h : heads) {
    EXPECT_NEAR(h.x, OD::WaveformDisplay::HeadX(h.p, h.write, h.moving), 1e-3f)
        << h.p << " with the write head at " << h.write << (h.moving ? " moving" : " fixed");
  }
}

TEST_F(PluginEditorGui, RecordingMovesTheWaveformAndTheHeadsInTheFrame) {
  OdrkCrossDelayView& view = OpenView(Skin(
      "  wf = waveformDisplay(0, 0, 512, 256); wf:setMoving(false); add(wf)").c_str());
  // Five seconds of a tone recorded onto the ten seconds of tape, without
  // feedback (which would build it up past full scale).
  HostSets(kMasterFeedback, 0.0f);
  effect->setSampleRate(48000.0f);
  effect->setBlockSize(512);
  effect->resume();
  std::vector<float> left(512), right(512), outL(512), outR(512);
  float* in[] = {left.data(), right.data()};
  float* out[] = {outL.data(), outR.data()};
  int phase = 0;
  for (int block = 0; block < 469; ++block) {  // five seconds
    for (int i = 0; i < 512; ++i, ++phase) left[i] = right[i] = 0.8f * std::sin(0.05f * phase);
    effect->processReplacing(in, out, 512);
  }
  const DataToGui* data = Manager().GetDataToGui();
  const float write = data->writePosition;
  ASSERT_GT(write, 0.3f);
  ASSERT_LT(write, 0.7f);
  const test_gl::Image frame = guitest::NextFrame(view, Manager());
  test_gl::SaveForViewing(frame, "editor-waveform-recorded");
  // The fixed view: the write head's red line at 256 x write; the recorded
  // stretch (from 0 to it) shows the envelope, the rest of the tape a flat
  // line only.
  const int writeX = static_cast<int>(512.0f * write);
  auto red = [&](int x, int y) {
    const uint8_t* p = frame.At(x, y);
    return p[0] > 120 && p[0] > p[1] + 60 && p[0] > p[2] + 60;
  };
  EXPECT_TRUE(red(writeX, 200) || red(writeX + 1, 200) || red(writeX - 1, 200));
  auto lit = [&](int x, int y) { return frame.At(x, y)[2] > 60; };
  EXPECT_TRUE(lit(writeX / 2, 192 + 24)) << "the recorded envelope, left channel";
  EXPECT_FALSE(lit((writeX + 512) / 2, 192 + 24)) << "nothing recorded there yet";
}

// ---- The whole editor -----------------------------------------------------------------

TEST_F(PluginEditorGui, AKnobDraggedWithTheMouseIsRecordedAndShownInTheBanner) {
  OdrkCrossDelayView& view = OpenView(Skin("  add(knob('Master feedback', 'Master', 100, 100, 44))").c_str());
  HostSets(kMasterFeedback, 30.0f);
  ASSERT_TRUE(IdleUntil(view, [&] { return true; }));
  host.editLog.clear();
  PointAt(122, 122, 300);
  ASSERT_TRUE(IdleUntil(view, [&] { return Manager().MouseOverParam() == kMasterFeedback; }));
  driver->Button(1, true);
  ASSERT_TRUE(IdleUntil(view, [&] { return Manager().IsClickActive(); }));
  PointAt(122, 142, 300);
  ASSERT_TRUE(IdleUntil(view, [&] { return effect->GetParameterValue(kMasterFeedback) > 39.0f; }));
  driver->Button(1, false);
  ASSERT_TRUE(IdleUntil(view, [&] { return !Manager().IsClickActive(); }));
  EXPECT_NEAR(40.0f, effect->GetParameterValue(kMasterFeedback), 0.01f);
  ASSERT_GE(host.editLog.size(), 3u);
  EXPECT_EQ("begin 12", host.editLog.front());
  EXPECT_EQ("end 12", host.editLog.back());
}

// The plug-in's editor takes notices in at its idle; in the default skin's
// banner the tape's notice fits whole, in amber, right of the version text.
TEST_F(PluginEditorGui, TheDefaultSkinsBannerShowsAPostedNoticeWhole) {
  const std::string notice =
      "Tape not saved in the project: 7.5 minutes written, the limit is 5 (Prefs)";
  OdrkCrossDelayView& view = OpenView();
  PointAt(1020, 300, kH);  // right of every group: nothing with a text of its own
  ASSERT_TRUE(IdleUntil(view, [&] { return Manager().MouseOverParam() == -1; }));
  guitest::NextFrame(view, Manager(), std::chrono::seconds(20));
  effect->PostNotice(notice);
  ASSERT_TRUE(IdleUntil(
      view, [&] { return Manager().BannerNoticeSerial() == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(notice, Manager().BannerNoticeText());
  const test_gl::Image frame = guitest::NextFrame(view, Manager(), std::chrono::seconds(20));
  test_gl::SaveForViewing(frame, "editor-notice");
  int amber = 0;
  for (int y = 480; y < kH; ++y) {
    for (int x = 200; x < kW; ++x) {
      const uint8_t* p = frame.At(x, y);
      amber += p[0] > 180 && p[1] > 100 && p[2] < 120 && p[0] - p[2] > 100 ? 1 : 0;
    }
  }
  EXPECT_GT(amber, 200);
}

TEST_F(PluginEditorGui, ThePrefsButtonOpensAPreferencesWindowEachTime) {
  OdrkCrossDelayView& view = OpenView(Skin(
      "  add(button('Prefs', 'Prefs', 500, 10, 72, 20, 240, 144))").c_str());
  // Clear of where the windows appear (the top-left corner of the screen).
  for (size_t windows = 1; windows <= 2; ++windows) {
    PointAt(530, 20, 300);
    driver->Button(1, true);
    driver->Button(1, false);
    ASSERT_TRUE(IdleUntil(view, [&] { return view.Dialogs().size() == windows; }));
  }
  EXPECT_TRUE(view.Dialogs()[0]->IsOpen());
  effect->dispatcher(effEditClose, 0, 0, nullptr, 0.0f);
  EXPECT_TRUE(view.Dialogs().empty());
}

class PluginEditorThreaded : public PluginEditorGui {};

// The host's audio thread runs blocks and automates while its user-interface
// thread opens and closes the editor with the default skin.
TEST_F(PluginEditorThreaded, OpensAndClosesFiftyTimesWhileAudioRuns) {
  OdrkCrossDelayView& view = OpenView(Skin(
      "  add(knob('Master feedback', 'Master', 100, 100, 44))\n"
      "  add(waveformDisplay(0, 150, 512, 128))\n"
      "  add(indicator('PendingPunch', 200, 10, 12, 12, 0, 448))\n"
      "  add(delaySlider(50, 10, 500, 28, 'h', 0, 0, 14, 28))\n"
      "  valueDisplay():setPosition('Tempo', 300, 100, 80, 14)\n"
      "  levelMeters(texture('meters.png'), 0, 0, 10, 160):add('InputRmsLeft', 580, 10)\n").c_str());
  effect->setSampleRate(48000.0f);
  effect->setBlockSize(256);
  effect->resume();
  std::atomic<bool> done{false};
  std::thread audio([&] {
    std::vector<float> a(256, 0.1f), b(256, 0.1f), c(256), d(256);
    float* in[] = {a.data(), b.data()};
    float* out[] = {c.data(), d.data()};
    float value = 0.0f;
    while (!done.load()) {
      effect->processReplacing(in, out, 256);
      effect->setParameter(kMasterFeedback, value);
      value = value < 1.0f ? value + 0.0625f : 0.0f;
    }
  });
  for (int i = 0; i < 50; ++i) {
    Reopen();
    ASSERT_NE(nullptr, view.GetManager());
    IdleAWhile(view);
  }
  done.store(true);
  audio.join();
  EXPECT_EQ(std::string::npos, output.find("@@@"));
}

}  // namespace
