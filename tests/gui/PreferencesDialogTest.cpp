// The preferences dialog under a real X server: clicks and keys made with
// XTest reach its controls, and the preference file, the process-wide
// globals, the instance's scripts and its OSC server show what changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

extern "C" {
#include <lua.h>
}

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "editor/PreferencesDialog.h"
#include "gui/Font.h"
#include "gui/Manager.h"
#include "osc/OSCHelper.h"
#include "platform/Sync.h"
#include "shell/OdrkCrossDelay.h"
#include "shell/Preferences.h"
#include "shell/VTLuaMIDIHelper.h"
#include "tests/gui/GlTestContext.h"
#include "tests/support/RecordingHost.h"
#include "tests/support/XTestDriver.h"

namespace {

using OD::PreferencesDialog;

// Calls the dialog's idle, as the editor's idle does, until done() or the
// time is up.
bool IdleUntil(PreferencesDialog& dialog, const std::function<bool()>& done,
               std::chrono::seconds timeout = std::chrono::seconds(2)) {
  // The deadline is fixed once, before the first idle, so the timeout covers the whole wait. The
  // result is false only once the deadline has passed with done() still false.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Each pass gives the dialog a turn at what the driver sent, and done() is asked only after
    // it. A condition that is already true still costs one idle, and the 1 ms sleep keeps the loop
    // from spinning.
    dialog.Idle();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Each test gets an XTest driver, a fresh effect from the recording host, and a list of the
// dialogs it opened. TearDown destroys the dialogs before the effect and puts the process-wide
// globals back.
class PreferencesDialogGui : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // Without a usable driver the test is skipped with the driver's reason, not failed; GTEST_SKIP
    // in SetUp keeps the test body from running.
    driver = xtest::Driver::Open(&why);
    if (!driver) GTEST_SKIP() << why;
    effect = host.Create(false);
  }
  void TearDown() override {
    // The dialogs go first, while the effect they were opened with still exists.
    dialogs.clear();
    effect.reset();
    // The globals are the process's: leave them as the next test expects.
    g_midiRxAll = false;
    g_midiOutput = true;
    g_roundedTempos = false;
    g_legacyFilter = false;
    g_ignoreReset = false;
    // The port tests compare g_OSCBasePort against kDefaultOscBasePort, so it must be back at that
    // value before the next test.
    g_OSCBasePort = kDefaultOscBasePort;
  }

  // The dialog is kept in the fixture's vector of unique_ptr, so the returned reference stays
  // valid through later Open calls and until TearDown.
  PreferencesDialog& Open() {
    std::string error;
    auto dialog = PreferencesDialog::Open(effect.get(), &error);
    EXPECT_NE(nullptr, dialog) << error;
    // A reference cannot be returned for a dialog that failed to open, so the throw ends the test;
    // gtest reports the uncaught exception as a failure.
    if (!dialog) throw std::runtime_error(error);
    dialogs.push_back(std::move(dialog));
    return *dialogs.back();
  }

  // A click at a point of the dialog's view (y up).
  void Click(PreferencesDialog& dialog, OD::Point point) {
    // Press and Release each wait for the dialog to see their half, so one click never runs into
    // the next.
    Press(dialog, point);
    Release(dialog, point);
  }
  void Press(PreferencesDialog& dialog, OD::Point point) {
    MoveTo(dialog, point);
    driver->Button(1, true);
    // ASSERT inside a helper returns only from the helper; the calling test goes on after a
    // timeout, with the failure recorded.
    ASSERT_TRUE(IdleUntil(dialog, [&] { return dialog.GetManager()->IsClickActive(); }));
  }
  void Release(PreferencesDialog& dialog, OD::Point point) {
    MoveTo(dialog, point);
    driver->Button(1, false);
    // OK and the like close the dialog on release, and a closed dialog's GetManager() is null.
    // IsOpen is therefore tested first, so the manager is never asked once the dialog is gone.
    ASSERT_TRUE(IdleUntil(
        dialog, [&] { return !dialog.IsOpen() || !dialog.GetManager()->IsClickActive(); }));
  }
  void MoveTo(PreferencesDialog& dialog, OD::Point point) {
    // The view's y runs up and X's runs down, so y is flipped against the manager's height. With a
    // height of 300, a point at y 40 goes to X's y 260.
    const int height = dialog.GetManager()->Height();
    driver->MoveTo(dialog.GetView()->WindowId(), static_cast<int>(point.x),
                   height - static_cast<int>(point.y));
  }
  void Click(PreferencesDialog& dialog, const char* code) {
    // Controls are found by their code; a missing code stops the click with the code in the
    // message.
    OD::DialogControl* control = dialog.Find(code);
    ASSERT_NE(nullptr, control) << code;
    Click(dialog, control->Centre());
  }
  // A key by its X name, pressed and released; done() says it arrived.
  void Type(PreferencesDialog& dialog, const char* key, const std::function<bool()>& done) {
    // Both the press and the release are sent before idling. Only done() shows the key took
    // effect, which is why every caller passes a condition of its own.
    driver->Key(key, true);
    driver->Key(key, false);
    ASSERT_TRUE(IdleUntil(dialog, done)) << key;
  }
  // Gives the port field (or another) the keyboard and empties it.
  OD::TextEntry& ClearPortField(PreferencesDialog& dialog, const char* code = "oscp") {
    // The helper works for any text entry named by code. The tape-minutes tests pass "tapm" to
    // empty that field the same way.
    auto* field = dialog.Find<OD::TextEntry>(code);
    EXPECT_NE(nullptr, field);
    Click(dialog, code);
    EXPECT_TRUE(field->HasFocus());
    // Each BackSpace waits until the text is shorter than before, so no key is sent before the
    // last one has landed.
    while (!field->Text().empty()) {
      const size_t length = field->Text().size();
      Type(dialog, "BackSpace", [&] { return field->Text().size() < length; });
    }
    return *field;
  }
  void TypeDigits(PreferencesDialog& dialog, OD::TextEntry& field, const std::string& digits) {
    for (char digit : digits) {
      // Each digit's X key name is the digit itself. The wait expects the digit at the end of the
      // text, so this fits a field whose cursor is at its end, as it is right after clearing.
      const std::string before = field.Text();
      const char name[2] = {digit, '\0'};
      Type(dialog, name, [&] { return field.Text() == before + digit; });
    }
  }

