// The manager and the element tree without a window: help texts, sizes,
// geometry, hit testing, visibility, named groups, edits, focus and
// parameter delivery.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "gui/Font.h"
#include "shell/Preferences.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

using guitest::Call;
using guitest::CallLog;
using guitest::Probe;
using guitest::TestEditor;

// Each test gets its own fixture object, and with it a fresh manager; every Probe a test makes
// writes its callbacks into the shared log, so a test can check the order and the number of calls
// in one comparison.
class ElementTree : public guitest::ManagerFixture<> {
 protected:
  CallLog log;
};

// Ids count down from -2 in the order texts first appear, and a text seen before gets its old id
// back: Preferences, Delay time, Preferences, Feedback give -2, -3, -2, -4. An id never handed
// out, such as -9, yields a null text.
TEST_F(ElementTree, HelpIdsStartAtMinusTwoAndTheSameTextKeepsItsId) {
  EXPECT_EQ(-2, manager->AddHelpString("Preferences"));
  EXPECT_EQ(-3, manager->AddHelpString("Delay time"));
  EXPECT_EQ(-2, manager->AddHelpString("Preferences"));
  EXPECT_EQ(-4, manager->AddHelpString("Feedback"));
  EXPECT_EQ(-3, manager->AddHelpString("Delay time"));
  EXPECT_STREQ("Delay time", manager->HelpString(-3));
  EXPECT_EQ(nullptr, manager->HelpString(-9));
}

// SetHelpStrings refills the ids from -2 down and stops at the null entry, so "old", which had -2,
// is replaced by Preferences. A later new text, Mix, goes one below the last filled id, at -4, and
// a text already in the list keeps its id.
TEST_F(ElementTree, SetHelpStringsFillsFromMinusTwoAndNewTextsGoBelow) {
  manager->AddHelpString("old");
  const char* texts[] = {"Preferences", "Delay time", nullptr};
  manager->SetHelpStrings(texts);
  EXPECT_STREQ("Preferences", manager->HelpString(-2));
  EXPECT_STREQ("Delay time", manager->HelpString(-3));
  EXPECT_EQ(-3, manager->AddHelpString("Delay time"));
  EXPECT_EQ(-4, manager->AddHelpString("Mix"));
}

// A requested window size and the size the manager should report after clamping it.
struct SizeCase {
  int width, height, expectedWidth, expectedHeight;
};

// Each axis is clamped on its own: zero or negative becomes 1, so -5 x 20 gives 1 x 20, and the
// case 2000 x 900 comes back as 1024 x 512.
TEST_F(ElementTree, TheViewIsOneByOneUntilSizedAndStaysWithinTheLabelLayer) {
  EXPECT_EQ(1, manager->Width());
  EXPECT_EQ(1, manager->Height());
  const SizeCase cases[] = {
      {800, 500, 800, 500}, {0, 0, 1, 1}, {-5, 20, 1, 20}, {2000, 900, 1024, 512}};
  for (const SizeCase& c : cases) {
    manager->SetWindowSize(c.width, c.height);
    EXPECT_EQ(c.expectedWidth, manager->Width()) << c.width << " x " << c.height;
    EXPECT_EQ(c.expectedHeight, manager->Height()) << c.width << " x " << c.height;
  }
}

// A default box starts inverted, with min at 1e10 and max at -1e10, so the first Expand takes the
// other box's corners outright instead of keeping a corner at the origin.
TEST_F(ElementTree, AFreshBoxIsEmptyAndExpandsToWhatItIsGiven) {
  OD::Bounds box;
  EXPECT_EQ(1e10f, box.min.x);
  EXPECT_EQ(-1e10f, box.max.z);
  OD::Bounds other;
  other.min = {1, 2, 0};
  other.max = {3, 4, 0};
  box.Expand(other);
  EXPECT_EQ(1.0f, box.min.x);
  EXPECT_EQ(4.0f, box.max.y);
}

