// What counts as movement for the editor's live parts: the keys by which the
// render thread decides that nothing it shows has changed, and rests. A
// change the view can show (a pixel, a character, a lamp) moves a key; one it
// cannot show (less than half a pixel, past the last digit, a silent tape
// scrolling under its heads) must not, or the editor never rests.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/WaveformDisplay.h"
#include "engine/DataToGui.h"
#include "gui/Controls.h"
#include "gui/Renderers.h"
#include "gui/TexturedControls.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

using guitest::TestEditor;

// One of each live part over one display block, as a skin builds them (no
// window: keys need none). The meters are 110 pixels high, the waveform
// display 512 x 100 pixels, so that one unit of its frame is one pixel across.
struct Scene {
  static constexpr float kMeterHeight = 110.0f;

  explicit Scene(OD::Manager& manager)
      : meters(new OD::TexturedMeters(&manager, nullptr, 0, 0, 10, kMeterHeight)),
        lamps(new OD::TexturedButtonRenderer(&manager, nullptr)),
        waveform(new OD::WaveformDisplay(&manager, 0, 0, 512, 100, &data)),
        display(new OD::Display(&manager, &data)),
        lamp(new OD::TexturedIndicator(&manager, lamps, 0, 0, 10, 10, 0, 0, &data.PendingPunch)) {
    manager.AddEffect(meters);
    manager.AddEffect(lamps);
    meters->Add(0, 0, &data.InputRmsLeft);
    meters->Add(20, 0, &data.InputRmsRight);
    waveform->Set(tape.data());
    data.InputRmsLeft = 0.3f;
    data.Tempo = 120.0f;
    data.DelayTime = 0.5f;
    data.writePosition = 0.5f;
    for (int h = 0; h < 4; ++h) data.headPositions[h] = 0.5f - 0.05f * static_cast<float>(h + 1);
  }
  // Every part's key, in one list.
  std::vector<uint64_t> Keys() const {
    return {meters->LiveKey(), lamps->LiveKey(), waveform->LiveKey(), display->LiveKey(),
            lamp->LiveKey()};
  }
  // The tape as the engine lays it out; a tone of the given height in every
  // column.
  void Record(float height) {
    for (int c = 0; c < 2; ++c) {
      for (int j = 0; j < waveform::kColumns; ++j) {
        float* column = waveform::Column(tape.data(), c, j);
        column[waveform::kLow] = -height * std::fabs(std::sin(0.1f * static_cast<float>(j)));
        column[waveform::kHigh] = -column[waveform::kLow];
      }
    }
  }
  // The tape run on by a fraction, the heads at the same distance behind.
  void Run(float fraction) {
    data.writePosition = data.writePosition + fraction;
    for (auto& head : data.headPositions) head = head + fraction;
  }

  DataToGui data{};
  std::vector<float> tape = std::vector<float>(waveform::kFloats, 0.0f);
  OD::TexturedMeters* meters;
  OD::TexturedButtonRenderer* lamps;
  OD::WaveformDisplay* waveform;
  OD::Display* display;
  OD::TexturedIndicator* lamp;
};

struct KeyCase {
  const char* what;
  std::function<void(Scene&)> before;  // the scene as the last frame drew it
  std::function<void(Scene&)> change;
  bool moves;
};

void Nothing(Scene&) {}

