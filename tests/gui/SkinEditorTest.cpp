// The skin-built editor under a real X server: a "gui.lua" in a skin folder
// of the user's, chosen by the "Skin" preference, builds the view through the
// skin functions; the tests look at what the factories were asked for, at the
// element tree, at the errors a skin author sees on standard output, and at
// what reopening runs again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "editor/PluginEditor.h"
#include "gui/Controls.h"
#include "osc/OSCHelper.h"
#include "oscpack/ip/UdpSocket.h"
#include "oscpack/osc/OscOutboundPacketStream.h"
#include "gui/Editor.h"
#include "gui/Font.h"
#include "gui/Texture.h"
#include "shell/Preferences.h"
#include "tests/gui/GlTestContext.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/OscTestPort.h"
#include "tests/support/RecordingHost.h"

namespace {

using guitest::EditorFixture;
using guitest::IdleUntil;

// The view size that every skin built by OpenWithCreateUI reports through getWindowSize; kH is
// also given to PointAt with each click position.
constexpr int kW = 400, kH = 300;

// An editor whose skin functions make the plain controls, and that notes
// every factory call as text.
class SkinEditor : public PluginEditor {
 public:
  // Registers "Hello" in the table the skin's button() looks names up in; the -2 is passed on as
  // the help id, which is why the recorded line reads "button -2 'Say hello' ...".
  explicit SkinEditor(AudioEffect* effect) : PluginEditor(effect) {
    m_buttons["Hello"] = {&SkinEditor::Hello, -2};
  }
  // Closing here runs while m_buttons and made still exist, because members are destroyed only
  // after this body and before the base destructor runs.
  ~SkinEditor() override { close(); }

  // The Lua state must exist before anything else runs in it, and the manager is set before
  // LuaGetFonts and LuaCreateUI because the fonts and the element tree they make end up in that
  // manager. The two sizes are ignored; the skin's getWindowSize decides the view's size.
  void CreateUI(float, float) override {
    LuaInit();
    SetManager(new VTmanager(&EffectOwner(), kNumParams));
    LuaGetFonts();
    LuaCreateUI(&m_buttons);
  }
  // Records the skin's second argument as the label, and the parameter name as its resolved id:
  // knob('Delay Time', 'Time', 10, 20, 30) is recorded as "knob 1 'Time' 10 20 30".
  OD::UIElement* CreateKnob(lua_State*, int id, const char* label, float x, float y,
                            float size) override {
    Note("knob", id, label, {x, y, size});
    return new OD::Knob(GetManager(), id, x, y, size);
  }
  // Appends top, the Lua stack height at the call, as a last number. pcall(slider, 'Pitch', 5, 6,
  // 100, 20, 'h', 'for the editor') passes seven arguments, so the line ends in 7.
  OD::UIElement* CreateSlider(lua_State*, int top, int id, float x, float y, float width,
                              float height, OD::Slider::Orientation orientation) override {
    Note("slider", id, orientation == OD::Slider::kHorizontal ? "h" : "v",
         {x, y, width, height, static_cast<float>(top)});
    return new OD::Slider(GetManager(), id, x, y, width, height, orientation);
  }
  // Records the help id where the other factories put a parameter id, and the argument count (top)
  // last: button('Hello', 'Say hello', 10, 10, 80, 20) ends in 6.
  OD::UIElement* CreateButton(lua_State*, int top, const char* label,
                              OD::Button::Callback callback, void* data, float x, float y,
                              float width, float height, int helpId) override {
    Note("button", helpId, label, {x, y, width, height, static_cast<float>(top)});
    return new OD::Button(GetManager(), label, callback, data, x, y, width, height, helpId);
  }
  // Records the button type as its integer value; the tests see 1 for 'toggle' and 0 for 'x'. The
  // eight arguments of luaButton end the line as 8.
  OD::UIElement* CreateLuaButton(lua_State*, int top, const char* label,
                                 OD::Button::Callback callback, void* data, float x, float y,
                                 float width, float height, int helpId,
                                 OD::StatefulButton::Type type) override {
    Note("luaButton", type, label, {x, y, width, height, static_cast<float>(top)});
    return new OD::StatefulButton(GetManager(), label, callback, data, x, y, width, height,
                                  helpId, type);
  }
  // No label and no stack height are recorded, so the text is always empty and only four numbers
  // follow.
  OD::UIElement* CreateDropDown(lua_State*, int id, float x, float y, float width,
                                float height) override {
    Note("dropDown", id, "", {x, y, width, height});
    return new OD::DropDown(GetManager(), id, x, y, width, height);
  }

  // The Lua global's value as text ("nil" when unset).
  std::string Global(const char* name) {
    // Works on the editor's own Lua state, so it sees globals set by the top level, by createUI
    // and by chunks the tests run later.
    lua_State* L = LuaState();
    lua_getglobal(L, name);
    // nil and booleans are spelled out; strings and numbers come from lua_tostring. Anything else,
    // such as a table or function, gives null there and is shown as "?".
    std::string text = lua_isnil(L, -1)       ? "nil"
                       : lua_isboolean(L, -1) ? (lua_toboolean(L, -1) ? "true" : "false")
                                              : (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
    // Pops the value pushed by lua_getglobal so the stack is as it was before the call.
    lua_pop(L, 1);
    return text;
  }
  // std::stod throws std::invalid_argument on "nil" or "?", so call this only for globals that
  // hold numbers.
  double Number(const char* name) { return std::stod(Global(name)); }

  // One line per factory call, in the order the skin made them; the tests compare both the count
  // and the text.
  std::vector<std::string> made;
  int helloCalls = 0;

 private:
  // data is the void* the button was given; going through OD::Editor* first lets the second
  // static_cast adjust the pointer to the SkinEditor around it, which holds only if the pointer
  // was made from an OD::Editor*.
  static void Hello(OD::Button*, void* data) {
    ++static_cast<SkinEditor*>(static_cast<OD::Editor*>(data))->helloCalls;
  }
  // Builds "what id 'text' n1 n2 ..."; each number is cut toward zero to an int, so 10.9 would
  // print as 10.
  void Note(const char* what, int id, const char* text, std::vector<float> numbers) {
    std::string line = std::string(what) + " " + std::to_string(id) + " '" + text + "'";
    for (float n : numbers) line += " " + std::to_string(static_cast<int>(n));
    made.push_back(line);
  }
  // Lent to LuaCreateUI; the skin can look buttons up in it only while createUI runs, and outside
  // that button() fails with "no button lookup table".
  ButtonTable m_buttons;
};

// A skin of the user's, chosen through the preference.
class SkinGui : public EditorFixture {
 protected:
  // Cleared before the base SetUp builds the fixture, so these tests get no render thread and draw
  // only when they idle the editor themselves.
  void SetUp() override {
    renderThread = false;
    EditorFixture::SetUp();
  }
  // The editor is torn down before the preference is cleared, so the next test starts with no skin
  // chosen.
  void TearDown() override {
    EditorFixture::TearDown();
    SetPrefString(kPrefSkin, "");
  }