  // The result is "true" or "false" for a Lua boolean, and "not a boolean" for nil or any other
  // type.
  std::string ScriptGlobal(const char* name) {
    auto* scripts = effect->ScriptHost();
    // The script host's lock is held for the whole stack use, so no other thread runs the state
    // while the global is read.
    std::lock_guard guard(scripts->ScriptLock());
    lua_State* L = scripts->State();
    lua_getglobal(L, name);
    const std::string value =
        lua_isboolean(L, -1) ? (lua_toboolean(L, -1) ? "true" : "false") : "not a boolean";
    // lua_getglobal pushed one value; popping it leaves the stack as it was.
    lua_pop(L, 1);
    return value;
  }

  ScopedConfigHome config;  // an empty preference file for each test
  ScopedDataHomes data;     // no skins unless a test makes them
  RecordingHost host;
  std::unique_ptr<xtest::Driver> driver;
  std::unique_ptr<OdrkCrossDelay> effect;
  // Every dialog Open made lives here; owning them through pointers keeps each dialog at a fixed
  // address as more are added.
  std::vector<std::unique_ptr<PreferencesDialog>> dialogs;
};

// ---- Opening ----------------------------------------------------------------

TEST_F(PreferencesDialogGui, ShowsThePreferencesAsTheGlobalsHoldThem) {
  // The globals are set before Open, so the controls must show them as they stand at opening.
  // g_roundedTempos stays false, as TearDown left it, and its box must read 0.
  g_midiRxAll = true;
  g_midiOutput = false;
  g_legacyFilter = true;
  g_ignoreReset = true;
  g_OSCBasePort = 8123;
  PreferencesDialog& dialog = Open();
  // In the MIDI receive group, choice 2 goes with g_midiRxAll true, as the MIDI choice test below
  // also shows.
  EXPECT_EQ(2, dialog.Find("midr")->Value());
  EXPECT_EQ(0, dialog.Find("mido")->Value());
  EXPECT_EQ(0, dialog.Find("rndt")->Value());
  EXPECT_EQ(1, dialog.Find("lgyf")->Value());
  EXPECT_EQ(1, dialog.Find("iaur")->Value());
  // The ignore-reset box shows the global but is disabled.
  EXPECT_FALSE(dialog.Find("iaur")->IsEnabled());
  EXPECT_EQ("2.1.2", dialog.Find("vers")->Label());
  EXPECT_EQ("8123", dialog.Find<OD::TextEntry>("oscp")->Text());
  // The preference file is empty here, so the field shows what it shows with nothing stored.
  EXPECT_EQ("5", dialog.Find<OD::TextEntry>("tapm")->Text()) << "the default";
  EXPECT_FALSE(dialog.Note()->IsShown());
}

TEST_F(PreferencesDialogGui, ShowsTheStoredTapeMinutesAsTheyReadNow) {
  // Each pair is a stored JSON value and the text expected in the field. A stored 900 shows as
  // 600. A quoted "12" is a string, not a number, and shows the default 5.
  for (const auto& [stored, shown] : {std::pair<const char*, const char*>{"12", "12"},
                                      {"0", "0"},
                                      {"900", "600"},
                                      {"\"12\"", "5"}}) {
    config.WritePreferenceFile(std::string("{\"Keep Tape Minutes\": ") + stored + "}");
    // Every pass opens another dialog after rewriting the file; the earlier ones stay open until
    // TearDown.
    PreferencesDialog& dialog = Open();
    EXPECT_EQ(shown, dialog.Find<OD::TextEntry>("tapm")->Text()) << stored;
  }
}

struct SkinCase {
  const char* name;
  std::vector<std::string> skins;  // folders in the user's skin folder
  const char* preference;          // null: none stored
  // Menu items count from 1, so the first skin folder is item 2.
  int item;                        // 1 is "Default"
};
// gtest uses this to print a case by its name.
void PrintTo(const SkinCase& c, std::ostream* out) {
  *out << c.name;
}

class SkinMenuGui : public PreferencesDialogGui, public ::testing::WithParamInterface<SkinCase> {};

TEST_P(SkinMenuGui, SelectsTheStoredSkinOrDefault) {
  for (const std::string& skin : GetParam().skins) {
    // Each listed skin is only an empty folder under the user's data home, which is enough for the
    // menu to list it.
    std::filesystem::create_directories(data.user() + "/Odrisk/Veltrane/Skins/" + skin);
  }
  // With no preference given, the key is never written and the menu must fall back to Default.
  if (GetParam().preference != nullptr) SetPrefString(kPrefSkin, GetParam().preference);
  PreferencesDialog& dialog = Open();
  auto* menu = dialog.Find<OD::PopupMenu>("skin");
  ASSERT_NE(nullptr, menu);
  // The menu holds Default plus one item per folder. With the single folder "Slate" that is 2
  // items, and Maximum is 2 too.
  ASSERT_EQ(GetParam().skins.size() + 1, menu->Items().size());
  EXPECT_EQ("Default", menu->ItemText(1));
  EXPECT_EQ(static_cast<int>(GetParam().skins.size()) + 1, menu->Maximum());
  EXPECT_EQ(GetParam().item, menu->Value());
}