// The probe sits at 10,20 with size 30 x 40, inside inner (5,7), inside outer (100,200). Its world
// min is 10 + 5 + 100 = 115 across and 20 + 7 + 200 = 227 up, and its max adds the size: 145 and
// 267. Width and height ignore the offsets.
TEST_F(ElementTree, WorldBoundsAddEveryEnclosingGroupsOffset) {
  auto* outer = new OD::Group(manager.get());
  auto* inner = new OD::Group(manager.get());
  auto* probe = new Probe(manager.get(), &log, "P", 10, 20, 30, 40);
  outer->SetOffset({100, 200, 0});
  inner->SetOffset({5, 7, 0});
  manager->Root()->AddChild(outer);
  outer->AddChild(inner);
  inner->AddChild(probe);
  OD::Bounds world;
  probe->GetWorldBounds(world);
  EXPECT_EQ(115.0f, world.min.x);
  EXPECT_EQ(227.0f, world.min.y);
  EXPECT_EQ(145.0f, world.max.x);
  EXPECT_EQ(267.0f, world.max.y);
  EXPECT_EQ(30.0f, probe->GetWidth());
  EXPECT_EQ(40.0f, probe->GetHeight());
  // A group's own box already holds its offset; the outer ones come on top.
  OD::Bounds innerWorld;
  inner->GetWorldBounds(innerWorld);
  EXPECT_EQ(115.0f, innerWorld.min.x);
  OD::Bounds transformed;
  transformed.min = {0, 0, 0};
  transformed.max = {0, 0, 0};
  // TransformBounds applies this group's offset and those of the groups above it, so a box at the
  // origin moves to 5 + 100 = 105 across and 7 + 200 = 207 up.
  inner->TransformBounds(transformed);
  EXPECT_EQ(105.0f, transformed.min.x);
  EXPECT_EQ(207.0f, transformed.max.y);
}

TEST_F(ElementTree, HitTestingFollowsOffsetsOrderAndOnlyTheGroupsVisibility) {
  auto* group = new OD::Group(manager.get());
  group->SetOffset({50, 0, 0});
  auto* first = new Probe(manager.get(), &log, "First", 0, 0, 20, 20);
  auto* overlapping = new Probe(manager.get(), &log, "Second", 10, 10, 20, 20);
  auto* loose = new Probe(manager.get(), &log, "Loose", 0, 0, 500, 500);
  manager->Root()->AddChild(group);
  group->AddChild(first);
  group->AddChild(overlapping);
  struct Case {
    OD::Point point;
    OD::UIElement* expected;
  } cases[] = {{{55, 5}, first}, {{65, 15}, first}, {{75, 25}, overlapping}, {{5, 5}, nullptr}};
  // With the group at x + 50, First covers 50..70 and Second covers 60..80. The point 65,15 lies
  // in both, and First, which was added earlier, is returned; 75,25 lies only in Second; 5,5 lies
  // left of the group and hits nothing.
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, manager->Root()->HitTest(c.point)) << c.point.x << ", " << c.point.y;
  }
  (void)loose;  // never added: covers everything, hit by nothing
  // Hiding a leaf does not stop it from being hit. Only a hidden group is passed over, so First is
  // returned until the group itself is hidden.
  first->SetVisible(false);
  EXPECT_EQ(first, manager->Root()->HitTest({55, 5})) << "only groups test visibility";
  group->SetVisible(false);
  EXPECT_EQ(nullptr, manager->Root()->HitTest({55, 5}));
}

// A new element starts visible. AddChild sets the parent and copies the group's visibility onto
// the child, and SetVisible on the group passes the change down to its children.
TEST_F(ElementTree, AddingAChildGivesItTheGroupsVisibilityAndHidingAGroupHidesItsChildren) {
  auto* group = new OD::Group(manager.get());
  group->SetVisible(false);
  auto* probe = new Probe(manager.get(), &log, "P", 0, 0, 1, 1);
  EXPECT_TRUE(probe->IsVisible());
  group->AddChild(probe);
  EXPECT_FALSE(probe->IsVisible());
  EXPECT_EQ(group, probe->Parent());
  group->SetVisible(true);
  EXPECT_TRUE(probe->IsVisible());
}