  // Writes the skin's gui.lua (nothing when script is null), chooses it,
  // and makes the plug-in's editor, which runs it. stdout of that is kept.
  SkinEditor& MakeEditor(const char* script, const std::string& name = "TestSkin") {
    // Skins live under XDG_DATA_HOME, in a folder named by the preference that is set a few lines
    // below.
    const char* home = std::getenv("XDG_DATA_HOME");
    const std::filesystem::path folder =
        std::filesystem::path(home) / "Odrisk/Veltrane/Skins" / name;
    // Removing the folder first keeps a gui.lua from an earlier case from surviving, which the
    // "Missing" case needs because it writes none.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the editor reads it.
    if (script != nullptr) std::ofstream(folder / "gui.lua") << script;
    SetPrefString(kPrefSkin, name);
    // The skin's top level runs during construction, so errors from loading it land in output.
    // Right after this, loads and sizes are both 1.
    testing::internal::CaptureStdout();
    auto* editor = new SkinEditor(effect.get());
    editor->PostConstructor(true, 0, 0);
    // Each MakeEditor or OpenEditor replaces output, so a test sees only the stdout of the latest
    // of the two.
    output = testing::internal::GetCapturedStdout();
    return *editor;
  }
  // Opens the editor as the host does; stdout of that is kept.
  bool OpenEditor() {
    testing::internal::CaptureStdout();
    // effEditOpen answers 1 when the view opened; errors from getWindowSize, the font functions
    // and createUI go to the captured stdout.
    const bool opened =
        effect->dispatcher(effEditOpen, 0, 0, reinterpret_cast<void*>(hostWindow), 0.0f) == 1;
    output = testing::internal::GetCapturedStdout();
    return opened;
  }
  void CloseEditor() { effect->dispatcher(effEditClose, 0, 0, nullptr, 0.0f); }
  // The static_cast holds only after MakeEditor has given the effect a SkinEditor.
  SkinEditor& Skin() { return *static_cast<SkinEditor*>(effect->getEditor()); }
  // GetManager is null while the editor is closed, so call this only between OpenEditor and
  // CloseEditor.
  OD::Manager& Manager() { return *Skin().GetManager(); }
  // The skin with body as its createUI, in a view of kW x kH.
  SkinEditor& OpenWithCreateUI(const std::string& body, const std::string& topLevel = "") {
    const std::string script = "function getWindowSize() return " + std::to_string(kW) + ", " +
                               std::to_string(kH) + " end\n" + topLevel +
                               "\nfunction createUI()\n" + body + "\nend\n";
    MakeEditor(script.c_str());
    // EXPECT rather than ASSERT, so a failed open still hands back the editor, with the skin's
    // output printed.
    EXPECT_TRUE(OpenEditor()) << output;
    return Skin();
  }

