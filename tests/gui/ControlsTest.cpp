// The controls under a real X server: presses, drags, modifier keys and
// typing made with XTest reach knobs, sliders, buttons, drop-downs and text
// fields through the view's pump, and the parameters and the host's edit
// records show what a user would see.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/DataToGui.h"
#include "gui/Controls.h"
#include "tests/gui/GlTestContext.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

using guitest::EditorFixture;
using guitest::IdleAWhile;
using guitest::IdleUntil;

constexpr int kW = 300, kH = 300;

// Parameters the tests bind to, by what their rows hold.
constexpr int kPercent = kMasterFeedback;  // Percent 0..100, default 90
constexpr int kOnOff = kFreezeLoop;        // Boolean 0..1, default 0
constexpr int kSemitones = kPitch;         // -12..12

class ControlsGui : public EditorFixture {
 protected:
  void SetUp() override {
    renderThread = false;  // the mouse and the keys need no drawing
    EditorFixture::SetUp();
  }

  // Opens the view with the controls build makes, with their values taken
  // from the parameters as the first program update does.
  void OpenControls(const std::function<void(OD::Manager&)>& build) {
    Open(kW, kH, build);
    Manager().Listener().UpdateAll();
  }
  OD::Manager& Manager() { return *Editor().Manager(); }

  // Holds the named modifier keys (X key names) for the next press.
  void HoldKeys(const std::vector<const char*>& keys) {
    held = keys;
    for (const char* key : keys) driver->Key(key, true);
  }
  void ReleaseKeys() {
    for (const char* key : held) driver->Key(key, false);
    held.clear();
  }
  void Press(float x, float y) {
    PointAt(x, y, kH);
    driver->Button(1, true);
    ASSERT_TRUE(IdleUntil(Editor(), [&] { return Manager().IsClickActive(); }));
  }
  // Moves with the button held and waits until done() says the drag arrived.
  void DragTo(float x, float y, const std::function<bool()>& done) {
    PointAt(x, y, kH);
    ASSERT_TRUE(IdleUntil(Editor(), done)) << "drag to " << x << ", " << y;
  }
  void Release() {
    driver->Button(1, false);
    ASSERT_TRUE(IdleUntil(Editor(), [&] { return !Manager().IsClickActive(); }));
    ReleaseKeys();
  }
  void Click(float x, float y) {
    Press(x, y);
    Release();
  }
  float Param(int id) { return effect->GetParameterValue(id); }
  // Sets a parameter as the host would, and lets the editor hear of it.
  void HostSets(int id, float real) {
    effect->setParameter(id, NormalisedFromReal(id, real));
    Editor().idle();
  }

  std::vector<const char*> held;
};

// ---- Knob -----------------------------------------------------------------

struct KnobDragCase {
  const char* name;
  const char* modifier;  // X key name, or null
  float pixelsUp;
  float expected;  // normalised
};

class KnobDragGui : public ControlsGui, public ::testing::WithParamInterface<KnobDragCase> {};

TEST_P(KnobDragGui, ADragUpFromPointThreeMovesByItsSensitivity) {
  OD::Knob* knob = nullptr;
  OpenControls([&](OD::Manager& m) {
    knob = new OD::Knob(&m, kPercent, 50, 50, 40);
    m.Root()->AddChild(knob);
  });
  HostSets(kPercent, 30.0f);
  ASSERT_FLOAT_EQ(0.3f, knob->Value());
  if (GetParam().modifier != nullptr) HoldKeys({GetParam().modifier});
  Press(70, 70);
  DragTo(70, 70 + GetParam().pixelsUp,
         [&] { return std::fabs(knob->Value() - GetParam().expected) < 1e-4f; });
  Release();
  EXPECT_NEAR(GetParam().expected, knob->Value(), 1e-4f);
  EXPECT_NEAR(GetParam().expected * 100.0f, Param(kPercent), 1e-2f);
}

INSTANTIATE_TEST_SUITE_P(
    Sensitivities, KnobDragGui,
    ::testing::Values(KnobDragCase{"CoarseReachesTheTopAndStops", nullptr, 200.0f, 1.0f},
                      KnobDragCase{"ShiftIsTenTimesFiner", "Shift_L", 200.0f, 0.4f},
                      KnobDragCase{"DownwardsDecreases", nullptr, -40.0f, 0.1f}),
    [](const auto& info) { return std::string(info.param.name); });