// The frame is the child's box, (0,0) to (40,30), moved by the offset 100,50 and grown by the
// margin of 10 on every side: 90..150 across and 40..90 up.
TEST_F(ElementTree, ANamedGroupFramesItsChildrenWithAMarginAndEasesItsColour) {
  OD::NamedGroup::ms_inactiveTargetColour.Store({0.2f, 0.2f, 0.2f, 1.0f});
  OD::NamedGroup::ms_activeTargetColour.Store({1.0f, 0.0f, 0.5f, 1.0f});
  auto* group = new OD::NamedGroup(manager.get(), "Tone", 10.0f);
  group->SetOffset({100, 50, 0});
  group->AddChild(new Probe(manager.get(), &log, "P", 0, 0, 40, 30));
  manager->Root()->AddChild(group);
  OD::Bounds box;
  group->ExtendBounds(box);
  EXPECT_EQ(90.0f, box.min.x);
  EXPECT_EQ(40.0f, box.min.y);
  EXPECT_EQ(150.0f, box.max.x);
  EXPECT_EQ(90.0f, box.max.y);

  // FinalPositions fills six x,y pairs drawn as a line from the top edge round the left, bottom
  // and right sides and back to the top. Both ends sit at x = 100, the left edge 90 plus the
  // margin 10, which is where a title would start.
  manager->FinalPositions();
  // Without a main font there is no title: the gap on the top edge is the margin.
  const float expected[12] = {100, 90, 90, 90, 90, 40, 150, 40, 150, 90, 100, 90};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(expected[i], group->FrameVertices()[i]) << i;

  // MouseEntered changes only the target; the current colour starts at the inactive target and
  // moves toward the target by one step on each Render.
  EXPECT_FLOAT_EQ(0.2f, group->CurrentColour().x);
  group->MouseEntered();
  EXPECT_FLOAT_EQ(1.0f, group->TargetColour().x);
  // One frame: current = 0.85 current + 0.15 target, per component. No GL
  // context is current here, so the drawing calls do nothing.
  group->Render();
  // In red: 0.85 × 0.2 + 0.15 × 1.0 = 0.32. Green has a target of 0, so only 0.85 × 0.2 = 0.17 is
  // left.
  EXPECT_FLOAT_EQ(0.85f * 0.2f + 0.15f * 1.0f, group->CurrentColour().x);
  EXPECT_FLOAT_EQ(0.85f * 0.2f, group->CurrentColour().y);
  EXPECT_FLOAT_EQ(0.85f * 0.2f + 0.15f * 0.5f, group->CurrentColour().z);
  group->MouseExited();
  EXPECT_FLOAT_EQ(0.2f, group->TargetColour().x);
  group->SetVisible(false);
  const float before = group->CurrentColour().x;
  group->Render();
  EXPECT_EQ(before, group->CurrentColour().x) << "a hidden group does not draw or ease";
  // The target colours are static and shared by every NamedGroup, so they are reset here to keep
  // the tests that follow unaffected.
  OD::NamedGroup::ms_inactiveTargetColour.Store({});
  OD::NamedGroup::ms_activeTargetColour.Store({});
}

