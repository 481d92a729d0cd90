// Controls follow parameter changes made on other threads: the host's
// automation arrives on its audio thread while the editor runs on the user-
// interface thread and the render thread draws the control.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gui/Controls.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

using guitest::EditorFixture;
using guitest::IdleUntil;

class ControlsGuiThreaded : public EditorFixture {};

TEST_F(ControlsGuiThreaded, AKnobFollowsHostAutomationFromAnotherThread) {
  OD::Knob* knob = nullptr;
  OD::Slider* slider = nullptr;
  Open(200, 100, [&](OD::Manager& m) {
    knob = new OD::Knob(&m, kMasterFeedback, 10, 10, 40);
    slider = new OD::Slider(&m, kMasterFeedback, 60, 10, 100, 20, OD::Slider::kHorizontal);
    m.Root()->AddChild(knob);
    m.Root()->AddChild(slider);
  });
  std::atomic<bool> done{false};
  std::thread automation([&] {
    for (int i = 0; i <= 1000; ++i) effect->setParameter(kMasterFeedback, (i % 100) / 100.0f);
    effect->setParameter(kMasterFeedback, 0.25f);
    done = true;
  });
  // The editor keeps pumping (and the render thread drawing) meanwhile.
  while (!done.load()) Editor().idle();
  automation.join();
  ASSERT_TRUE(IdleUntil(Editor(), [&] { return knob->Value() == 0.25f; }));
  EXPECT_FLOAT_EQ(0.25f, slider->Value());
  EXPECT_FLOAT_EQ(25.0f, effect->GetParameterValue(kMasterFeedback));
}

}  // namespace
