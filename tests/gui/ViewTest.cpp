// The editor's view under a real X server: clicks, drags, keys and hover
// made with XTest on the test's own connection reach the elements through
// the view's pump, as they do in a host.
#include <gtest/gtest.h>

#include "tests/gui/GuiTestSupport.h"

// Last: Xlib's macros must not meet the headers above.
#include <X11/Xlib.h>

namespace {

using guitest::Call;
using guitest::EditorFixture;
using guitest::IdleAWhile;
using guitest::IdleUntil;
using guitest::Probe;
using guitest::TestEditor;

constexpr int kW = 200, kH = 100;

class ViewGui : public EditorFixture {
 protected:
  // Two probes side by side: A at x 10..60, B at x 100..150, both y 20..60,
  // in a group offset by (0, 0).
  void OpenTwoProbes() {
    Open(kW, kH, [this](OD::Manager& m) {
      // The numbers are x, y, width and height, so A covers x 10+50 = 60 and y 20+40 = 60, as the
      // comment above says; a and b are set inside the callback, which has run by the time the
      // tests use them.
      a = new Probe(&m, &log, "A", 10, 20, 50, 40);
      b = new Probe(&m, &log, "B", 100, 20, 50, 40);
      // Only elements added under the root are hit by clicks; the loose probe test shows one left
      // out still gets a hover region.
      m.Root()->AddChild(a);
      m.Root()->AddChild(b);
    });
  }
  // Button 1 is the left button; press and release go through the driver, so they reach the view
  // as real X events.
  void Press() { driver->Button(1, true); }
  void Release() { driver->Button(1, false); }
  // n counts every logged call, hover calls included when a probe logs them; false means IdleUntil
  // gave up before that many arrived.
  bool IdleUntilLogged(size_t n) {
    return IdleUntil(Editor(), [&] { return log.size() >= n; });
  }