  // Stdout from the last MakeEditor or OpenEditor.
  std::string output;
};

// ---- Running the skin ----------------------------------------------------------

TEST_F(SkinGui, TheTopLevelRunsOnceAndEachOpenRunsSizeFontsAndCreateUIAgain) {
  // Each function counts its calls in a global, and "loads or 0" counts how often the top level
  // ran, so reruns can be told apart.
  SkinEditor& editor = MakeEditor(
      "loads = (loads or 0) + 1; sizes, fonts, creates = 0, 0, 0\n"
      "function getWindowSize() sizes = sizes + 1; return 320, 200 end\n"
      "function getFont() fonts = fonts + 1; return {} end\n"
      "function createUI() creates = creates + 1 end\n");
  EXPECT_EQ("", output);
  EXPECT_EQ("1", editor.Global("loads"));
  EXPECT_EQ("1", editor.Global("sizes"));  // the size the host asks for before opening
  ERect* rect = nullptr;
  // effEditGetRect already reports the size from the skin's getWindowSize before any open: 320 by
  // 200.
  ASSERT_EQ(1, effect->dispatcher(effEditGetRect, 0, 0, &rect, 0.0f));
  EXPECT_EQ(320, rect->right);
  EXPECT_EQ(200, rect->bottom);
  // Each open runs getWindowSize, getFont and createUI again but not the top level: after two
  // opens sizes is 1 + 2 = 3, fonts and creates are 2, loads stays 1.
  for (int open = 1; open <= 2; ++open) {
    ASSERT_TRUE(OpenEditor()) << output;
    EXPECT_EQ(320, Manager().Width());
    CloseEditor();
    // Closing drops the manager; the editor itself lives on for the next open.
    EXPECT_EQ(nullptr, editor.GetManager());
  }
  EXPECT_EQ("1", editor.Global("loads"));
  EXPECT_EQ("3", editor.Global("sizes"));
  EXPECT_EQ("2", editor.Global("fonts"));
  EXPECT_EQ("2", editor.Global("creates"));
}

// One broken skin and what must still come out of it.
struct ScriptFailureCase {
  const char* name;
  const char* script;  // null: no gui.lua at all
  const char* expected;
  // Where no getWindowSize was defined before the failure, the tests expect a width of 1.
  int width;  // the view's: what getWindowSize says if it was defined before the failure
};

class SkinScriptFailure : public SkinGui, public ::testing::WithParamInterface<ScriptFailureCase> {};

// Each case's message must appear in the output, and the output must start with "@@@ " (find
// returning 0). No factory is called, since no createUI was defined.
TEST_P(SkinScriptFailure, IsReportedAndTheEditorStillOpens) {
  SkinEditor& editor = MakeEditor(GetParam().script);
  EXPECT_NE(std::string::npos, output.find(GetParam().expected)) << output;
  EXPECT_EQ(0u, output.find("@@@ ")) << output;
  ASSERT_TRUE(OpenEditor());
  EXPECT_EQ(GetParam().width, Manager().Width());
  EXPECT_TRUE(editor.made.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Skin, SkinScriptFailure,
    ::testing::Values(
        ScriptFailureCase{"Missing", nullptr, "failed to run buffer: cannot read gui.lua in ", 1},
        ScriptFailureCase{"SyntaxError", "function getWindowSize( return 1, 1 end",
                          "failed to run buffer: gui.lua:1: ", 1},
        ScriptFailureCase{"RuntimeError",
                          "function getWindowSize() return 300, 200 end\nerror('broken skin')",
                          "failed to run buffer: gui.lua:2: broken skin", 300},
        ScriptFailureCase{"EndlessTopLevel",
                          "function getWindowSize() return 300, 200 end\nwhile true do end",
                          "failed to run buffer: gui.lua ran past its time budget of 1000 ms", 300}),
    [](const auto& info) { return std::string(info.param.name); });

// A createUI failure placed between two knobs.
struct CreateFailureCase {
  const char* name;
  const char* failure;
  const char* expected;
};

class SkinCreateFailure : public SkinGui, public ::testing::WithParamInterface<CreateFailureCase> {};

// The first knob, added before the failure, stays in the tree; the 'Pitch' knob after it is never
// made, so made has one line and the root one child.
TEST_P(SkinCreateFailure, KeepsWhatWasBuiltBeforeIt) {
  SkinEditor& editor = OpenWithCreateUI(std::string("add(knob('Delay Time', '', 10, 10, 40))\n") +
                                        GetParam().failure + "\nadd(knob('Pitch', '', 60, 10, 40))");
  EXPECT_NE(std::string::npos, output.find(GetParam().expected)) << output;
  ASSERT_EQ(1u, editor.made.size());
  EXPECT_EQ("knob 1 '' 10 10 40", editor.made[0]);
  ASSERT_EQ(1u, Manager().Root()->Children().size());
  // The editor works: the knob follows its parameter.
  effect->setParameter(kDelayTime, 0.5f);
  auto* knob = static_cast<OD::Knob*>(Manager().Root()->Children()[0]);
  EXPECT_TRUE(IdleUntil(editor, [&] { return knob->Value() == 0.5f; }));
}

// CaughtEndlessLoop shows that a pcall inside the loop does not catch the budget's end: createUI
// is still stopped with the same message.
INSTANTIATE_TEST_SUITE_P(
    Skin, SkinCreateFailure,
    ::testing::Values(
        CreateFailureCase{"Error", "error('no more')",
                          "@@@ gui.lua: error in createUI: gui.lua:5: no more"},
        CreateFailureCase{"EndlessLoop", "while true do end",
                          "@@@ gui.lua: createUI ran past its time budget of 1000 ms"},
        CreateFailureCase{"CaughtEndlessLoop", "while true do pcall(function() while true do end end) end",
                          "@@@ gui.lua: createUI ran past its time budget of 1000 ms"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The skin functions -------------------------------------------------------

TEST_F(SkinGui, FunctionsThatReadFromTheEndIgnoreExtraLeadingArguments) {
  // Both knob calls record the same line because arguments are read from the end; the group and
  // colour calls are also given leading extras, which must be ignored.
  SkinEditor& editor = OpenWithCreateUI(
      "local a = knob('Delay Time', 'Time', 10, 20, 30)\n"
      "local b = knob('ignored', 'Delay Time', 'Time', 10, 20, 30)\n"
      "local g = group('extra', 'Tape')\n"
      "g:add(a)\n"
      "g.setPosition('extra', g, 100, 50)\n"
      "w1, h1 = g:width(), g:height()\n"
      "w2, h2 = g.width('extra', g), g.height('extra', g)\n"
      "setGroupActiveColour('extra', 0.25, 0.5, 0.75, 1)\n"
      "setGroupInactiveColour('extra', 'more', 0.5, 0.25, 0, 0.5)\n"
      "setBackgroundColour('extra', 0.1, 0.2, 0.3)\n");
  ASSERT_EQ(2u, editor.made.size()) << output;
  EXPECT_EQ(editor.made[0], editor.made[1]);
  EXPECT_EQ("knob 1 'Time' 10 20 30", editor.made[0]);
  // The knob a went into the group, not the view, so the group is the root's first child; at(0)
  // throws if the root is empty.
  auto* group = dynamic_cast<OD::NamedGroup*>(Manager().Root()->Children().at(0));
  ASSERT_NE(nullptr, group);
  EXPECT_EQ("Tape", group->Title());
  EXPECT_EQ(100.0f, group->Offset().x);
  EXPECT_EQ(50.0f, group->Offset().y);
  EXPECT_EQ(editor.Global("w1"), editor.Global("w2"));
  EXPECT_EQ(editor.Global("h1"), editor.Global("h2"));
  // The group colours are static members, so what this test stores stays for later tests in the
  // same process. The last four arguments are read: 0.75 is z of the active colour, 0.5 is w of
  // the inactive one.
  EXPECT_EQ(0.75f, OD::NamedGroup::ms_activeTargetColour.Load().z);
  EXPECT_EQ(0.5f, OD::NamedGroup::ms_inactiveTargetColour.Load().w);
}

// A slider orientation string and the letter it should give.
struct OrientationCase {
  const char* text;
  const char* made;  // "h", "v", or null for the error
};

class SkinSliderOrientation : public SkinGui,
                              public ::testing::WithParamInterface<OrientationCase> {};

// Seven arguments go to slider, so a slider that is made ends its recorded line with 7.
TEST_P(SkinSliderOrientation, IsJudgedByTheFirstLetter) {
  SkinEditor& editor = OpenWithCreateUI(std::string("ok, err = pcall(slider, 'Pitch', 5, 6, 100, 20, '") +
                                        GetParam().text + "', 'for the editor')");
  if (GetParam().made != nullptr) {
    // On a failure, the error text caught by pcall is printed.
    ASSERT_EQ(1u, editor.made.size()) << editor.Global("err");
    // The seven arguments are there for the concrete editor to read on.
    EXPECT_EQ("slider " + std::to_string(kPitch) + " '" + GetParam().made + "' 5 6 100 20 7",
              editor.made[0]);
  } else {
    EXPECT_TRUE(editor.made.empty());
    EXPECT_EQ(std::string("unknown slider orientation: ") + GetParam().text,
              editor.Global("err"));
  }
}

// Only the first letter counts, and it is case-sensitive: "hx" gives h, while "Horizontal", "x"
// and "" are errors.
INSTANTIATE_TEST_SUITE_P(Skin, SkinSliderOrientation,
                         ::testing::Values(OrientationCase{"horizontal", "h"},
                                           OrientationCase{"h", "h"}, OrientationCase{"hx", "h"},
                                           OrientationCase{"vertical", "v"},
                                           OrientationCase{"v", "v"}, OrientationCase{"x", nullptr},
                                           OrientationCase{"Horizontal", nullptr},
                                           OrientationCase{"", nullptr}));

// A bad call to a skin function and the end of the message it must give.
struct ErrorCase {
  const char* name;
  const char* call;
  const char* expected;  // the error's text ends with this
};

class SkinErrors : public SkinGui, public ::testing::WithParamInterface<ErrorCase> {};

// The group g and the knob k exist before each call, so the cases can pass the wrong kind of
// userdata.
TEST_P(SkinErrors, NameWhatIsWrong) {
  SkinEditor& editor = OpenWithCreateUI(std::string("local g = group('G')\n"
                                                    "local k = knob('Pitch', '', 0, 0, 10)\n"
                                                    "ok, err = pcall(function() ") +
                                        GetParam().call + " end)");
  EXPECT_EQ("false", editor.Global("ok"));
  const std::string error = editor.Global("err");
  const std::string expected = GetParam().expected;
  ASSERT_GE(error.size(), expected.size()) << error;
  // Only the end of the text is compared, so any location Lua puts in front of the message does
  // not matter.
  EXPECT_EQ(expected, error.substr(error.size() - expected.size())) << error;
}

// add() takes only elements, so a number and a group are both refused, and g.add(k, k) passes a
// knob where a group is expected. Ids 82 and -1 are both outside the range.
INSTANTIATE_TEST_SUITE_P(
    Skin, SkinErrors,
    ::testing::Values(
        ErrorCase{"UnknownName", "getParameter('Delay Tim')", "parameter not found: 'Delay Tim'"},
        ErrorCase{"UnknownNameForAKnob", "knob('Nope', '', 0, 0, 10)",
                  "parameter not found: 'Nope'"},
        ErrorCase{"IdPastTheLast", "setParameter(82, 1)", "parameter out of range: 82"},
        ErrorCase{"NegativeId", "getParameter(-1)", "parameter out of range: -1"},
        ErrorCase{"UnknownButton", "button('Goodbye', 'x', 0, 0, 10, 10)",
                  "button not found: Goodbye"},
        ErrorCase{"LuaButtonWithoutAFunction", "luaButton('f', 'x', 'help', 't', 0, 0, 10, 10)",
                  "first argument to luaButton() is not a function"},
        ErrorCase{"FontWithoutAFunction", "font({})", "first argument to font() is not a function"},
        ErrorCase{"AddANumber", "add(5)", "bad argument #1 to 'add' (element expected)"},
        ErrorCase{"AddAGroup", "add(g)", "(element expected, got userdata)"},
        ErrorCase{"GroupMethodOnAKnob", "g.add(k, k)", "(ODgui.Group expected, got userdata)"},
        ErrorCase{"TooFewForAKnob", "knob(1, 2)", "knob expects 5 arguments, got 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// button() is called once inside createUI and once through "later", a top-level function called
// after createUI has returned.
TEST_F(SkinGui, TheButtonTableIsThereOnlyWhileCreateUIRuns) {
  SkinEditor& editor = OpenWithCreateUI(
      "add(button('Hello', 'Say hello', 10, 10, 80, 20))",
      "later = function() return pcall(button, 'Hello', 'again', 0, 0, 1, 1) end");
  ASSERT_EQ(1u, editor.made.size());
  // -2 is the help id registered in the constructor; the 6 is the number of arguments.
  EXPECT_EQ("button -2 'Say hello' 10 10 80 20 6", editor.made[0]);
  lua_State* L = editor.LuaState();
  lua_getglobal(L, "later");
  // lua_pcall returns 0 because "later" catches the failure itself and returns pcall's two
  // results.
  ASSERT_EQ(0, lua_pcall(L, 0, 2, 0));
  EXPECT_FALSE(lua_toboolean(L, -2));
  EXPECT_STREQ("no button lookup table", lua_tostring(L, -1));
  lua_pop(L, 2);
  // The compiled-in action runs at the release, with the editor as its data.
  PointAt(50, 20, kH);
  driver->Button(1, true);
  driver->Button(1, false);
  // Hello runs once, after the release.
  EXPECT_TRUE(IdleUntil(editor, [&] { return editor.helloCalls == 1; }));
}

// Once createUI has returned, the render thread walks the tree: nothing may
// be made or linked into it any more, whoever calls (a Lua button's
// function, a function the skin kept).
struct LateBuildCase {
  const char* name;
  const char* call;
  const char* expected;  // the error's text ends with this
};

class SkinLateBuild : public SkinGui, public ::testing::WithParamInterface<LateBuildCase> {};

// Runs each call after createUI has returned and checks that the element, texture and factory
// counts, the root's single child and the empty skin fonts are all unchanged.
TEST_P(SkinLateBuild, IsRefusedByNameAndLeavesTheTreeAsItWas) {
  SkinEditor& editor = OpenWithCreateUI(
      "g = group('G')\n"
      "k = knob('Pitch', '', 0, 0, 10)\n"
      "g:add(k)\n");
  // Counts are taken after the open, so only changes made by the late call would show.
  const size_t elements = Manager().Elements().size();
  const size_t textures = Manager().Textures().size();
  const size_t made = editor.made.size();
  lua_State* L = editor.LuaState();
  const std::string chunk = std::string("ok, err = pcall(function() ") + GetParam().call + " end)";
  // luaL_dostring returns 0 because the pcall inside the chunk catches the refusal.
  ASSERT_EQ(0, luaL_dostring(L, chunk.c_str())) << lua_tostring(L, -1);
  EXPECT_EQ("false", editor.Global("ok"));
  const std::string error = editor.Global("err");
  const std::string expected = GetParam().expected;
  ASSERT_GE(error.size(), expected.size()) << error;
  EXPECT_EQ(expected, error.substr(error.size() - expected.size())) << error;
  EXPECT_EQ(elements, Manager().Elements().size());
  EXPECT_EQ(textures, Manager().Textures().size());
  EXPECT_EQ(made, editor.made.size());
  EXPECT_EQ(1u, Manager().Root()->Children().size());
  EXPECT_TRUE(Manager().SkinFonts().empty());
}

// button() fails with a different message from the others because its table is gone once createUI
// has returned; add(k) is refused for the view and for a group alike.
INSTANTIATE_TEST_SUITE_P(
    Skin, SkinLateBuild,
    ::testing::Values(
        LateBuildCase{"Group", "group('H')", "group() can only be called while createUI() builds the view"},
        LateBuildCase{"Knob", "knob('Pitch', '', 0, 0, 10)", "knob() can only be called while createUI() builds the view"},
        LateBuildCase{"Slider", "slider('Pitch', 0, 0, 10, 10, 'h')",
                      "slider() can only be called while createUI() builds the view"},
        LateBuildCase{"DropDown", "dropDown('Pitch', 0, 0, 10, 10)",
                      "dropDown() can only be called while createUI() builds the view"},
        LateBuildCase{"LuaButton", "luaButton(function() end, 'B', '', 'toggle', 0, 0, 10, 10)",
                      "luaButton() can only be called while createUI() builds the view"},
        LateBuildCase{"Button", "button('Hello', 'x', 0, 0, 10, 10)", "no button lookup table"},
        LateBuildCase{"Texture", "texture('knobs.png')",
                      "texture() can only be called while createUI() builds the view"},
        LateBuildCase{"Font", "font(function() return {{name = 'DejaVuSans.ttf', size = 9}} end)",
                      "font() can only be called while createUI() builds the view"},
        LateBuildCase{"AddToTheView", "add(k)", "add() can only be called while createUI() builds the view"},
        LateBuildCase{"AddToAGroup", "g:add(k)", "add() can only be called while createUI() builds the view"}),
    [](const auto& info) { return std::string(info.param.name); });

// The type 'toggle' is recorded as 1 and 'x' as 0; counts() and states() let the test read the Lua
// side after each click.
TEST_F(SkinGui, LuaButtonsRunTheirFunctionAtThePress) {
  SkinEditor& editor = OpenWithCreateUI(
      "presses = {t = 0, m = 0}\n"
      "toggle = luaButton(function() presses.t = presses.t + 1 end, 'T', 'Toggles', 'toggle', "
      "10, 10, 40, 20)\n"
      "moment = luaButton(function() presses.m = presses.m + 1 end, 'M', 'Momentary', 'x', "
      "60, 10, 40, 20)\n"
      "add(toggle); add(moment)\n"
      "function counts() return presses.t .. ' ' .. presses.m end\n"
      "function states() return tostring(toggle:getState()) .. ' ' .. "
      "tostring(moment:getState()) end\n");
  ASSERT_EQ(2u, editor.made.size());
  EXPECT_EQ("luaButton 1 'T' 10 10 40 20 8", editor.made[0]);
  EXPECT_EQ("luaButton 0 'M' 60 10 40 20 8", editor.made[1]);
  // Calls a global Lua function with no arguments and returns its one result as text.
  auto call = [&](const char* function) {
    lua_State* L = editor.LuaState();
    lua_getglobal(L, function);
    EXPECT_EQ(0, lua_pcall(L, 0, 1, 0));
    std::string text = lua_tostring(L, -1);
    lua_pop(L, 1);
    return text;
  };
  // x = 30 lies in the toggle (10 to 50) and x = 80 in the momentary button (60 to 100); both are
  // pressed at y = 20.
  for (float x : {30.0f, 80.0f}) {
    PointAt(x, 20, kH);
    driver->Button(1, true);
    // Waits until the press has reached the manager before reading the counts.
    ASSERT_TRUE(IdleUntil(editor, [&] { return Manager().IsClickActive(); }));
    // Already at the press, before any release.
    EXPECT_EQ(x < 50 ? "1 0" : "1 1", call("counts"));
    driver->Button(1, false);
    ASSERT_TRUE(IdleUntil(editor, [&] { return !Manager().IsClickActive(); }));
  }
  // The toggle stays on; the momentary one is back to true at rest.
  EXPECT_EQ("true true", call("states"));
  // The help text went into the manager's help strings.
  auto* toggle = static_cast<OD::StatefulButton*>(Manager().Root()->Children()[0]);
  // The help text given to luaButton is stored under the button's help id.
  EXPECT_STREQ("Toggles", Manager().HelpString(toggle->HelpId()));
}

TEST_F(SkinGui, ParametersReadInRealUnitsAndSetAsTheUsersEdit) {
  // The value is set in normalised form from the real 2.5, and the edit log is then cleared, so
  // only the skin's edits remain in it.
  effect->setParameter(kDelayTime, NormalisedFromReal(kDelayTime, 2.5f));
  host.editLog.clear();
  SkinEditor& editor = OpenWithCreateUI(
      "byName, byId = getParameter('Delay Time'), getParameter(1)\n"
      "id = getParameterID('Pitch')\n"
      "add(knob('Master feedback', '', 10, 10, 40))\n"
      "setParameter('Master feedback', 25)");
  // getParameter returns the real value, 2.5, by name or by id.
  EXPECT_EQ(2.5, editor.Number("byName"));
  EXPECT_EQ(editor.Global("byName"), editor.Global("byId"));
  EXPECT_EQ(std::to_string(kPitch), editor.Global("id"));
  // setParameter takes real units: 25 is stored as 25 and is reported to the host as one begin,
  // automate, end edit.
  EXPECT_EQ(25.0f, effect->GetParameterValue(kMasterFeedback));
  const std::vector<std::string> edits = {"begin " + std::to_string(kMasterFeedback),
                                          "automate " + std::to_string(kMasterFeedback),
                                          "end " + std::to_string(kMasterFeedback)};
  EXPECT_EQ(edits, host.editLog);
  // The knob shows it after the next idle calls, as any change.
  auto* knob = static_cast<OD::Knob*>(Manager().Root()->Children()[0]);
  // The knob shows 25 as 0.25, as 75 shows as 0.75 in the next test.
  EXPECT_TRUE(IdleUntil(editor, [&] { return knob->Value() == 0.25f; }));
}

TEST_F(SkinGui, ControlsShowTheValuesOfAProgramTheHostSwitchesTo) {
  SkinEditor& editor = OpenWithCreateUI("add(knob('Master feedback', '', 10, 10, 40))");
  auto* knob = static_cast<OD::Knob*>(Manager().Root()->Children()[0]);
  effect->setParameter(kMasterFeedback, 0.25f);
  ASSERT_TRUE(IdleUntil(editor, [&] { return knob->Value() == 0.25f; }));
  // Program 1 holds its own value, set without the editor hearing of it.
  effect->Program(1)->SetParameter(kMasterFeedback, 75.0f);
  effect->dispatcher(effSetProgram, 0, 1, nullptr, 0.0f);
  EXPECT_TRUE(IdleUntil(editor, [&] { return knob->Value() == 0.75f; }));
}

// The knob is added to the group, which is moved, hidden and asked for its bounds; b is made but
// never added.
TEST_F(SkinGui, GroupsAndElementsAnswerTheirMethods) {
  SkinEditor& editor = OpenWithCreateUI(
      "local g = group('Tape')\n"
      "k = knob('Pitch', '', 10, 20, 30)\n"
      "g:add(k)\n"
      "g:setPosition(100, 50)\n"
      "x0, y0, x1, y1 = g:bounds()\n"
      "knobState = k:getState(); k:setState(true); knobStateAfter = k:getState()\n"
      "g:setVisible(false); groupVisible, knobVisible = g:isVisible(), k:isVisible()\n"
      "b = luaButton(function() end, 'B', '', 'toggle', 0, 0, 10, 10)\n"
      "b:setState(true); buttonState = b:getState()\n");
  // The knob's box and the margin of 10 on each side, moved by the offset.
  EXPECT_EQ("100", editor.Global("x0"));
  // Knob at (10, 20), size 30, margin 10, offset (100, 50): x0 = 10 - 10 + 100 = 100, y0 = 20 - 10
  // + 50 = 60, x1 = 10 + 30 + 10 + 100 = 150, y1 = 20 + 30 + 10 + 50 = 110.
  EXPECT_EQ("60", editor.Global("y0"));
  EXPECT_EQ("150", editor.Global("x1"));
  EXPECT_EQ("110", editor.Global("y1"));
  EXPECT_EQ("false", editor.Global("knobState"));
  // A knob's state stays false even after setState(true).
  EXPECT_EQ("false", editor.Global("knobStateAfter"));
  EXPECT_EQ("false", editor.Global("groupVisible"));
  // Hiding the group hides the knob it holds too.
  EXPECT_EQ("false", editor.Global("knobVisible"));
  EXPECT_EQ("true", editor.Global("buttonState"));
  // Elements wait outside the tree until added; groups add themselves.
  EXPECT_EQ(1u, Manager().Root()->Children().size());
}

TEST_F(SkinGui, BannerBackgroundTexturesAndFontsReachTheManager) {
  // getLabelFont throws and getTextFieldFont is a number, not a function, so neither font is made,
  // while getFont gives the main font at size 12.
  SkinEditor& editor = OpenWithCreateUI(
      "setBannerColour(0.5, 0.25, 0.125, 1)\n"
      "setBannerPosition(40, false)\n"
      "setBannerTextColour(0.1, 0.2, 0.3, 0.4)\n"
      "tex = texture('knobs.png')\n"
      "made = font(function() return {{name = 'no-such-font.ttf', size = 12}, "
      "{name = 'DejaVuSans.ttf', size = 11}} end)\n"
      "none = font(function() return 7 end)\n"
      "redrawLabels()\n",
      "function getFont() return {{name = 'DejaVuSans.ttf', size = 12}} end\n"
      "function getLabelFont() error('no label font') end\n"
      "getTextFieldFont = 5\n");
  EXPECT_EQ(40.0f, Manager().BannerY());
  // The false flag of setBannerPosition hides the version text.
  EXPECT_FALSE(Manager().ShowsVersionText());
  EXPECT_EQ(0.4f, OD::Manager::m_bannerTextColour.Load().w);
  ASSERT_NE(nullptr, Manager().MainFont());
  EXPECT_EQ(12, Manager().MainFont()->Size());
  EXPECT_EQ(nullptr, Manager().LabelFont());
  EXPECT_EQ(nullptr, Manager().TextFieldFont());
  // An error in a font function is reported with the "@@@ gui.lua:" prefix.
  EXPECT_NE(std::string::npos, output.find("@@@ gui.lua: error in getLabelFont: "));
  ASSERT_EQ(1u, Manager().SkinFonts().size());
  // Of the two fonts asked for, the missing file is skipped and only the size 11 font is kept.
  EXPECT_EQ(11, Manager().SkinFonts()[0]->Size());
  EXPECT_EQ("knobs.png", Manager().Textures().back()->GetName());
  lua_State* L = editor.LuaState();
  lua_getglobal(L, "none");
  EXPECT_TRUE(lua_isuserdata(L, -1));  // a font userdata that holds none
  lua_pop(L, 1);
  // setBannerPosition without the flag shows the version text again.
  lua_getglobal(L, "setBannerPosition");
  lua_pushnumber(L, 30);
  ASSERT_EQ(0, lua_pcall(L, 1, 0, 0));
  EXPECT_TRUE(Manager().ShowsVersionText());
  // Restores the static colour so the 0.4 stored here does not reach later tests in this process.
  OD::Manager::m_bannerTextColour.Store({0.6f, 0.6f, 0.6f, 1.0f});
}

TEST_F(SkinGui, WhatASkinKeptFromAnEarlierOpenIsRefused) {
  // On the first open kept is nil; on the second, createUI finds the knob kept from the first open
  // and its setVisible is refused.
  SkinEditor& editor = OpenWithCreateUI(
      "if kept then ok, err = pcall(function() kept:setVisible(false) end) end\n"
      "kept = knob('Pitch', '', 0, 0, 10)\n");
  CloseEditor();
  ASSERT_TRUE(OpenEditor());
  EXPECT_EQ("false", editor.Global("ok"));
  EXPECT_NE(std::string::npos, editor.Global("err").find("belongs to an editor since closed"));
  // While closed, building fails with a message instead of touching nothing.
  CloseEditor();
  lua_State* L = editor.LuaState();
  // While closed, even building a knob fails, and luaL_dostring leaves the message on the stack.
  ASSERT_NE(0, luaL_dostring(L, "knob('Pitch', '', 0, 0, 10)"));
  EXPECT_NE(nullptr, std::strstr(lua_tostring(L, -1), "knob: the editor is not open"));
  lua_pop(L, 1);
}

// ---- Drawing ---------------------------------------------------------------------

// With the render thread: the view shows changes from anywhere in the next
// frames.
class SkinRenderGui : public SkinGui {
 protected:
  // Skips SkinGui::SetUp, so renderThread keeps the fixture's value and frames are drawn by the
  // render thread; SkinGui's TearDown still runs.
  void SetUp() override {
    EditorFixture::SetUp();  // the render thread runs
  }
};

TEST_F(SkinRenderGui, AKnobTurnsWhenAMidiScriptOrAnOscMessageChangesItsParameter) {
  using guitest::YellowNear;
  // The default script's CC 13 is "Master feedback"; OSC on a port of this
  // process's own.
  const int port = osctest::BasePort() + 57;
  // The base is set one below the wanted port, and the offset parameter is moved off zero; the
  // loop below waits up to five seconds for the OSC side to report the port.
  g_OSCBasePort.store(port - 1);
  effect->setParameter(kOscPortOffset, 0.01f);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (effect->Osc()->CurrentPort() != port && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(port, effect->Osc()->CurrentPort());
  SkinEditor& editor = OpenWithCreateUI("add(knob('Master feedback', '', 100, 50, 60))");
  // Centre (130, 80), radius 30: half-way points straight up, the top of
  // the range 135 degrees clockwise from there, down and right.
  effect->setParameter(kMasterFeedback, 0.5f);
  // Waits for a frame drawn after the change.
  test_gl::Image frame = guitest::NextFrame(editor, Manager());
  EXPECT_TRUE(YellowNear(frame, 130, 100));

  // Controller 13 at 127 puts the parameter at its top, 100.
  SendMidi(effect->getAeffect(), {{0xB0, 13, 127}});
  ASSERT_EQ(100.0f, effect->GetParameterValue(kMasterFeedback));
  frame = guitest::NextFrame(editor, Manager());
  test_gl::SaveForViewing(frame, "skin-knob-midi");
  EXPECT_TRUE(YellowNear(frame, 145, 65));
  EXPECT_FALSE(YellowNear(frame, 130, 100));

  char buffer[256];
  osc::OutboundPacketStream packet(buffer, sizeof buffer);
  // A "/set" message with the parameter id and a real value of 50.
  packet << osc::BeginMessage("/set") << static_cast<osc::int32>(kMasterFeedback) << 50.0f
         << osc::EndMessage;
  UdpTransmitSocket(IpEndpointName("127.0.0.1", port)).Send(packet.Data(), packet.Size());
  // The message arrives on another thread, so the test idles until the value has changed.
  ASSERT_TRUE(IdleUntil(editor, [&] { return effect->GetParameterValue(kMasterFeedback) == 50.0f; }));
  frame = guitest::NextFrame(editor, Manager());
  test_gl::SaveForViewing(frame, "skin-knob-osc");
  EXPECT_TRUE(YellowNear(frame, 130, 100));
  EXPECT_FALSE(YellowNear(frame, 145, 65));
  // Puts the port settings back, since g_OSCBasePort is global.
  effect->setParameter(kOscPortOffset, 0.0f);
  g_OSCBasePort.store(kDefaultOscBasePort);
}

// The host may automate on its audio thread while its user-interface thread
// opens and closes the editor.
class SkinEditorThreaded : public SkinGui {};

TEST_F(SkinEditorThreaded, ChangesFromAnotherThreadMeetOpeningAndClosingSafely) {
  // Only MakeEditor here: the opens happen in the loop while the audio thread runs.
  MakeEditor("function getWindowSize() return 200, 100 end\n"
             "function createUI() add(knob('Pitch', '', 10, 10, 40)) end\n");
  std::atomic<bool> done{false};
  std::thread audio([&] {
    // Steps 0, 0.125, ... 1.0, then back to 0, since 1.0 is not below 1.
    float value = 0.0f;
    while (!done.load()) {
      effect->setParameter(kPitch, value);
      value = value < 1.0f ? value + 0.125f : 0.0f;
    }
  });
  // Twenty opens, each with one idle call and a close, race the audio thread's setParameter calls.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(OpenEditor());
    Skin().idle();
    CloseEditor();
  }
  done.store(true);
  audio.join();
  ASSERT_TRUE(OpenEditor());
  // After the thread has stopped, a last change must still reach the knob.
  effect->setParameter(kPitch, 1.0f);
  auto* knob = static_cast<OD::Knob*>(Manager().Root()->Children()[0]);
  EXPECT_TRUE(IdleUntil(Skin(), [&] { return knob->Value() == 1.0f; }));
}

// A skin's Lua button that tries to build controls (refused: the render
// thread walks the tree) and changes existing ones (visibility, a group's
// position, the banner and background) while the view draws, clicked through
// the X server again and again. VELTRANE_LUA_BUTTON_CLICKS sets how often
// (200 for a long run by hand).
TEST_F(SkinEditorThreaded, ALuaButtonThatBuildsAndMovesWhileTheViewDrawsIsRefusedAndSafe) {
  int clicks = 20;
  if (const char* text = std::getenv("VELTRANE_LUA_BUTTON_CLICKS")) clicks = std::atoi(text);
  // createUI passes press, a global defined by the top level, which has run by then. Each press
  // tries seven builders, each refused, then changes visibility, the group's position, the banner,
  // the background and the group colour.
  OpenWithCreateUI(
      "g = group('Tape')\n"
      "k = knob('Pitch', 'Pitch', 10, 10, 40)\n"
      "g:add(k)\n"
      "g:setPosition(20, 100)\n"
      "s = slider('Pitch', 100, 10, 100, 20, 'h')\n"
      "add(s)\n"
      "b = luaButton(press, 'B', 'Builds', 'toggle', 300, 10, 40, 20)\n"
      "add(b)\n",
      "clicks, refused, built = 0, 0, 0\n"
      "local builders = {\n"
      "  function() add(knob('Pitch', '', 200, 200, 30)) end,\n"
      "  function() g:add(slider('Pitch', 0, 0, 50, 10, 'v')) end,\n"
      "  function() group('More') end,\n"
      "  function() add(luaButton(press, 'C', '', 'momentary', 0, 0, 5, 5)) end,\n"
      "  function() add(dropDown('Pitch', 0, 0, 50, 10)) end,\n"
      "  function() texture('knobs.png') end,\n"
      "  function() add(k) end,\n"
      "}\n"
      "function press()\n"
      "  clicks = clicks + 1\n"
      "  for _, f in ipairs(builders) do\n"
      "    local ok, err = pcall(f)\n"
      "    if ok then built = built + 1\n"
      "    elseif string.find(err, 'can only be called while createUI', 1, true) then\n"
      "      refused = refused + 1 end\n"
      "  end\n"
      "  k:setVisible(clicks % 2 == 0)\n"
      "  g:setVisible(clicks % 3 ~= 0)\n"
      "  s:setVisible(clicks % 4 ~= 0)\n"
      "  g:setPosition(20 + clicks % 5, 100 + clicks % 7)\n"
      "  setBannerPosition(250 + clicks % 2 * 10, clicks % 2 == 0)\n"
      "  setBannerColour(0.5, 0.5, clicks % 2, 0.5)\n"
      "  setBackgroundColour(0.1, clicks % 3 / 3, 0.2)\n"
      "  setGroupActiveColour(1, clicks % 2, 0, 1)\n"
      "end\n");
  SkinEditor& editor = Skin();
  const size_t elements = Manager().Elements().size();
  // The first frame can take a while to come, so the wait is up to 20 s.
  ASSERT_TRUE(IdleUntil(editor, [&] { return Manager().FramesDrawn() > 0; },
                        std::chrono::seconds(20)));
  for (int i = 1; i <= clicks; ++i) {
    // (320, 20) lies inside the Lua button's box, x 300 to 340 and y 10 to 30.
    PointAt(320, 20, kH);
    driver->Button(1, true);
    ASSERT_TRUE(IdleUntil(editor, [&] { return Manager().IsClickActive(); },
                          std::chrono::seconds(20)));
    driver->Button(1, false);
    ASSERT_TRUE(IdleUntil(editor, [&] { return !Manager().IsClickActive(); },
                          std::chrono::seconds(20)));
    // Some frames are drawn between clicks, of the tree as the click left it.
    const uint64_t frames = Manager().FramesDrawn();
    ASSERT_TRUE(IdleUntil(editor, [&] { return Manager().FramesDrawn() > frames; },
                          std::chrono::seconds(20)))
        << "click " << i;
  }
  EXPECT_EQ(std::to_string(clicks), editor.Global("clicks"));
  // All seven builders are refused on each click, add(k) included, so refused is 7 times the
  // clicks and built stays 0.
  EXPECT_EQ(std::to_string(7 * clicks), editor.Global("refused"));
  EXPECT_EQ("0", editor.Global("built"));
  EXPECT_EQ(elements, Manager().Elements().size());
  // The root holds g, s and b, in that order.
  ASSERT_EQ(3u, Manager().Root()->Children().size());
  auto* group = static_cast<OD::Group*>(Manager().Root()->Children()[0]);
  // With the default 20 clicks: x = 20 + 20 % 5 = 20, y = 100 + 20 % 7 = 106; 20 % 3 is 2, so the
  // group is visible; the banner is at 250 + 0 = 250.
  EXPECT_EQ(static_cast<float>(20 + clicks % 5), group->Offset().x);
  EXPECT_EQ(static_cast<float>(100 + clicks % 7), group->Offset().y);
  EXPECT_EQ(clicks % 3 != 0, group->IsVisible());
  // The group's visibility, set after the knob's, is passed on to it.
  EXPECT_EQ(clicks % 3 != 0, group->Children()[0]->IsVisible());
  EXPECT_EQ(static_cast<float>(250 + clicks % 2 * 10), Manager().BannerY());
}

// ---- The numeric key filter ----------------------------------------------------

TEST(NumericFilter, PassesDigitsMinusBackspaceAndArrowsOnly) {
  // One key event and whether the filter lets it through.
  struct Key {
    int key;
    char character;
    bool passes;
  };
  const Key keys[] = {{0, '0', true},   {0, '9', true},    {0, '-', true},  {8, '\b', true},
                      {28, 0, true},    {31, 0, true},     {0, '.', false}, {13, '\r', false},
                      {0, 'a', false},  {127, 0x7f, false}, {32, ' ', false}};
  for (const Key& k : keys) {
    // A null first argument shows that the filter decides from the key and the character alone.
    EXPECT_EQ(k.passes, OD::Editor::NumericFilter(nullptr, k.key, k.character, 0))
        << k.key << " '" << k.character << "'";
  }
}

}  // namespace