// A titled frame leaves its top line open behind the title, with clear space
// on either side: a line that reaches the letters strikes them through. A
// title wider than the frame keeps the frame's right corner.
TEST_F(ElementTree, AGroupsTitleSitsInAGapOfTheFrameLineWithRoomOnEitherSide) {
  // Create takes a list of name and size pairs. After release the unique_ptr no longer deletes the
  // font, and main still refers to the object that was handed to SetFonts.
  std::unique_ptr<OD::Font> font = OD::Font::Create({{"DejaVuSans-Bold.ttf", 11}});
  ASSERT_NE(nullptr, font);
  const OD::Font& main = *font;
  manager->SetFonts(font.release(), nullptr, nullptr);
  struct TitleCase {
    const char* title;
    float width;  // of the framed child
  };
  for (const TitleCase& c : {TitleCase{"Feedback", 200}, TitleCase{"Sync", 200},
                             TitleCase{"A title far wider than its frame", 20}}) {
    SCOPED_TRACE(c.title);
    auto* group = new OD::NamedGroup(manager.get(), c.title, 10.0f);
    group->AddChild(new Probe(manager.get(), &log, "P", 0, 0, c.width, 30));
    manager->Root()->AddChild(group);
    group->FinalPosition();
    const float* frame = group->FrameVertices();
    // The group has no offset, so the child spans 0..width across and 0..30 up. With the margin of
    // 10 this gives left = -10, right = width + 10 and top = 30 + 10 = 40, and the title starts
    // the margin in from the left edge.
    const float left = -10.0f, right = c.width + 10.0f, top = 40.0f;
    const float titleLeft = left + 10.0f, titleRight = titleLeft + main.GetStringWidth(c.title);
    EXPECT_EQ(top, frame[1]);
    EXPECT_EQ(top, frame[11]);
    EXPECT_FLOAT_EQ(titleLeft - 4.0f, frame[0]) << "the line stops short of the title";
    // For the 20-wide child, right is 30 while the long title ends far past it, so min keeps the
    // end of the gap at the frame's right corner.
    EXPECT_FLOAT_EQ(std::min(titleRight + 4.0f, right), frame[10]) << "and starts again after it";
    EXPECT_EQ(left, frame[2]);
    EXPECT_EQ(right, frame[8]);
  }
}

// SetEditingParam reports a begin to the host. UnsetEditingParam ends the edit only when its id
// matches the open one, and then EditingParam returns -1.
TEST_F(ElementTree, EditsAreMarkedForTheHostAndOnlyTheOpenOneEnds) {
  manager->SetEditingParam(7);
  EXPECT_EQ(std::vector<int>{7}, host.beginEdits);
  manager->UnsetEditingParam(8);
  EXPECT_TRUE(host.endEdits.empty()) << "another id leaves the edit open";
  manager->UnsetEditingParam(7);
  EXPECT_EQ(std::vector<int>{7}, host.endEdits);
  EXPECT_EQ(-1, manager->EditingParam());
  manager->UnsetEditingParam(-1);
  EXPECT_EQ(std::vector<int>{7}, host.endEdits) << "no edit open: the host hears nothing";
}

// HandleKeypress returns false while no element has focus. Moving the focus to another element
// calls LostFocus on the old one, after the key it received.
TEST_F(ElementTree, FocusMovesWithLostFocusAndKeysNeedAFocus) {
  auto* first = new Probe(manager.get(), &log, "First", 0, 0, 1, 1);
  auto* second = new Probe(manager.get(), &log, "Second", 0, 0, 1, 1);
  EXPECT_FALSE(manager->HandleKeypress('a'));
  manager->SetKeyboardFocusElement(first);
  EXPECT_TRUE(manager->HandleKeypress('a'));
  manager->SetKeyboardFocusElement(second);
  const std::vector<Call> expected = {{"First", "Key", {}, 0, 'a'}, {"First", "LostFocus"}};
  EXPECT_EQ(expected, log);
}