  Probe* a = nullptr;
  Probe* b = nullptr;
};

// No SetSize call: the editor still reports a rectangle and opens a window, both 1 by 1 rather
// than empty.
TEST_F(ViewGui, ASizeNeverSetGivesAOneByOneView) {
  ERect* rect = nullptr;
  auto* editor = new TestEditor(effect.get(), nullptr);
  effect->setEditor(editor);
  // effEditGetRect hands back a pointer to the editor's rectangle through ptr; 1 means the opcode
  // was handled.
  ASSERT_EQ(1, effect->dispatcher(effEditGetRect, 0, 0, &rect, 0.0f));
  EXPECT_EQ(0, rect->top);
  EXPECT_EQ(0, rect->left);
  EXPECT_EQ(1, rect->bottom);
  EXPECT_EQ(1, rect->right);
  ASSERT_EQ(1, effect->dispatcher(effEditOpen, 0, 0, reinterpret_cast<void*>(hostWindow), 0.0f));
  EXPECT_EQ(1, editor->Manager()->Width());
  EXPECT_EQ(1, editor->Manager()->Height());
  int width = 0, height = 0;
  // Geometry asks the X server, so this checks the window really made, not only the manager's own
  // width and height.
  ASSERT_TRUE(driver->Geometry(editor->GetView()->WindowId(), &width, &height));
  EXPECT_EQ(1, width);
  EXPECT_EQ(1, height);
}

TEST_F(ViewGui, TheViewIsAChildOfTheHostWindowOfTheEditorsSize) {
  ERect* rect = nullptr;
  auto* editor = new TestEditor(effect.get(), nullptr);
  editor->SetSize(kW, kH);
  effect->setEditor(editor);
  ASSERT_EQ(1, effect->dispatcher(effEditGetRect, 0, 0, &rect, 0.0f));
  EXPECT_EQ(kH, rect->bottom);
  EXPECT_EQ(kW, rect->right);
  ASSERT_EQ(1, effect->dispatcher(effEditOpen, 0, 0, reinterpret_cast<void*>(hostWindow), 0.0f));
  EXPECT_EQ(hostWindow, editor->GetView()->ParentWindowId());
  int width = 0, height = 0;
  ASSERT_TRUE(driver->Geometry(editor->GetView()->WindowId(), &width, &height));
  EXPECT_EQ(kW, width);
  EXPECT_EQ(kH, height);
  // The id is kept before closing so that the window can still be asked about once the view has
  // closed.
  const uintptr_t child = editor->GetView()->WindowId();
  effect->dispatcher(effEditClose, 0, 0, nullptr, 0.0f);
  // Geometry fails here because the X window no longer exists after effEditClose.
  EXPECT_FALSE(driver->Geometry(child, &width, &height)) << "close destroys the child window";
  EXPECT_FALSE(editor->isOpen());
}

TEST_F(ViewGui, OpeningOnAWindowThatDoesNotExistFailsQuietly) {
  auto* editor = new TestEditor(effect.get(), nullptr);
  effect->setEditor(editor);
  // Made and destroyed at once, so the id names a window that is gone.
  const uintptr_t gone = driver->CreateHostWindow(0, 0, 10, 10);
  driver->DestroyWindow(gone);
  // A failed open returns 0 and keeps no view, so the editor stays closed.
  EXPECT_EQ(0, effect->dispatcher(effEditOpen, 0, 0, reinterpret_cast<void*>(gone), 0.0f));
  EXPECT_EQ(nullptr, editor->GetView());
  EXPECT_FALSE(editor->isOpen());
}

// Counts calls of the host's handler; reset before the editor opens so only this test's errors
// count.
int g_hostErrors = 0;

TEST_F(ViewGui, AHostWindowDestroyedFirstLeavesNoErrorForTheHostAndItsHandlerInPlace) {
  // A lambda with no captures converts to the plain function pointer that XErrorHandler is.
  const XErrorHandler hostHandler = [](Display*, XErrorEvent*) {
    ++g_hostErrors;
    return 0;
  };
  // XSetErrorHandler returns the handler it replaces, kept here to put back at the end.
  const XErrorHandler before = XSetErrorHandler(hostHandler);
  g_hostErrors = 0;
  OpenTwoProbes();
  IdleAWhile(Editor());
  // X destroys a window's children with it, so the view's window goes too, without the view being
  // told.
  driver->DestroyWindow(hostWindow);  // and the view's window with it
  // Before the view has heard of it: requests on a window that is gone.
  Editor().GetView()->SetRect({0, 0, 50, 50});
  EXPECT_FALSE(Editor().GetView()->CurrentModifiers() & 0x100);
  Editor().idle();
  Editor().GetView()->Beep();
  effect->dispatcher(effEditClose, 0, 0, nullptr, 0.0f);
  // Putting back the old handler returns the one in place, which must be the test's own: the view
  // restored whatever it had replaced.
  EXPECT_EQ(hostHandler, XSetErrorHandler(before)) << "the host's handler is back in place";
  EXPECT_EQ(0, g_hostErrors) << "errors of the view's own requests stay the view's";
}

TEST_F(ViewGui, EveryCallOfAClickGoesToTheElementHitAtThePress) {
  OpenTwoProbes();
  // The press on A begins an edit of parameter 5, which the recording host logs in beginEdits.
  a->editsParameter = 5;
  PointAt(20, 30, kH);
  Press();
  ASSERT_TRUE(IdleUntilLogged(1));
  PointAt(120, 40, kH);  // over B
  ASSERT_TRUE(IdleUntilLogged(2));
  // Even far outside the view the drag still goes to A, with coordinates beyond 0..kW and 0..kH.
  PointAt(-30, 150, kH);  // outside the view altogether
  ASSERT_TRUE(IdleUntilLogged(3));
  // Read before the release, which is expected to cause exactly one more display update.
  const int displaysBefore = host.updateDisplayCount.load();
  Release();
  ASSERT_TRUE(IdleUntilLogged(4));
  const std::vector<Call> expected = {
      {"A", "Down", {20, 30}, 0},
      {"A", "Drag", {120, 40}, 0},
      {"A", "Drag", {-30, 150}, 0},
      {"A", "Up", {-30, 150}, 0},
  };
  std::vector<Call> clicks;
  for (const Call& call : log) {
    // Hover calls are dropped, since the pointer crosses both A and B on the way.
    if (call.what != "Entered" && call.what != "Exited") clicks.push_back(call);
  }
  EXPECT_EQ(expected, clicks);
  // The edit the press began ends at the release, and the host refreshes.
  EXPECT_EQ(std::vector<int>{5}, host.beginEdits);
  EXPECT_EQ(std::vector<int>{5}, host.endEdits);
  EXPECT_EQ(displaysBefore + 1, host.updateDisplayCount.load());
  // -1 after the release means no parameter is being edited any more.
  EXPECT_EQ(-1, Editor().Manager()->EditingParam());
}

TEST_F(ViewGui, AClickOutsideEveryElementDoesNothing) {
  OpenTwoProbes();
  // (80, 80) lies between A and B and below both, whose y range ends at 60.
  PointAt(80, 80, kH);
  Press();
  Release();
  IdleAWhile(Editor());
  for (const Call& call : log) EXPECT_TRUE(call.what == "Entered" || call.what == "Exited") << call;
  EXPECT_TRUE(host.beginEdits.empty());
  EXPECT_TRUE(host.endEdits.empty()) << "no edit was open, so none is ended";
  EXPECT_FALSE(Editor().GetView()->IsTracking());
}

// key is an X keysym name passed to driver->Key; mask is the modifier value the calls should carry
// while it is held.
struct ModifierCase {
  const char* key;
  unsigned mask;
};

class ViewGuiModifiers : public ViewGui, public ::testing::WithParamInterface<ModifierCase> {};

TEST_P(ViewGuiModifiers, AModifierChangeMidDragIsUpThenDownWithTheNewMaskThenDrag) {
  OpenTwoProbes();
  // The view's window must have the keyboard focus for the key events to reach it.
  driver->Focus(Editor().GetView()->WindowId());
  PointAt(20, 30, kH);
  Press();
  ASSERT_TRUE(IdleUntilLogged(1));
  PointAt(25, 35, kH);
  ASSERT_TRUE(IdleUntilLogged(2));
  // Pressing the key mid-drag adds three calls, Up with the old mask, Down with the new, then
  // Drag, all at (25, 35), so the log goes from 2 to 5.
  driver->Key(GetParam().key, true);
  ASSERT_TRUE(IdleUntilLogged(5));
  PointAt(30, 40, kH);
  ASSERT_TRUE(IdleUntilLogged(6));
  // Releasing the key does the same the other way, from 6 to 9 calls, ending with the mask back at
  // 0.
  driver->Key(GetParam().key, false);
  ASSERT_TRUE(IdleUntilLogged(9));
  Release();
  ASSERT_TRUE(IdleUntilLogged(10));
  const unsigned m = GetParam().mask;
  const std::vector<Call> expected = {
      {"A", "Down", {20, 30}, 0}, {"A", "Drag", {25, 35}, 0},
      {"A", "Up", {25, 35}, 0},   {"A", "Down", {25, 35}, m},
      {"A", "Drag", {25, 35}, m}, {"A", "Drag", {30, 40}, m},
      {"A", "Up", {30, 40}, m},   {"A", "Down", {30, 40}, 0},
      {"A", "Drag", {30, 40}, 0}, {"A", "Up", {30, 40}, 0},
  };
  EXPECT_EQ(expected, log);
}

// Control gives kModifierCommand and Alt gives kModifierOption; each case is named after its key.
INSTANTIATE_TEST_SUITE_P(Keys, ViewGuiModifiers,
                         ::testing::Values(ModifierCase{"Shift_L", platform::kModifierShift},
                                           ModifierCase{"Control_L", platform::kModifierCommand},
                                           ModifierCase{"Alt_L", platform::kModifierOption}),
                         [](const auto& info) { return std::string(info.param.key); });

// Shift is down before the button and released only after it, so both Down and Up carry it.
TEST_F(ViewGui, AModifierHeldAtThePressComesWithTheDown) {
  OpenTwoProbes();
  PointAt(20, 30, kH);
  driver->Key("Shift_L", true);
  Press();
  Release();
  driver->Key("Shift_L", false);
  ASSERT_TRUE(IdleUntilLogged(2));
  EXPECT_EQ((Call{"A", "Down", {20, 30}, platform::kModifierShift}), log[0]);
  EXPECT_EQ((Call{"A", "Up", {20, 30}, platform::kModifierShift}), log[1]);
}

TEST_F(ViewGui, KeysGoToTheFocusedElementAndAClickEndsItsFocusFirst) {
  OpenTwoProbes();
  a->takesFocus = true;
  driver->Focus(Editor().GetView()->WindowId());
  PointAt(20, 30, kH);
  Press();
  Release();
  ASSERT_TRUE(IdleUntilLogged(2));
  ASSERT_EQ(a, Editor().Manager()->KeyboardFocusElement());
  // Cleared so that the key calls below start at index 0.
  log.clear();
  driver->Key("x", true);
  driver->Key("x", false);
  driver->Key("7", true);
  driver->Key("7", false);
  ASSERT_TRUE(IdleUntilLogged(2));
  // Key calls carry no position, only the character typed.
  EXPECT_EQ((Call{"A", "Key", {}, 0, 'x'}), log[0]);
  EXPECT_EQ((Call{"A", "Key", {}, 0, '7'}), log[1]);
  log.clear();
  PointAt(120, 30, kH);  // B
  Press();
  Release();
  // Waits for B's Up rather than a count, as hover calls may come in between.
  ASSERT_TRUE(IdleUntil(Editor(), [&] {
    for (const Call& call : log) {
      if (call.element == "B" && call.what == "Up") return true;
    }
    return false;
  }));
  std::vector<std::string> order;
  for (const Call& call : log) {
    if (call.what != "Entered" && call.what != "Exited") order.push_back(call.element + call.what);
  }
  // A loses focus before B sees the press.
  EXPECT_EQ((std::vector<std::string>{"ALostFocus", "BDown", "BUp"}), order);
  EXPECT_EQ(nullptr, Editor().Manager()->KeyboardFocusElement());
}

// Nothing takes keys here, so the key is passed on to the host window, where the driver counts it.
TEST_F(ViewGui, AKeyNoElementTakesGoesOnToTheHostWindow) {
  OpenTwoProbes();
  driver->Focus(Editor().GetView()->WindowId());
  PointAt(20, 30, kH);
  driver->Key("q", true);
  driver->Key("q", false);
  ASSERT_TRUE(IdleUntil(Editor(), [&] { return driver->ForwardedKeys(hostWindow) == 1; }));
  for (const Call& call : log) EXPECT_NE("Key", call.what);
}

TEST_F(ViewGui, AnElementNeverAddedToAGroupIsNotHitButIsHoverTracked) {
  Probe* loose = nullptr;
  Open(kW, kH, [&](OD::Manager& m) {
    loose = new Probe(&m, &log, "Loose", 10, 20, 50, 40);
    loose->logsHover = true;
  });
  IdleUntil(Editor(), [&] { return loose->TrackingRegion() != nullptr; });
  // Starting outside the probe makes the next move an entry.
  PointAt(90, 90, kH);
  IdleAWhile(Editor());
  log.clear();
  PointAt(20, 30, kH);
  ASSERT_TRUE(IdleUntilLogged(1));
  EXPECT_EQ((Call{"Loose", "Entered"}), log[0]);
  Press();
  Release();
  IdleAWhile(Editor());
  // Only the Entered call: a probe outside the root gets no Down or Up.
  ASSERT_EQ(1u, log.size()) << ::testing::PrintToString(log);
  EXPECT_TRUE(host.beginEdits.empty());
}

TEST_F(ViewGui, TheHostsThreadIsNeverHeldWhileTheButtonIs) {
  OpenTwoProbes();
  // a now gets a Param call whenever parameter 1 changes.
  Editor().Manager()->AddToListener(a, Editor().Manager()->Parameters()[1]);
  PointAt(20, 30, kH);
  Press();
  ASSERT_TRUE(IdleUntilLogged(1));
  // The button is still down, and idle has returned: the host goes on.
  EXPECT_TRUE(Editor().GetView()->IsTracking());
  IdleAWhile(Editor());
  EXPECT_EQ(1u, log.size());
  // A change the host makes during the drag reaches the control before the
  // next drag does.
  effect->setParameter(1, 0.25f);
  PointAt(30, 30, kH);
  ASSERT_TRUE(IdleUntilLogged(3));
  EXPECT_EQ("Param", log[1].what);
  // For Param calls the modifiers field holds the parameter id.
  EXPECT_EQ(1u, log[1].modifiers) << "parameter id";
  EXPECT_EQ("Drag", log[2].what);
  Release();
  ASSERT_TRUE(IdleUntilLogged(4));
  EXPECT_EQ("Up", log[3].what);
  EXPECT_FALSE(Editor().GetView()->IsTracking());
}

struct HoverCase {
  const char* name;
  bool visible;
};

class ViewGuiHover : public ViewGui, public ::testing::WithParamInterface<HoverCase> {};

TEST_P(ViewGuiHover, RegionsReportEnteringAndLeavingUnlessDisabled) {
  OpenTwoProbes();
  // Regions are made when the view shows.
  ASSERT_TRUE(IdleUntil(Editor(), [&] { return b->TrackingRegion() != nullptr; }));
  // A disabled A reports no entering or leaving, so its calls are left out of expected below.
  a->SetVisible(GetParam().visible);
  a->logsHover = b->logsHover = true;
  // Start away from both probes so the moves below begin with an entry.
  PointAt(180, 90, kH);
  IdleAWhile(Editor());
  log.clear();
  PointAt(20, 30, kH);  // into A
  PointAt(120, 30, kH);  // to B
  PointAt(120, 300, kH);  // out of the view
  const std::vector<Call> all = {
      {"A", "Entered"}, {"A", "Exited"}, {"B", "Entered"}, {"B", "Exited"}};
  std::vector<Call> expected;
  for (const Call& call : all) {
    if (call.element == "B" || GetParam().visible) expected.push_back(call);
  }
  ASSERT_TRUE(IdleUntilLogged(expected.size()));
  IdleAWhile(Editor());
  EXPECT_EQ(expected, log);
  // Once the pointer has left the view, no element is under it.
  EXPECT_EQ(nullptr, Editor().Manager()->ElementUnderMouse());
}

INSTANTIATE_TEST_SUITE_P(Regions, ViewGuiHover,
                         ::testing::Values(HoverCase{"Enabled", true},
                                           HoverCase{"Disabled", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewGui, ANamedGroupLightsWhileThePointerIsOverIt) {
  const OD::Vec4 active{1.0f, 0.5f, 0.25f, 1.0f}, inactive{0.1f, 0.1f, 0.1f, 0.5f};
  // The colours are shared by every named group, so the test sets them and clears them at the end.
  OD::NamedGroup::ms_activeTargetColour.Store(active);
  OD::NamedGroup::ms_inactiveTargetColour.Store(inactive);
  OD::NamedGroup* group = nullptr;
  Open(kW, kH, [&](OD::Manager& m) {
    group = new OD::NamedGroup(&m, "Delay", 10.0f);
    group->AddChild(new Probe(&m, &log, "Inner", 30, 30, 40, 20));
    m.Root()->AddChild(group);
  });
  ASSERT_TRUE(IdleUntil(Editor(), [&] { return group->TrackingRegion() != nullptr; }));
  PointAt(180, 95, kH);
  IdleAWhile(Editor());
  // (25, 25) is inside the group but outside the inner probe, which starts at (30, 30).
  PointAt(25, 25, kH);  // inside the margin, outside the inner probe
  // Only x is compared: 1.0 for active against 0.1 for inactive tells them apart.
  ASSERT_TRUE(IdleUntil(Editor(), [&] { return group->TargetColour().x == active.x; }));
  EXPECT_EQ(group, Editor().Manager()->ElementUnderMouse());
  PointAt(150, 25, kH);
  ASSERT_TRUE(IdleUntil(Editor(), [&] { return group->TargetColour().x == inactive.x; }));
  OD::NamedGroup::ms_activeTargetColour.Store({});
  OD::NamedGroup::ms_inactiveTargetColour.Store({});
}

struct WindowCase {
  const char* name;
  std::function<void(xtest::Driver&, uintptr_t)> act;
  uint32_t bit;
};

// The bits themselves are read here, so no render thread takes them first.
class ViewGuiWindow : public ViewGui, public ::testing::WithParamInterface<WindowCase> {
 protected:
  // With no render thread, the test itself takes the bits from RenderEvents.
  ViewGuiWindow() { renderThread = false; }
};

TEST_P(ViewGuiWindow, WindowNotificationsWakeTheRenderThread) {
  OpenTwoProbes();
  IdleAWhile(Editor());
  // A zero wait takes any bits left from opening, so only bits made by act count below.
  Editor().Manager()->RenderEvents().Wait(std::chrono::milliseconds(0));
  GetParam().act(*driver, hostWindow);
  uint32_t seen = 0;
  EXPECT_TRUE(IdleUntil(Editor(), [&] {
    // Bits are gathered with |= because a wait can take them on any pass of the idle loop.
    seen |= Editor().Manager()->RenderEvents().Wait(std::chrono::milliseconds(0));
    return (seen & GetParam().bit) != 0;
  })) << "bits seen: " << seen;
}

INSTANTIATE_TEST_SUITE_P(
    HostWindow, ViewGuiWindow,
    ::testing::Values(
        WindowCase{"HidingTheHostWindow", [](xtest::Driver& d, uintptr_t w) { d.UnmapWindow(w); },
                   OD::kRenderHiding},
        WindowCase{"ShowingItAgain",
                   [](xtest::Driver& d, uintptr_t w) {
                     // Unmapped first, so the map is a real show of a hidden window.
                     d.UnmapWindow(w);
                     d.MapWindow(w);
                   },
                   OD::kRenderShowing},
        WindowCase{"ResizingIt", [](xtest::Driver& d, uintptr_t w) { d.ResizeWindow(w, 500, 350); },
                   OD::kRenderResized}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewGui, TwoManagersHaveTheirOwnClassesAndNumberRegionsFromOneCounter) {
  Probe* first = nullptr;
  OpenTwoProbes();
  first = b;
  ASSERT_TRUE(IdleUntil(Editor(), [&] { return first->TrackingRegion() != nullptr; }));

  // A second host and effect, each with its own manager, next to the fixture's.
  RecordingHost otherHost;
  auto other = otherHost.Create(false);
  // Placed apart from the fixture's host window.
  const uintptr_t otherWindow = driver->CreateHostWindow(600, 80, 300, 200);
  Probe* second = nullptr;
  auto* otherEditor = new TestEditor(other.get(), [&](OD::Manager& m) {
    second = new Probe(&m, &log, "C", 10, 10, 20, 20);
    m.Root()->AddChild(second);
  });
  otherEditor->SetSize(kW, kH);
  other->setEditor(otherEditor);
  ASSERT_EQ(1, other->dispatcher(effEditOpen, 0, 0, reinterpret_cast<void*>(otherWindow), 0.0f));
  ASSERT_TRUE(IdleUntil(*otherEditor, [&] { return second->TrackingRegion() != nullptr; }));

  EXPECT_NE(Editor().Manager()->ControlClassID(), otherEditor->Manager()->ControlClassID());
  // rfind with position 0 returns 0 only when the class id starts with that prefix.
  EXPECT_EQ(0u, Editor().Manager()->ControlClassID().rfind("com.Odrk.ODgui", 0));
  // The second manager's regions (its root's, then C's) follow the first's.
  EXPECT_EQ(first->TrackingRegion()->Id() + 2, second->TrackingRegion()->Id());
  // B's region is one above A's, as they were added in that order.
  EXPECT_EQ(a->TrackingRegion()->Id() + 1, first->TrackingRegion()->Id());
  // Only the second editor is closed here; the fixture's editor is left to the fixture.
  other->dispatcher(effEditClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