const KeyCase kKeyCases[] = {
    // The meters: whole pixels of their bars.
    {"a meter rising by a pixel", Nothing,
     [](Scene& s) { s.data.InputRmsRight = 1.0f / Scene::kMeterHeight; }, true},
    {"a meter rising by under half a pixel", Nothing,
     [](Scene& s) { s.data.InputRmsRight = 0.4f / Scene::kMeterHeight; }, false},
    {"a meter falling back to nothing", Nothing, [](Scene& s) { s.data.InputRmsLeft = 0.0f; },
     true},
    {"a meter's last fall under half a pixel", [](Scene& s) { s.data.InputRmsLeft = 0.003f; },
     [](Scene& s) { s.data.InputRmsLeft = 0.0f; }, false},
    {"a meter past full scale", [](Scene& s) { s.data.InputRmsLeft = 1.0f; },
     [](Scene& s) { s.data.InputRmsLeft = 3.0f; }, false},
    {"a level that is not a number", Nothing,
     [](Scene& s) { s.data.InputRmsRight = std::nanf(""); }, false},
    // The value display: its texts as they read.
    {"the tempo by a hundredth", Nothing, [](Scene& s) { s.data.Tempo = 120.01f; }, true},
    {"the tempo past its last digit", Nothing, [](Scene& s) { s.data.Tempo = 120.001f; }, false},
    {"the delay time by a thousandth", Nothing, [](Scene& s) { s.data.DelayTime = 0.501f; }, true},
    {"the envelope level past its last digit", Nothing, [](Scene& s) { s.data.EnvLevel = 0.004f; },
     false},
    {"the delay in bars once the host gives a meter", Nothing,
     [](Scene& s) {
       s.data.timeSigNumerator = 4.0f;
       s.data.timeSigDenominator = 4u;
       s.data.hostTempo = 120.0;
     },
     true},
    // A lamp: the engine's flag.
    {"a lamp lit", Nothing, [](Scene& s) { s.data.PendingPunch = 1; }, true},
    {"a lamp's flag set again", [](Scene& s) { s.data.PendingPunch = 1; },
     [](Scene& s) { s.data.PendingPunch = 1; }, false},
    // The waveform, scrolling under the write head in the middle.
    {"a silent tape running under its heads", Nothing, [](Scene& s) { s.Run(0.1f); }, false},
    {"a tape with sound running under its heads", [](Scene& s) { s.Record(0.5f); },
     [](Scene& s) { s.Run(0.1f); }, true},
    {"the write head running on a standing view", [](Scene& s) { s.waveform->SetMoving(false); },
     [](Scene& s) { s.Run(0.1f); }, true},
    {"a head moving by two pixels", Nothing,
     [](Scene& s) { s.data.headPositions[2] = s.data.headPositions[2] + 2.0f / 512.0f; }, true},
    {"a head moving by a hundredth of a pixel", Nothing,
     [](Scene& s) { s.data.headPositions[2] = s.data.headPositions[2] + 0.01f / 512.0f; }, false},
    {"a crossfade between two places of a head", Nothing,
     [](Scene& s) {
       s.data.crossfadeAmounts[1] = 0.5f;
       s.data.crossfadeSourcePositions[1] = 0.2f;
     },
     true},
    {"sound recorded onto the tape", Nothing, [](Scene& s) { s.Record(0.5f); }, true},
    {"sound recorded onto a hidden display",
     [](Scene& s) {
       // Hidden as a group hides it; no window, so no tracking region.
       s.waveform->SetVisible(false);
     },
     [](Scene& s) { s.Record(0.5f); }, false},
};

class LiveKeys : public guitest::ManagerFixture<::testing::TestWithParam<KeyCase>> {};

TEST_P(LiveKeys, MoveExactlyWhenThePictureWould) {
  Scene scene(*manager);
  GetParam().before(scene);
  const std::vector<uint64_t> drawn = scene.Keys();
  EXPECT_EQ(drawn, scene.Keys()) << "a key of a scene that stood still moved";
  GetParam().change(scene);
  EXPECT_EQ(GetParam().moves, drawn != scene.Keys());
  for (uint64_t key : scene.Keys()) {
    EXPECT_NE(OD::UIElement::kKeepsMoving, key) << "every live part of the skin can tell";
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, LiveKeys, ::testing::ValuesIn(kKeyCases), [](const auto& info) {
  std::string name;
  for (const char* c = info.param.what; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
});

}  // namespace