// Each instance is named after its case, so a failure reads as, for example,
// SkinMenuGui.SelectsTheStoredSkinOrDefault/StoredSkinNoLongerExists. "slate" against the folder
// "Slate" must not match.
INSTANTIATE_TEST_SUITE_P(Preferences, SkinMenuGui,
                         ::testing::Values(SkinCase{"NoneStored", {"Slate"}, nullptr, 1},
                                           SkinCase{"StoredSkinIsThere", {"Slate"}, "Slate", 2},
                                           SkinCase{
                                               "StoredSkinNoLongerExists", {"Slate"}, "Brass", 1},
                                           SkinCase{"NamesCompareExactly", {"Slate"}, "slate", 1},
                                           SkinCase{"NoSkinsAtAll", {}, "Slate", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The layout resource ------------------------------------------------------

struct LayoutCase {
  const char* name;
  // With a null file the resources folder exists but holds no windows.lua.
  const char* file;  // the contents of windows.lua, null: no such file
  const char* printed;
};
void PrintTo(const LayoutCase& c, std::ostream* out) {
  *out << c.name;
}

class LayoutResourceGui : public PreferencesDialogGui,
                          public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutResourceGui, ABadResourceIsReportedAndOpensNothing) {
  const std::string folder = data.machine() + "/resources";
  std::filesystem::create_directories(folder);
  // The file is written into the machine data home, and VELTRANE_RESOURCES points the dialog at
  // that folder for this test only.
  if (GetParam().file != nullptr) std::ofstream(folder + "/windows.lua") << GetParam().file;
  ScopedEnvironment resources("VELTRANE_RESOURCES", folder);
  // Only what Open prints to stdout is captured; the capture ends before any expectation runs.
  testing::internal::CaptureStdout();
  std::string error;
  // PreferencesDialog::Open is called directly, not through the fixture's Open, which would fail
  // the test on the very null this test expects.
  auto dialog = PreferencesDialog::Open(effect.get(), &error);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(nullptr, dialog);
  // The printed text is compared whole, newline included, and the error string is printed beside
  // it on a mismatch.
  EXPECT_EQ(GetParam().printed, printed) << error;
  EXPECT_FALSE(error.empty());
}

// One case has no file. The others: a file that runs but defines no Dialog, one that fails to
// parse, one with a control lacking a rectangle, and a script that never ends. That last case
// passes only if Open returns at all.
INSTANTIATE_TEST_SUITE_P(
    Preferences, LayoutResourceGui,
    ::testing::Values(LayoutCase{"Missing", nullptr, "CreateNibReferenceWithCFBundle -10960\n"},
                      LayoutCase{"NoDialogInIt",
                                 "Other = { title = 'x', width = 10, height = 10, controls = {} }",
                                 "CreateWindowFromNib -10962\n"},
                      LayoutCase{"DoesNotRun", "Dialog = {", "CreateWindowFromNib -10962\n"},
                      LayoutCase{"ControlWithoutRectangle",
                                 "Dialog = { title = 'x', width = 100, height = 100,"
                                 " controls = { { kind = 'check', code = 'mido' } } }",
                                 "CreateWindowFromNib -10962\n"},
                      LayoutCase{"LoopsForever", "while true do end",
                                 "CreateWindowFromNib -10962\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Check boxes and the MIDI choices ---------------------------------------

struct CheckCase {
  const char* name;
  const char* code;
  const char* key;
  std::atomic<bool>* global;
  // The MIDI output box writes its key and shows the reload note, but the running output keeps its
  // global.
  bool globalFollows;  // false: only the preference changes, and the note shows
};
void PrintTo(const CheckCase& c, std::ostream* out) {
  *out << c.name;
}

class CheckBoxGui : public PreferencesDialogGui, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckBoxGui, EachClickWritesTheKey) {
  const CheckCase& c = GetParam();
  // The starting state is read from the global, so the test holds whatever TearDown or an earlier
  // line left.
  const bool initial = c.global->load();
  PreferencesDialog& dialog = Open();
  ASSERT_EQ(initial ? 1 : 0, dialog.Find(c.code)->Value());
  for (int click = 1; click <= 2; ++click) {
    // The first click flips the box and the second flips it back. For mido, starting true: click 1
    // stores 0, leaves g_midiOutput true and shows the note once; click 2 stores 1 and shows it a
    // second time.
    const bool on = click % 2 == 1 ? !initial : initial;
    Click(dialog, c.code);
    EXPECT_EQ(on ? 1 : 0, dialog.Find(c.code)->Value());
    // -1 is the answer when the key is absent, so a click that wrote nothing fails here.
    EXPECT_EQ(on ? 1 : 0, GetPrefInt(c.key, -1)) << "click " << click;
    EXPECT_EQ(c.globalFollows ? on : initial, c.global->load()) << "click " << click;
    // The reload note shows at every change of MIDI output, and only then.
    EXPECT_EQ(c.globalFollows ? 0 : click, dialog.Note()->TimesShown());
  }
  if (!c.globalFollows) {
    // The note's text is checked only for the box that shows it.
    EXPECT_EQ(PreferencesDialog::kMidiOutputNote, dialog.Note()->Text());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Preferences, CheckBoxGui,
    ::testing::Values(CheckCase{"RoundedTempos", "rndt", kPrefRoundedTempos, &g_roundedTempos,
                                true},
                      CheckCase{"LegacyFilter", "lgyf", kPrefLegacyFilter, &g_legacyFilter, true},
                      CheckCase{"MidiOutputLeavesTheRunningOutputAlone", "mido", kPrefMidiOutput,
                                &g_midiOutput, false}),
    [](const auto& info) { return std::string(info.param.name); });

// With g_ignoreReset true, the box shows checked but must stay as it is.
TEST_F(PreferencesDialogGui, IgnoreResetIsShownButTakesNoClick) {
  g_ignoreReset = true;
  PreferencesDialog& dialog = Open();
  // A disabled box starts no click, so nothing says the press arrived; the
  // click on the box after it does, as X delivers events in order.
  MoveTo(dialog, dialog.Find("iaur")->Centre());
  // Press and release are sent without waiting, since a disabled control gives no click to wait
  // for.
  driver->Button(1, true);
  driver->Button(1, false);
  Click(dialog, "rndt");
  EXPECT_EQ(1, dialog.Find("iaur")->Value());
  EXPECT_TRUE(g_ignoreReset);
  // -1 means the key was never written.
  EXPECT_EQ(-1, GetPrefInt(kPrefIgnoreReset, -1));
}

TEST_F(PreferencesDialogGui, TheMidiChoiceReachesThisInstancesScriptsAtOnce) {
  // The script already holds the receive-all global before the dialog exists, as false from the
  // default.
  ASSERT_EQ("false", ScriptGlobal("prefRxAllChannels"));
  PreferencesDialog& dialog = Open();
  auto* choice = dialog.Find<OD::RadioGroup>("midr");
  ASSERT_NE(nullptr, choice);
  struct Step {
    int choice;
    const char* script;
  };
  // Choice 2 and then choice 1: the first turns receive-all on, and the second turns it off again,
  // storing 0.
  for (const Step step : {Step{2, "true"}, Step{1, "false"}}) {
    Click(dialog, choice->ChoiceCentre(step.choice));
    EXPECT_EQ(step.choice, choice->Value());
    EXPECT_EQ(step.choice == 2, g_midiRxAll.load());
    EXPECT_EQ(step.choice == 2 ? 1 : 0, GetPrefInt(kPrefMidiReceiveOption, -1));
    // The script global is read as soon as Click returns, with no further idle, so the change must
    // reach the scripts within the click itself.
    EXPECT_EQ(step.script, ScriptGlobal("prefRxAllChannels"));
  }
}

// ---- The skin menu ------------------------------------------------------------

TEST_F(PreferencesDialogGui, ChoosingASkinWritesItsNameAndDefaultWritesNothingButEmpty) {
  std::filesystem::create_directories(data.user() + "/Odrisk/Veltrane/Skins/Slate");
  SetPrefString(kPrefSkin, "Slate");
  std::vector<std::string> told;
  // The capture-less lambda becomes a plain function pointer, and &told comes back to it as the
  // user pointer; each notification adds one entry.
  AudioUnitAddPropertyListener(
      effect.get(), kPropertySkinChanged,
      [](void* user, OdrkAuBase*, uint32_t, uint32_t, uint32_t) {
        static_cast<std::vector<std::string>*>(user)->push_back("skin");
      },
      &told);
  PreferencesDialog& dialog = Open();
  auto* menu = dialog.Find<OD::PopupMenu>("skin");
  // The folder exists and the preference names it, so the menu opens on item 2.
  ASSERT_EQ(2, menu->Value());
  struct Step {
    int item;
    const char* stored;
  };
  for (const Step step : {Step{1, ""}, Step{2, "Slate"}}) {
    // The menu opens on the press and takes the item under the release, so press and release go to
    // different points.
    Press(dialog, menu->Centre());
    ASSERT_TRUE(menu->IsOpen());
    Release(dialog, menu->ItemCentre(step.item));
    EXPECT_FALSE(menu->IsOpen());
    EXPECT_EQ(step.item, menu->Value());
    // "unset" tells an empty name that was written apart from no key at all; the next test expects
    // it to survive when nothing is chosen.
    std::string stored = "unset";
    GetPrefString(kPrefSkin, stored);
    EXPECT_EQ(step.stored, stored);
  }
  // One notification per choice: choosing Default counts as well as choosing Slate.
  EXPECT_EQ(2u, told.size());
}

TEST_F(PreferencesDialogGui, ReleasingOutsideTheOpenMenuChangesNothing) {
  std::filesystem::create_directories(data.user() + "/Odrisk/Veltrane/Skins/Slate");
  PreferencesDialog& dialog = Open();
  auto* menu = dialog.Find<OD::PopupMenu>("skin");
  Press(dialog, menu->Centre());
  // The release lands near the view's lower-left corner, away from the opened menu's items.
  Release(dialog, {5.0f, 5.0f});
  EXPECT_EQ(1, menu->Value());
  std::string stored = "unset";
  GetPrefString(kPrefSkin, stored);
  // No key was written, so the sentinel is still there.
  EXPECT_EQ("unset", stored);
}

// ---- The port -----------------------------------------------------------------

TEST_F(PreferencesDialogGui, LettersInThePortFieldBeepAndInsertNothing) {
  PreferencesDialog& dialog = Open();
  // The field is emptied, and "71" is typed, before the refused keys are tried.
  OD::TextEntry& field = ClearPortField(dialog);
  TypeDigits(dialog, field, "71");
  for (const char* key : {"a", "period", "space", "Return"}) {
    // The bell count is taken before each key, so the wait needs a new bell for that key.
    const int bells = driver->BellsRung();
    Type(dialog, key, [&] { return driver->BellsRung() > bells; });
    EXPECT_EQ("71", field.Text()) << key;
  }
  // What the filter lets through works as in any field.
  Type(dialog, "Left", [&] { return field.Cursor() == 1; });
  const int bells = driver->BellsRung();
  Type(dialog, "0", [&] { return field.Text() == "701"; });
  EXPECT_EQ(bells, driver->BellsRung());
}

TEST_F(PreferencesDialogGui, OkAppliesThePortAndTheServerMovesToIt) {
  // A port offset of 2 is set from the host, so the server should end on the base plus 2: 7100 + 2
  // = 7102.
  effect->SetParameter(kOscPortOffset, 2.0f, ParameterSource::kHost);
  PreferencesDialog& dialog = Open();
  OD::TextEntry& field = ClearPortField(dialog);
  TypeDigits(dialog, field, "7100");
  // The OK button's code is padded to four characters, like every other code here.
  Click(dialog, "ok  ");
  EXPECT_FALSE(dialog.IsOpen());
  // After OK closes the dialog, its manager is gone.
  EXPECT_EQ(nullptr, dialog.GetManager());
  EXPECT_EQ(7100, GetPrefInt(kPrefOscBasePort, -1));
  EXPECT_EQ(7100, g_OSCBasePort.load());
  // The server moves on its own, so its port is polled for up to 5 seconds without idling the
  // dialog, which is closed by now.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (effect->Osc()->CurrentPort() != 7102 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(7102, effect->Osc()->CurrentPort());
}

struct PortCase {
  const char* name;
  const char* typed;
};
void PrintTo(const PortCase& c, std::ostream* out) {
  *out << c.name;
}

class IgnoredPortGui : public PreferencesDialogGui,
                       public ::testing::WithParamInterface<PortCase> {};

TEST_P(IgnoredPortGui, OkClosesWithoutStoringIt) {
  PreferencesDialog& dialog = Open();
  OD::TextEntry& field = ClearPortField(dialog);
  for (const char* c = GetParam().typed; *c != '\0'; ++c) {
    const std::string before = field.Text();
    // The one-character string lives until the end of the full expression, which includes the Type
    // call, so its c_str stays valid there. A '-' is sent as the X key "minus".
    Type(dialog, *c == '-' ? "minus" : std::string(1, *c).c_str(),
         [&] { return field.Text().size() > before.size(); });
  }
  Click(dialog, "ok  ");
  EXPECT_FALSE(dialog.IsOpen());
  EXPECT_EQ(-1, GetPrefInt(kPrefOscBasePort, -1));
  // Nothing is stored for a refused entry, and the global keeps its default, along with the
  // closing.
  EXPECT_EQ(kDefaultOscBasePort, g_OSCBasePort.load());
}

// 99999 is above 65535, the largest port number.
INSTANTIATE_TEST_SUITE_P(Preferences, IgnoredPortGui,
                         ::testing::Values(PortCase{"Empty", ""}, PortCase{"Zero", "0"},
                                           PortCase{"Negative", "-5"}, PortCase{"OnlyAMinus", "-"},
                                           PortCase{"BeyondTheLastPort", "99999"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreferencesDialogGui, TheWindowManagersCloseButtonClosesWithoutApplyingTheFields) {
  PreferencesDialog& dialog = Open();
  OD::TextEntry& field = ClearPortField(dialog);
  TypeDigits(dialog, field, "7300");
  OD::TextEntry& minutes = ClearPortField(dialog, "tapm");
  TypeDigits(dialog, minutes, "20");
  // The window manager's close is asked for on the dialog's X window, not with the dialog's own
  // button.
  driver->RequestClose(dialog.GetView()->WindowId());
  ASSERT_TRUE(IdleUntil(dialog, [&] { return !dialog.IsOpen(); }));
  // Once closed, the dialog has no view.
  EXPECT_EQ(nullptr, dialog.GetView());
  EXPECT_EQ(-1, GetPrefInt(kPrefOscBasePort, -1));
  EXPECT_EQ(kDefaultOscBasePort, g_OSCBasePort.load());
  // The minutes typed before closing must not be stored either.
  EXPECT_EQ(-1, GetPrefInt(kPrefKeepTapeMinutes, -1));
  dialog.Idle();  // a closed dialog's idle does nothing
}

// ---- The minutes of tape a project keeps ------------------------------------------

struct MinutesCase {
  const char* name;
  const char* typed;  // keys into the emptied field
  const char* shown;  // what the field holds then
  int stored;         // what OK stores; -1: nothing
};
void PrintTo(const MinutesCase& c, std::ostream* out) {
  *out << c.name;
}

class TapeMinutesGui : public PreferencesDialogGui,
                       public ::testing::WithParamInterface<MinutesCase> {};

TEST_P(TapeMinutesGui, OkStoresAWholeNumberUpTo600AndRefusesTheRest) {
  const MinutesCase& c = GetParam();
  // Another field's valid entry is applied whatever this one holds.
  PreferencesDialog& dialog = Open();
  // The port is typed first, so the final check shows a valid port is applied even when the
  // minutes are refused.
  OD::TextEntry& port = ClearPortField(dialog);
  TypeDigits(dialog, port, "7200");
  OD::TextEntry& field = ClearPortField(dialog, "tapm");
  for (const char* key = c.typed; *key != '\0'; ++key) {
    const std::string name = *key == '-' ? "minus" : std::string(1, *key);
    const size_t length = field.Text().size();
    const int bells = driver->BellsRung();
    // Letters ring the bell and add nothing, while digits and minus grow the text, so each key
    // waits for whichever comes first.
    Type(dialog, name.c_str(),
         [&] { return field.Text().size() > length || driver->BellsRung() > bells; });
  }
  EXPECT_EQ(c.shown, field.Text());
  Click(dialog, "ok  ");
  EXPECT_FALSE(dialog.IsOpen());
  EXPECT_EQ(c.stored, GetPrefInt(kPrefKeepTapeMinutes, -1));
  // With nothing stored, KeepTapeMinutes gives the default; otherwise it gives what OK stored.
  EXPECT_EQ(c.stored >= 0 ? c.stored : kDefaultKeepTapeMinutes, KeepTapeMinutes());
  EXPECT_EQ(7200, GetPrefInt(kPrefOscBasePort, -1));
}

// "0600" is stored as 600, while "601" and the eleven-digit number are refused. A minus is
// accepted as text but refused as a value, either leading or inside. Letters never appear in the
// field at all.
INSTANTIATE_TEST_SUITE_P(Preferences, TapeMinutesGui,
                         ::testing::Values(MinutesCase{"Valid", "45", "45", 45},
                                           MinutesCase{"Zero", "0", "0", 0},
                                           MinutesCase{"TheMost", "600", "600", 600},
                                           MinutesCase{"LeadingZeros", "0600", "0600", 600},
                                           MinutesCase{"OneTooMany", "601", "601", -1},
                                           MinutesCase{"Huge", "99999999999", "99999999999", -1},
                                           MinutesCase{"Negative", "-1", "-1", -1},
                                           MinutesCase{"MinusInside", "1-2", "1-2", -1},
                                           MinutesCase{"LettersBeepAndAreNotTyped", "abc", "", -1},
                                           MinutesCase{"Empty", "", "", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreferencesDialogGui, ARefusedEntryLeavesTheStoredMinutes) {
  // A stored 30 is in place before the refused entry of 700, which is above 600.
  SetPrefInt(kPrefKeepTapeMinutes, 30);
  PreferencesDialog& dialog = Open();
  OD::TextEntry& field = ClearPortField(dialog, "tapm");
  TypeDigits(dialog, field, "700");
  Click(dialog, "ok  ");
  // The refused entry must neither store anything nor reset the minutes to the default.
  EXPECT_EQ(30, KeepTapeMinutes());
}

// ---- The web page ---------------------------------------------------------------

TEST_F(PreferencesDialogGui, TheWebButtonHandsThePageToXdgOpenWithoutWaitingOrOurFiles) {
  // A stand-in xdg-open first on PATH: it waits for the test's go-ahead,
  // which comes only after the click has returned, then writes whether it
  // holds the descriptor below and what it was given.
  const std::string folder = data.machine() + "/bin";
  std::filesystem::create_directories(folder);
  // "opened" is what the script writes; "go" is the file the test creates to let the script
  // finish.
  const std::string out = folder + "/opened", go = folder + "/go";
  {
    std::ofstream script(folder + "/xdg-open");
    // The script waits up to 100 times 0.1 s for the go file. It writes its lines to a .tmp file
    // and renames it at the end, so the test never reads a half-written file.
    script << "#!/bin/sh\n"
           << "i=0\n"
           << "while [ ! -e '" << go << "' ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n"
           << "[ -e '" << go << "' ] || echo 'the caller waited' > '" << out << ".tmp'\n"
           << "if [ -e /proc/$$/fd/47 ]; then echo inherited; else echo clean; fi >> '" << out
           << ".tmp'\n"
           << "echo \"$1\" >> '" << out << ".tmp'\n"
           << "mv '" << out << ".tmp' '" << out << "'\n";
  }
  // owner_all gives the owner read, write and execute, so the script can be run.
  std::filesystem::permissions(folder + "/xdg-open", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  // The script's folder goes first on PATH, with a fallback when PATH is unset.
  ScopedEnvironment withStandIn("PATH", folder + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  // A descriptor of the host's that is not closed on exec.
  const int file = open("/dev/null", O_RDONLY);
  // The descriptor from dup2 does not have close-on-exec set, so a child that does not close it
  // would still hold descriptor 47.
  ASSERT_EQ(47, dup2(file, 47));
  close(file);

  PreferencesDialog& dialog = Open();
  // Click returns before the go file exists. If the click waited for the script, it would block
  // out the script's whole polling loop, and "the caller waited" would come first in the file.
  Click(dialog, "vweb");
  // Closing the test's own copy keeps 47 from outliving the test; a copy inherited by the child is
  // not touched.
  close(47);
  EXPECT_TRUE(dialog.IsOpen());
  std::ofstream(go) << "";
  ASSERT_TRUE(IdleUntil(dialog, [&] { return std::filesystem::exists(out); }));
  std::ifstream written(out);
  std::string first, second;
  std::getline(written, first);
  std::getline(written, second);
  // "clean" first means the child held no descriptor 47 and nothing waited on it.
  EXPECT_EQ("clean", first);
  // The second line is the argument the dialog passed.
  EXPECT_EQ(PreferencesDialog::kWebPage, second);
}

// ---- Several dialogs ----------------------------------------------------------

TEST_F(PreferencesDialogGui, TwoOpenDialogsEachWriteTheirKeysAndNoneIsLost) {
  PreferencesDialog& first = Open();
  PreferencesDialog& second = Open();
  // Side by side, so that each can be clicked.
  driver->MoveWindow(second.GetView()->WindowId(), 600, 0);
  // The wait lasts until the window manager has placed the second window at x 600, so clicks on
  // either land on the right window.
  ASSERT_TRUE(IdleUntil(second, [&] {
    int x = 0, y = 0;
    return second.GetView()->ScreenOrigin(&x, &y) && x == 600;
  }));
  Click(first, "rndt");
  Click(second, "lgyf");
  Click(first, "mido");
  // The point comes from the first dialog's radio group. Both dialogs share one layout, so the
  // same view-local point hits choice 2 in the second.
  Click(second, first.Find<OD::RadioGroup>("midr")->ChoiceCentre(2));
  // All four keys must hold their values, although the clicks alternated between the two dialogs.
  EXPECT_EQ(1, GetPrefInt(kPrefRoundedTempos, -1));
  EXPECT_EQ(1, GetPrefInt(kPrefLegacyFilter, -1));
  EXPECT_EQ(0, GetPrefInt(kPrefMidiOutput, -1));
  EXPECT_EQ(1, GetPrefInt(kPrefMidiReceiveOption, -1));
  // Each shows what was clicked in it; the other keeps what it showed.
  EXPECT_EQ(0, first.Find("lgyf")->Value());
  EXPECT_EQ(1, second.Find("lgyf")->Value());
  // The note shows only in the dialog whose MIDI output box was clicked.
  EXPECT_EQ(1, first.Note()->TimesShown());
  EXPECT_EQ(0, second.Note()->TimesShown());
}

// ---- The look -----------------------------------------------------------------

TEST_F(PreferencesDialogGui, DrawsADarkPanelWithLightTextAndAmberChecks) {
  // The rounded-tempos box opens checked, giving one amber mark to sample.
  g_roundedTempos = true;
  PreferencesDialog& dialog = Open();
  // Off and on again: the box as it was, and the reload note below.
  Click(dialog, "mido");
  Click(dialog, "mido");
  OD::Manager& manager = *dialog.GetManager();
  test_gl::Image image{manager.Width(), manager.Height(), {}};
  // The image kept is the second copy, requested only after the first was taken.
  for (int copy = 0; copy < 2; ++copy) {
    manager.RequestFrameCopy();
    ASSERT_TRUE(IdleUntil(dialog, [&] { return manager.TakeFrameCopy(image.rgba); }));
  }
  // The image is saved for looking at.
  test_gl::SaveForViewing(image, "preferences");
  auto brightness = [](const uint8_t* p) { return (p[0] + p[1] + p[2]) / 3; };
  // The panel: dark and grey.
  const uint8_t* panel = image.At(manager.Width() - 3, 3);
  EXPECT_LT(brightness(panel), 60);
  // Red and blue within 8 of each other means grey, not tinted.
  EXPECT_NEAR(panel[0], panel[2], 8);
  // The checked box's mark is amber; the unchecked one's is not.
  auto mark = [&](const char* code) {
    // The mark is sampled 7 pixels in from the box's left edge, at its vertical middle.
    const OD::Bounds box = dialog.Find(code)->LocalBox();
    return image.At(static_cast<int>(box.min.x) + 7,
                    static_cast<int>(0.5f * (box.min.y + box.max.y)));
  };
  const uint8_t* on = mark("rndt");
  // Amber here: red above 200, green between 130 and 190, and blue below 90.
  EXPECT_GT(on[0], 200);
  EXPECT_GT(on[1], 130);
  EXPECT_LT(on[1], 190);
  EXPECT_LT(on[2], 90);
  // The unchecked legacy-filter box must stay dark where the mark would be.
  EXPECT_LT(brightness(mark("lgyf")), 80);
  // Its label, and the note, are text that stands out from the panel.
  auto textPixels = [&](const OD::Bounds& box) {
    int light = 0;
    for (int y = static_cast<int>(box.min.y); y < static_cast<int>(box.max.y); ++y) {
      // The strip starts 24 pixels past the box's left edge, skipping where the mark is sampled,
      // and is 176 pixels wide over the box's rows.
      for (int x = static_cast<int>(box.min.x) + 24; x < static_cast<int>(box.min.x) + 200; ++x) {
        // Any pixel with an average channel value above 110 counts as text.
        if (brightness(image.At(x, y)) > 110) ++light;
      }
    }
    return light;
  };
  EXPECT_GT(textPixels(dialog.Find("rndt")->LocalBox()), 100);
  EXPECT_GT(textPixels(dialog.Note()->LocalBox()), 100);
}

// The layout as the user sees it: every control inside the window, none
// over another, and each caption's text within its own box (measured with
// the dialog's font, size 12).
TEST_F(PreferencesDialogGui, ControlsAndTheirTextsNeitherOverlapNorLeaveTheWindow) {
  PreferencesDialog& dialog = Open();
  OD::Manager& manager = *dialog.GetManager();
  const std::unique_ptr<OD::Font> font = OD::Font::Create({{"DejaVuSans.ttf", 12}});
  ASSERT_NE(nullptr, font);
  std::vector<OD::DialogControl*> controls;
  for (OD::UIElement* element : manager.Root()->Children()) {
    // Every child of the manager's root is taken as a dialog control.
    controls.push_back(static_cast<OD::DialogControl*>(element));
  }
  auto name = [](const OD::DialogControl* control) {
    return control->Code() + " '" + control->Label() + "'";
  };
  for (size_t i = 0; i < controls.size(); ++i) {
    const OD::Bounds& box = controls[i]->LocalBox();
    EXPECT_GE(box.min.x, 0.0f) << name(controls[i]);
    EXPECT_GE(box.min.y, 0.0f) << name(controls[i]);
    // Bounds may touch the window's edges but not cross them.
    EXPECT_LE(box.max.x, static_cast<float>(manager.Width())) << name(controls[i]);
    EXPECT_LE(box.max.y, static_cast<float>(manager.Height())) << name(controls[i]);
    if (controls[i]->Kind() == "label") {
      // Only labels are measured, with the same font size the dialog uses.
      EXPECT_LE(font->GetStringWidth(controls[i]->Label().c_str()), box.max.x - box.min.x)
          << name(controls[i]);
    }
    for (size_t j = i + 1; j < controls.size(); ++j) {
      const OD::Bounds& other = controls[j]->LocalBox();
      // Boxes that share an edge count as apart: x 10 to 50 and x 50 to 90 pass, since 50 <= 50.
      const bool apart = box.max.x <= other.min.x || other.max.x <= box.min.x ||
                         box.max.y <= other.min.y || other.max.y <= box.min.y;
      EXPECT_TRUE(apart) << name(controls[i]) << " and " << name(controls[j]);
    }
  }
}

// Once nothing moves, the window draws no frames at all; the reload note
// fades over many frames, and while it does every frame is drawn whole.
TEST_F(PreferencesDialogGui, FramesStandStillOnlyOnceTheNoteHasFaded) {
  PreferencesDialog& dialog = Open();
  OD::Manager& manager = *dialog.GetManager();
  // Frames take their time, slower under the sanitizers.
  auto idleFor = [&](const std::function<bool()>& done) {
    // Waits here allow 20 seconds instead of IdleUntil's default of 2.
    return IdleUntil(dialog, done, std::chrono::seconds(20));
  };
  ASSERT_TRUE(idleFor([&] { return manager.RenderThreadAtRest(); }));
  const uint64_t still = manager.FramesDrawn();
  // This wait can only time out, so its result is ignored; it is a one-second idle during which no
  // frame may be drawn.
  IdleUntil(dialog, [] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(still, manager.FramesDrawn()) << "frames while nothing moved";
  Click(dialog, "mido");
  // The MIDI output click shows the note once.
  ASSERT_EQ(1, dialog.Note()->TimesShown());
  // A frame begun before the click may still be counted: start after it.
  const uint64_t frames = manager.FramesDrawn();
  ASSERT_TRUE(idleFor([&] { return manager.FramesDrawn() > frames + 2; }));
  // The count is taken once three frames have passed since the click. It must not move while
  // roughly eighteen more frames are drawn.
  const uint64_t live = manager.LiveFramesDrawn();
  ASSERT_TRUE(idleFor([&] { return manager.FramesDrawn() > frames + 20; }));
  EXPECT_EQ(live, manager.LiveFramesDrawn()) << "a frame stood still while the note glowed";
  // Once the note has faded, the render thread must come to rest again.
  EXPECT_TRUE(idleFor([&] { return manager.RenderThreadAtRest(); })) << "the note never faded";
}

// Adds nothing to the fixture: the threaded test runs with the same setup and teardown.
class PreferencesDialogThreaded : public PreferencesDialogGui {};

// The window is used while the host's audio thread plays and automates: the
// globals the check boxes set are read by the engine and the scripts, the
// window's render thread draws what its clicks change.
TEST_F(PreferencesDialogThreaded, ClicksWhileAudioRunsAndTheWindowDraws) {
  // The starting values are saved so the end state can be compared after the three rounds.
  const bool rounded = g_roundedTempos, legacy = g_legacyFilter;
  PreferencesDialog& dialog = Open();
  // The sample rate and the 256-sample block size are set, and resume is called, before the audio
  // thread's first block.
  effect->setSampleRate(48000.0f);
  effect->setBlockSize(256);
  effect->resume();
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    std::vector<float> left(256, 0.1f), right(256, -0.1f), outL(256), outR(256);
    float* in[] = {left.data(), right.data()};
    float* out[] = {outL.data(), outR.data()};
    float value = 0.0f;
    while (!stop) {
      // Parameter 12 rises by 0.01 each block and drops back to 0 once it reaches 0.99, so
      // automation keeps changing while the clicks happen.
      value = value < 0.99f ? value + 0.01f : 0.0f;
      effect->setParameter(12, value);
      // Inputs are constant at 0.1 and -0.1, and the outputs are not checked; the thread only
      // keeps the engine running against the clicks.
      effect->processReplacing(in, out, 256);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int round = 0; round < 3; ++round) {
    // Nine clicks, three on each box, while the audio thread runs.
    for (const char* code : {"rndt", "lgyf", "mido"}) Click(dialog, code);
  }
  // The thread is stopped and joined before the checks, so it no longer runs while the globals are
  // read.
  stop = true;
  audio.join();
  // Three clicks each: every box ends the other way round.
  EXPECT_EQ(!rounded, g_roundedTempos.load());
  EXPECT_EQ(!legacy, g_legacyFilter.load());
  // Each of the three MIDI output clicks shows the note once.
  EXPECT_EQ(3, dialog.Note()->TimesShown());
}

}  // namespace