struct ResetCase {
  const char* name;
  bool slider;  // a slider also holds still while command is held; a knob drags
};

class CommandClickGui : public ControlsGui, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(CommandClickGui, ResetsToTheDefaultAndNothingFollows) {
  OD::Control* control = nullptr;
  OpenControls([&](OD::Manager& m) {
    control = GetParam().slider
                  ? static_cast<OD::Control*>(
                        new OD::Slider(&m, kPercent, 50, 50, 100, 20, OD::Slider::kHorizontal))
                  : new OD::Knob(&m, kPercent, 50, 50, 40);
    m.Root()->AddChild(control);
  });
  HostSets(kPercent, 10.0f);
  HoldKeys({"Control_L"});
  Press(60, 60);  // a slider's value would jump to 0.1 here without command
  EXPECT_FLOAT_EQ(90.0f, Param(kPercent));
  if (GetParam().slider) {
    PointAt(140, 160, kH);  // a drag with command held moves nothing
    IdleAWhile(Editor());
  }
  Release();
  EXPECT_FLOAT_EQ(90.0f, Param(kPercent));
  EXPECT_FLOAT_EQ(0.9f, control->Value());
}

INSTANTIATE_TEST_SUITE_P(Controls, CommandClickGui,
                         ::testing::Values(ResetCase{"Knob", false}, ResetCase{"Slider", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlsGui, AClickFlipsAnOnOffKnobAndTheDragContinuesFromThere) {
  OD::Knob* knob = nullptr;
  OpenControls([&](OD::Manager& m) {
    knob = new OD::Knob(&m, kOnOff, 50, 50, 40);
    m.Root()->AddChild(knob);
  });
  ASSERT_FLOAT_EQ(0.0f, Param(kOnOff));
  Press(70, 70);
  EXPECT_FLOAT_EQ(1.0f, Param(kOnOff));
  EXPECT_FLOAT_EQ(1.0f, knob->Value());
  // 60 pixels down from the flipped 1 is 0.7, still on; from 0 it were off.
  PointAt(70, 10, kH);
  IdleAWhile(Editor());
  EXPECT_FLOAT_EQ(1.0f, Param(kOnOff));
  // 140 pixels down is 0.3: off, and only whole values ever reach it.
  DragTo(70, -70, [&] { return knob->Value() == 0.0f; });
  Release();
  EXPECT_FLOAT_EQ(0.0f, Param(kOnOff));
}

TEST_F(ControlsGui, ADragIsRecordedByTheHostAsBeginAutomateEnd) {
  OpenControls([&](OD::Manager& m) { m.Root()->AddChild(new OD::Knob(&m, kPercent, 50, 50, 40)); });
  HostSets(kPercent, 30.0f);
  host.editLog.clear();
  Press(70, 70);
  DragTo(70, 80, [&] { return Param(kPercent) > 34.0f; });
  DragTo(70, 90, [&] { return Param(kPercent) > 39.0f; });
  Release();
  ASSERT_GE(host.editLog.size(), 4u);
  EXPECT_EQ("begin 12", host.editLog.front());
  EXPECT_EQ("end 12", host.editLog.back());
  for (size_t i = 1; i + 1 < host.editLog.size(); ++i) EXPECT_EQ("automate 12", host.editLog[i]);
  EXPECT_NEAR(0.4f, host.automations.back().value, 1e-4f);
}

TEST_F(ControlsGui, AHiddenControlInAVisibleGroupStillTakesClicks) {
  OD::Knob* knob = nullptr;
  OpenControls([&](OD::Manager& m) {
    knob = new OD::Knob(&m, kOnOff, 50, 50, 40);
    m.Root()->AddChild(knob);
    knob->SetVisible(false);
  });
  Click(70, 70);
  EXPECT_FLOAT_EQ(1.0f, Param(kOnOff));
}

// ---- Sliders ----------------------------------------------------------------

TEST_F(ControlsGui, ASliderJumpsToThePointerAndShiftMovesFinelyFromThere) {
  OD::Slider* slider = nullptr;
  OpenControls([&](OD::Manager& m) {
    auto* group = new OD::Group(&m);
    group->SetOffset({20, 30, 0});
    m.Root()->AddChild(group);
    slider = new OD::Slider(&m, kPercent, 30, 20, 20, 200, OD::Slider::kVertical);
    group->AddChild(slider);
  });
  // World box y 50..250: y 100 is a quarter of the way up.
  Click(60, 100);
  EXPECT_FLOAT_EQ(0.25f, slider->Value());
  EXPECT_NEAR(25.0f, Param(kPercent), 1e-3f);
  HoldKeys({"Shift_L"});
  Press(60, 200);  // no jump with shift
  DragTo(60, 300, [&] { return slider->Value() > 0.25f; });
  Release();
  EXPECT_NEAR(0.25f + 0.0005f * 100.0f, slider->Value(), 1e-4f);
}

struct StepCase {
  const char* name;
  int parameter;
  int steps;  // whole values of the range
};

class OptionDragGui : public ControlsGui, public ::testing::WithParamInterface<StepCase> {};

TEST_P(OptionDragGui, YieldsOnlyWholeStepsOfTheRange) {
  OD::Slider* slider = nullptr;
  OpenControls([&](OD::Manager& m) {
    slider = new OD::Slider(&m, GetParam().parameter, 20, 50, 200, 20, OD::Slider::kHorizontal);
    m.Root()->AddChild(slider);
  });
  HoldKeys({"Alt_L"});
  Press(21, 60);
  std::set<float> seen;
  for (int x = 21; x <= 219; x += 9) {
    PointAt(static_cast<float>(x), 60, kH);
    const float want = std::round((x - 20) / 200.0f * GetParam().steps) / GetParam().steps;
    ASSERT_TRUE(IdleUntil(Editor(), [&] { return std::fabs(slider->Value() - want) < 1e-5f; }))
        << "at x " << x << " the value is " << slider->Value();
    seen.insert(slider->Value());
    const float real = Param(GetParam().parameter);
    EXPECT_EQ(std::round(real), real) << "at x " << x;
  }
  Release();
  EXPECT_EQ(static_cast<size_t>(GetParam().steps + 1), seen.size());
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, OptionDragGui,
    ::testing::Values(StepCase{"FilterTypeZeroToFourInQuarters", kFilterType, 4},
                      StepCase{"IndexedPunchOutTypeInThirds", kPunchOutType, 3},
                      StepCase{"SaturationZeroToEleven", kSaturation, 11}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlsGui, ASliderBankPaintsAcrossItsSlidersAndEndsEachEdit) {
  OD::MultiSlider* bank = nullptr;
  OpenControls([&](OD::Manager& m) {
    bank = new OD::MultiSlider(&m, kLLTime, 4, 20, 20, 200, 100);
    m.Root()->AddChild(bank);
  });
  host.editLog.clear();
  Press(30, 45);                                                      // slider 0 at a quarter
  DragTo(130, 70, [&] { return std::fabs(bank->Value(2) - 0.5f) < 1e-4f; });  // slider 2
  Release();
  EXPECT_NEAR(25.0f, Param(kLLTime), 1e-3f);
  EXPECT_NEAR(50.0f, Param(kLRTime), 1e-3f);
  const std::vector<std::string> expected = {"begin 4", "automate 4", "end 4",
                                             "begin 6", "automate 6", "end 6"};
  EXPECT_EQ(expected, host.editLog);
}

TEST_F(ControlsGui, ACallbackSliderCallsWithItsPositionAndSetPositionCallsNothing) {
  std::vector<float> positions;
  OD::CallbackSlider* slider = nullptr;
  OpenControls([&](OD::Manager& m) {
    slider = new OD::CallbackSlider(
        &m,
        [](OD::CallbackSlider*, float position, void* seen) {
          static_cast<std::vector<float>*>(seen)->push_back(position);
        },
        &positions, 50, 50, 200, 20, OD::Slider::kHorizontal, -2);
    m.Root()->AddChild(slider);
  });
  slider->SetPosition(0.9f);
  EXPECT_TRUE(positions.empty());
  Press(100, 60);  // a quarter of the way
  DragTo(400, 60, [&] { return slider->Position() == 1.0f; });  // held to 1 beyond the end
  Release();
  ASSERT_EQ(2u, positions.size());
  EXPECT_FLOAT_EQ(0.25f, positions[0]);
  EXPECT_FLOAT_EQ(1.0f, positions[1]);
}

// ---- Buttons ----------------------------------------------------------------

TEST_F(ControlsGui, AHoldButtonComesBackAtAReleaseOutsideIt) {
  int calls = 0;
  OD::StatefulButton* hold = nullptr;
  OpenControls([&](OD::Manager& m) {
    hold = new OD::StatefulButton(
        &m, "Hold", [](OD::Button*, void* count) { ++*static_cast<int*>(count); }, &calls, 50, 50,
        60, 30, -2, OD::StatefulButton::kMomentary);
    m.Root()->AddChild(hold);
  });
  EXPECT_TRUE(hold->getState());
  Press(60, 60);
  EXPECT_FALSE(hold->getState());
  EXPECT_EQ(1, calls) << "at the press";
  PointAt(250, 250, kH);
  IdleAWhile(Editor());
  EXPECT_FALSE(hold->getState()) << "held while the button is";
  Release();
  EXPECT_TRUE(hold->getState());
  EXPECT_EQ(1, calls) << "nothing at the release";
}

TEST_F(ControlsGui, AToggleFlipsAtEachPressAndAPlainButtonCallsAtTheRelease) {
  int toggles = 0, pushes = 0;
  OD::StatefulButton* toggle = nullptr;
  OpenControls([&](OD::Manager& m) {
    auto count = [](OD::Button*, void* n) { ++*static_cast<int*>(n); };
    toggle = new OD::StatefulButton(&m, "T", count, &toggles, 50, 50, 60, 30, -2,
                                    OD::StatefulButton::kToggle);
    m.Root()->AddChild(toggle);
    m.Root()->AddChild(new OD::Button(&m, "P", count, &pushes, 150, 50, 60, 30, -3));
  });
  EXPECT_FALSE(toggle->getState());
  Click(60, 60);
  EXPECT_TRUE(toggle->getState());
  Click(60, 60);
  EXPECT_FALSE(toggle->getState());
  EXPECT_EQ(2, toggles);
  Press(160, 60);
  EXPECT_EQ(0, pushes);
  PointAt(10, 250, kH);
  IdleAWhile(Editor());
  Release();
  EXPECT_EQ(1, pushes) << "at the release, wherever it is";
}

// ---- Drop-down lists ----------------------------------------------------------

struct DropCase {
  const char* name;
  int parameter;
  int items;
  float controlY;  // bottom of the control in the view
  float listBottom;
};

class DropDownGui : public ControlsGui, public ::testing::WithParamInterface<DropCase> {};

// A control 20 high on the third item (index 2).
TEST_P(DropDownGui, OpensWithTheCurrentItemUnderThePointerInsideTheView) {
  OD::DropDown* drop = nullptr;
  OpenControls([&](OD::Manager& m) {
    drop = new OD::DropDown(&m, GetParam().parameter, 50, GetParam().controlY, 80, 20);
    m.Root()->AddChild(drop);
  });
  HostSets(GetParam().parameter, 2.0f);
  ASSERT_EQ(static_cast<size_t>(GetParam().items), drop->Items().size());
  Press(60, GetParam().controlY + 10);
  EXPECT_EQ(2, drop->OpenIndex());
  EXPECT_FLOAT_EQ(GetParam().listBottom, drop->ListBottom());
  EXPECT_FLOAT_EQ(GetParam().items * 20.0f, drop->ListHeight());
  EXPECT_FLOAT_EQ(50.0f, drop->ListLeft());
  EXPECT_FLOAT_EQ(GetParam().listBottom, drop->ListGroupBottom()) << "the root is not offset";
  // Released outside the list: nothing changes and the list closes.
  PointAt(200, GetParam().controlY + 10, kH);
  IdleAWhile(Editor());
  Release();
  EXPECT_EQ(-1, drop->OpenIndex());
  EXPECT_FLOAT_EQ(2.0f, Param(GetParam().parameter));
}

INSTANTIATE_TEST_SUITE_P(
    Placements, DropDownGui,
    ::testing::Values(
        // Item 0 two rows above the control: 6 rows hang 3 below it.
        DropCase{"SixItemsItemZeroTwoRowsAbove", kBeatDivisor, 6, 100.0f, 40.0f},
        DropCase{"FourItemsItemZeroTwoRowsAbove", kSyncGroupMode, 4, 100.0f, 80.0f},
        // Near the bottom: pushed up so that the list starts at 0.
        DropCase{"PushedUpAtTheBottom", kBeatDivisor, 6, 10.0f, 0.0f},
        // Near the top: pushed down so that it ends at the view's top.
        DropCase{"PushedDownAtTheTop", kBeatDivisor, 6, 275.0f, 180.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlsGui, ADropDownSetsTheItemReleasedOn) {
  OD::DropDown* drop = nullptr;
  OpenControls([&](OD::Manager& m) {
    drop = new OD::DropDown(&m, kBeatDivisor, 50, 100, 80, 20);
    m.Root()->AddChild(drop);
  });
  HostSets(kBeatDivisor, 2.0f);
  host.editLog.clear();
  Press(60, 110);
  // Rows from the top: item 0 at y 140..160, item 4 at y 60..80.
  DragTo(60, 70, [&] { return drop->OpenIndex() == 4; });
  Release();
  EXPECT_FLOAT_EQ(4.0f, Param(kBeatDivisor));
  const std::vector<std::string> expected = {"begin 35", "automate 35", "end 35"};
  EXPECT_EQ(expected, host.editLog);
}

// ---- Text fields ----------------------------------------------------------------

class TextFieldGui : public ControlsGui {
 protected:
  void OpenField(int parameter) {
    OpenControls([&](OD::Manager& m) {
      field = new OD::TextField(&m, parameter, 50, 50, 100, 20, "%.2f");
      m.Root()->AddChild(field);
    });
    Click(60, 60);
    ASSERT_TRUE(field->HasFocus());
  }
  // Types one key and waits until the field has seen it (its cursor moved,
  // or a frame of pumping for keys that move nothing).
  void Type(const char* key) {
    const int before = field->Cursor();
    driver->Key(key, true);
    driver->Key(key, false);
    driver->Sync();
    if (!IdleUntil(Editor(), [&] { return field->Cursor() != before; })) IdleAWhile(Editor());
  }

  OD::TextField* field = nullptr;
};

TEST_F(TextFieldGui, MinusOnePointFiveReturnSetsMinusOnePointFiveIgnoringStrayKeys) {
  OpenField(kSemitones);
  for (const char* key : {"minus", "1", "period", "minus", "5", "period"}) Type(key);
  EXPECT_EQ("-1.5", field->Buffer()) << "a second '-' and a second '.' are ignored";
  host.editLog.clear();
  Type("Return");
  EXPECT_FLOAT_EQ(-1.5f, Param(kSemitones));
  EXPECT_EQ(-1, field->Cursor());
  const std::vector<std::string> expected = {"begin 14", "automate 14", "end 14"};
  EXPECT_EQ(expected, host.editLog);
}

TEST_F(TextFieldGui, TakesFifteenCharactersAtMost) {
  OpenField(kSemitones);
  for (int i = 0; i < 16; ++i) Type("1");
  EXPECT_EQ(std::string(15, '1'), field->Buffer());
  Type("BackSpace");
  EXPECT_EQ(std::string(14, '1'), field->Buffer());
}

TEST_F(TextFieldGui, ReturnOnAnEmptyEntryDoesNothingAndOtherKeysGoToTheHost) {
  OpenField(kSemitones);
  const float before = Param(kSemitones);
  host.editLog.clear();
  Type("Return");
  EXPECT_FLOAT_EQ(before, Param(kSemitones));
  EXPECT_TRUE(host.editLog.empty());
  const int forwarded = driver->ForwardedKeys(hostWindow);
  Type("a");
  EXPECT_TRUE(IdleUntil(Editor(), [&] { return driver->ForwardedKeys(hostWindow) > forwarded; }))
      << "a key the field does not take goes on to the host";
}

TEST_F(TextFieldGui, AnEntryWithoutANumberStaysOpenAndAClickElsewhereDiscardsIt) {
  OpenField(kSemitones);
  const float before = Param(kSemitones);
  Type("minus");
  Type("Return");
  EXPECT_EQ(0, field->Cursor()) << "still editing";
  EXPECT_FLOAT_EQ(before, Param(kSemitones));
  // A press where no control is still ends the entry.
  PointAt(250, 250, kH);
  driver->Button(1, true);
  driver->Button(1, false);
  EXPECT_TRUE(IdleUntil(Editor(), [&] { return !field->HasFocus(); }));
  EXPECT_EQ(-1, field->Cursor());
}

// ---- The value display's bar position ------------------------------------------------

struct BarCase {
  const char* name;
  double tempo;
  float delay;
  float numerator;
  uint32_t denominator;
  const char* text;
};

class BarPosition : public ::testing::TestWithParam<BarCase> {};

TEST_P(BarPosition, CountsBarsBeatsAndTicksFromZero) {
  DataToGui data{};
  data.hostTempo = GetParam().tempo;
  data.DelayTime = GetParam().delay;
  data.timeSigNumerator = GetParam().numerator;
  data.timeSigDenominator = GetParam().denominator;
  char text[32];
  OD::Display::FormatBarPosition(OD::Display::PackedBarPosition(data), text, sizeof text);
  EXPECT_STREQ(GetParam().text, text);
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, BarPosition,
    ::testing::Values(
        BarCase{"FourFourTwoAndAHalfSecondsAt120", 120.0, 2.5f, 4.0f, 4, "   1: 1:000"},
        BarCase{"NoTimeSignature", 120.0, 2.5f, 0.0f, 0, "   0: 0:000"},
        BarCase{"HalfABeatIs240Ticks", 120.0, 0.25f, 4.0f, 4, "   0: 0:240"},
        // A beat rounded up to the bar's end starts the next bar, also where
        // the bar holds fewer quarter notes than the denominator says.
        BarCase{"ThreeFourRoundsIntoTheNextBar", 60.0, 2.9999f, 3.0f, 4, "   1: 0:000"},
        BarCase{"SixEightRoundsIntoTheNextBar", 60.0, 2.9999f, 6.0f, 8, "   1: 0:000"},
        BarCase{"SixEightSecondBar", 60.0, 4.0f, 6.0f, 8, "   1: 1:000"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Drawing --------------------------------------------------------------------

class ControlsRenderGui : public EditorFixture {};

TEST_F(ControlsRenderGui, AKnobIsDrawnPointingAtItsValue) {
  OD::Knob* knob = nullptr;
  Open(kW, kH, [&](OD::Manager& m) {
    knob = new OD::Knob(&m, kPercent, 100, 50, 60);
    m.Root()->AddChild(knob);
  });
  OD::Manager& manager = *Editor().Manager();
  auto frame = [&] { return guitest::NextFrame(Editor(), manager); };
  using guitest::YellowNear;
  effect->setParameter(kPercent, 0.5f);
  ASSERT_TRUE(IdleUntil(Editor(), [&] { return knob->Value() == 0.5f; }));
  test_gl::Image half = frame();
  test_gl::SaveForViewing(half, "knob-half");
  // Centre (130, 80), radius 30: a half-way knob points straight up.
  EXPECT_TRUE(YellowNear(half, 130, 100));
  EXPECT_FALSE(YellowNear(half, 145, 65));
  effect->setParameter(kPercent, 1.0f);
  ASSERT_TRUE(IdleUntil(Editor(), [&] { return knob->Value() == 1.0f; }));
  test_gl::Image full = frame();
  test_gl::SaveForViewing(full, "knob-full");
  // At the top of its range it points 135 degrees clockwise: down and right.
  EXPECT_TRUE(YellowNear(full, 145, 65));
  EXPECT_FALSE(YellowNear(full, 130, 100));
}

}  // namespace