// After DoCallbacks the log holds one call for each registered element and each parameter it
// listens to, in order of registration. Parameter 10 has no listener and adds nothing.
TEST_F(ElementTree, ParameterChangesReachEveryRegisteredElementWithItsDescriptor) {
  auto* first = new Probe(manager.get(), &log, "First", 0, 0, 1, 1);
  auto* second = new Probe(manager.get(), &log, "Second", 0, 0, 1, 1);
  manager->AddToListener(first, manager->Parameters()[4]);
  manager->AddToListener(second, manager->Parameters()[4]);
  manager->AddToListener(second, manager->Parameters()[9]);
  manager->Listener().Notify(4, 0.5f);
  manager->Listener().Notify(9, 2.0f);
  manager->Listener().Notify(10, 3.0f);  // nobody listens
  manager->Listener().DoCallbacks();
  const std::vector<Call> expected = {{"First", "Param", {}, 4, 0.5f},
                                      {"Second", "Param", {}, 4, 0.5f},
                                      {"Second", "Param", {}, 9, 2.0f}};
  EXPECT_EQ(expected, log);
  // There is one descriptor per parameter, and the descriptor at index n carries id n.
  EXPECT_EQ(kNumParams, manager->ParameterCount());
  EXPECT_EQ(9, manager->Parameters()[9].ParameterID());
}

// The manager reaches the same data block as the effect it was made for.
TEST_F(ElementTree, TheManagerFindsTheEffectsDataBlock) {
  EXPECT_EQ(effect->GetDataToGui(), manager->GetDataToGui());
}

// The first Wait, with a zero timeout, clears any flags left over from setup. The two requests
// then come back ORed together from a single Wait.
TEST_F(ElementTree, RequestsToTheRenderThreadAreFlags) {
  manager->RenderEvents().Wait(std::chrono::milliseconds(0));
  manager->NudgeGUI();
  manager->RequestRedrawLabels();
  EXPECT_EQ(uint32_t{OD::kRenderFrame | OD::kRenderLabels},
            manager->RenderEvents().Wait(std::chrono::milliseconds(0)));
}

// A preference key, the value stored under it, the static flag it drives and the value that flag
// should take.
struct SwitchCase {
  const char* key;
  int stored;
  std::atomic<bool>* flag;
  bool expected;
};

// The flags are static and are set from the stored preference each time a Manager is built. A
// nonzero value, 3 as well as 1, reads as true.
TEST_F(ElementTree, ThePreferenceSwitchesAreReadByEveryManager) {
  const SwitchCase cases[] = {
      {"Enable eye candy", 0, &OD::Manager::ms_enableEyeCandy, false},
      {"Enable eye candy", 3, &OD::Manager::ms_enableEyeCandy, true},
      {"Enable constant redraw", 0, &OD::Manager::ms_enableConstantRedraw, false},
      {"Enable floating tooltip", 1, &OD::Manager::ms_enableTooltip, true},
  };
  for (const SwitchCase& c : cases) {
    SetPrefInt(c.key, c.stored);
    // Building a manager is what reads the preferences again; it is destroyed at the end of each
    // pass.
    OD::Manager another(&editor->Owner(), kNumParams);
    EXPECT_EQ(c.expected, c.flag->load()) << c.key << " = " << c.stored;
  }
  // With constant redraw off, a parameter change delivered by DoCallbacks has to request a frame
  // itself, and it does so with the frame flag alone.
  SetPrefInt("Enable constant redraw", 0);
  OD::Manager quiet(&editor->Owner(), kNumParams);
  auto* probe = new Probe(&quiet, &log, "P", 0, 0, 1, 1);
  quiet.AddToListener(probe, quiet.Parameters()[2]);
  // Clears any flags set while the manager was being built, so only the change's request is left.
  quiet.RenderEvents().Wait(std::chrono::milliseconds(0));
  quiet.Listener().Notify(2, 1.0f);
  quiet.Listener().DoCallbacks();
  EXPECT_EQ(uint32_t{OD::kRenderFrame}, quiet.RenderEvents().Wait(std::chrono::milliseconds(0)))
      << "without constant redraw a change asks for a frame";
  // The switches are the process's: the defaults again for the tests after.
  SetPrefInt("Enable eye candy", 1);
  SetPrefInt("Enable constant redraw", 1);
  SetPrefInt("Enable floating tooltip", 0);
  OD::Manager restored(&editor->Owner(), kNumParams);
}

}  // namespace
