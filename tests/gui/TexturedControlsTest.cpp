// The textured controls and their renderers under a real X server: a skin
// picture written at test time with flat colours per cell, controls built on
// it, clicks and drags made with XTest, and frames copied back from the
// render thread to see what a user would see: caps turned to their values,
// on and off pictures, thumbs along their tracks, meters filling from the
// bottom, and the vertex program that lights caps and thumbs compiling.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gui/Font.h"
#include "gui/Texture.h"
#include "gui/TexturedControls.h"
#include "tests/gui/GlTestContext.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/MediaTestSupport.h"

namespace {

using guitest::EditorFixture;
using guitest::IdleAWhile;
using guitest::IdleUntil;
using test_gl::Image;

constexpr int kW = 300, kH = 300;
const char* const kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

constexpr int kPercent = kMasterFeedback;  // Percent 0..100
constexpr int kOnOff = kFreezeLoop;        // Boolean 0..1, default 0
constexpr int kSemitones = kPitch;         // RelativeSemiTones -12..12, default 0

// ---- The skin's picture -------------------------------------------------------
//
// One 128 x 64 atlas (row 0 at the top), the cells apart so that filtering
// at their edges takes nothing from a neighbour:
//   knob cap   (0, 0) 32 x 32: a blue disc, transparent outside it, with a red
//              mark at its top centre;
//   button     (40, 0) 24 x 16 green (off), right below it (40, 16) magenta
//              (on); buttons show it at one texel per pixel, so they are
//              24 x 16 too;
//   thumb      (72, 0) 16 x 8: rows 0-3 cyan, rows 4-7 yellow;
//   meter      (96, 0) 16 x 32: bands of 8 rows, red, yellow, green, blue from
//              the top.
using Rgba = std::array<uint8_t, 4>;
constexpr Rgba kClear{0, 0, 0, 0}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255},
    kBlue{0, 0, 255, 255}, kYellow{255, 255, 0, 255}, kMagenta{255, 0, 255, 255},
    kCyan{0, 255, 255, 255};

constexpr int kAtlasW = 128, kAtlasH = 64;
constexpr float kCapU = 0, kCapV = 0, kCapSize = 32;
constexpr float kButtonU = 40, kButtonV = 0, kButtonW = 24, kButtonH = 16;
constexpr float kThumbU = 72, kThumbV = 0, kThumbW = 16, kThumbH = 8;
constexpr float kMeterU = 96, kMeterV = 0, kMeterW = 16, kMeterH = 32;

Rgba AtlasTexel(int x, int y) {
  if (x < 32 && y < 32) {
    const float dx = x + 0.5f - 16.0f, dy = y + 0.5f - 16.0f;
    if (dx * dx + dy * dy > 15.5f * 15.5f) return kClear;
    return x >= 13 && x < 19 && y >= 1 && y < 9 ? kRed : kBlue;
  }
  if (x >= 40 && x < 64 && y < 32) return y < 16 ? kGreen : kMagenta;
  if (x >= 72 && x < 88 && y < 8) return y < 4 ? kCyan : kYellow;
  if (x >= 96 && x < 112 && y < 32) {
    const Rgba bands[4] = {kRed, kYellow, kGreen, kBlue};
    return bands[y / 8];
  }
  return kClear;
}

// Colours as frames show them. Caps and thumbs are lit, which scales their
// channels; a texel's empty channel stays empty.
struct Hue {
  const char* name;
  int r, g, b;  // 1: lit, 0: empty, -1: either
};
constexpr Hue kRedInk{"red", 1, 0, 0}, kBlueInk{"blue", 0, 0, 1}, kGreenInk{"green", 0, 1, 0},
    kMagentaInk{"magenta", 1, 0, 1}, kCyanInk{"cyan", 0, 1, 1}, kYellowInk{"yellow", 1, 1, 0};

bool Channel(uint8_t value, int want) {
  return want < 0 || (want == 1 ? value > 100 : value < 60);
}

bool Is(const Image& image, int x, int y, const Hue& hue) {
  const uint8_t* p = image.At(x, y);
  return Channel(p[0], hue.r) && Channel(p[1], hue.g) && Channel(p[2], hue.b);
}

::testing::AssertionResult Shows(const Image& image, int x, int y, const Hue& hue) {
  if (Is(image, x, y, hue)) return ::testing::AssertionSuccess();
  const uint8_t* p = image.At(x, y);
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << int(p[0]) << ","
                                       << int(p[1]) << "," << int(p[2]) << ", not " << hue.name;
}

::testing::AssertionResult Grey(const Image& image, int x, int y, int level) {
  const uint8_t* p = image.At(x, y);
  if (std::abs(p[0] - level) <= 3 && std::abs(p[1] - level) <= 3 && std::abs(p[2] - level) <= 3)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << int(p[0]) << ","
                                       << int(p[1]) << "," << int(p[2]) << ", not grey " << level;
}

// The label layer's colour behind everything.
constexpr float kBackgroundGrey = 0.5f;
constexpr int kBackground = 128;
// The meters' dark background, (0.1, 0.1, 0.1).
constexpr int kMeterDark = 26;

// Where the pixels of one hue lie within a square: their count and centre.
struct Patch {
  int count = 0;
  double x = 0.0, y = 0.0;
};

Patch Find(const Image& image, const Hue& hue, int x0, int y0, int x1, int y1) {
  Patch patch;
  for (int y = std::max(y0, 0); y < std::min(y1, image.height); ++y) {
    for (int x = std::max(x0, 0); x < std::min(x1, image.width); ++x) {
      if (!Is(image, x, y, hue)) continue;
      ++patch.count;
      patch.x += x + 0.5;
      patch.y += y + 0.5;
    }
  }
  if (patch.count > 0) {
    patch.x /= patch.count;
    patch.y /= patch.count;
  }
  return patch;
}

// The direction of a cap's mark from its centre, in degrees clockwise from
// straight up.
double MarkAngle(const Image& image, float cx, float cy, float radius) {
  const int reach = static_cast<int>(radius * 1.5f);
  const Patch mark =
      Find(image, kRedInk, static_cast<int>(cx) - reach, static_cast<int>(cy) - reach,
           static_cast<int>(cx) + reach, static_cast<int>(cy) + reach);
  EXPECT_GT(mark.count, 20) << "no mark on the cap at " << cx << ", " << cy;
  return std::atan2(mark.x - cx, mark.y - cy) * 180.0 / M_PI;
}

// The renderers a skin with this picture makes, in the order it appends them.
struct Skin {
  OD::TexturedKnobRenderer* knobs = nullptr;
  OD::TexturedButtonRenderer* buttons = nullptr;
  OD::TexturedSliderRenderer* sliders = nullptr;
  OD::TexturedMeters* meters = nullptr;
};

class TexturedGui : public EditorFixture {
 protected:
  TexturedGui()
      : m_skinFolder("veltrane-textured-skin-"),
        m_resources("VELTRANE_RESOURCES", VELTRANE_SOURCE_RESOURCES),
        m_skin{m_skinFolder.path()} {}

  void SetUp() override {
    EditorFixture::SetUp();
    if (IsSkipped()) return;
    std::vector<uint8_t> rgba(static_cast<size_t>(kAtlasW) * kAtlasH * 4);
    for (int y = 0; y < kAtlasH; ++y) {
      for (int x = 0; x < kAtlasW; ++x) {
        const Rgba texel = AtlasTexel(x, y);
        std::memcpy(&rgba[static_cast<size_t>(y * kAtlasW + x) * 4], texel.data(), 4);
      }
    }
    ASSERT_TRUE(test_gl::WritePng(m_skin.path + "/atlas.png", kAtlasW, kAtlasH, rgba));
  }

  // Opens a view on the grey background with the skin's renderers, then the
  // controls build makes; their values are taken from the parameters as the
  // first program update does. With labels, the label layer has a font.
  void OpenSkin(const std::function<void(OD::Manager&, Skin&)>& build, bool labels = false) {
    Open(kW, kH, [&](OD::Manager& m) {
      if (labels) m.SetFonts(nullptr, new OD::Font(kSans, 12), nullptr);
      m.SetBackgroundColour({kBackgroundGrey, kBackgroundGrey, kBackgroundGrey});
      auto* atlas = new OD::Texture(&m, "atlas.png", &m_skin);
      skin.knobs = new OD::TexturedKnobRenderer(&m, atlas, kCapU, kCapV, kCapSize);
      skin.buttons = new OD::TexturedButtonRenderer(&m, atlas);
      skin.sliders = new OD::TexturedSliderRenderer(&m, atlas);
      skin.meters = new OD::TexturedMeters(&m, atlas, kMeterU, kMeterV, kMeterW, kMeterH);
      for (OD::Effect* effect : std::initializer_list<OD::Effect*>{skin.knobs, skin.buttons,
                                                                   skin.sliders, skin.meters}) {
        m.AddEffect(effect);
      }
      build(m, skin);
    });
    Manager().Listener().UpdateAll();
  }

  OD::Manager& Manager() { return *Editor().Manager(); }
  float Param(int id) { return effect->GetParameterValue(id); }

  // A frame drawn after now: the first copy may come from a frame begun
  // before the last change, the second began later.
  Image Frame(const char* name = nullptr) {
    Image image{kW, kH, {}};
    for (int copy = 0; copy < 2; ++copy) {
      Manager().RequestFrameCopy();
      EXPECT_TRUE(IdleUntil(Editor(), [&] { return Manager().TakeFrameCopy(image.rgba); }))
          << "no frame was drawn";
    }
    if (image.rgba.empty()) image.rgba.assign(static_cast<size_t>(kW) * kH * 4, 0);
    if (name != nullptr) test_gl::SaveForViewing(image, name);
    return image;
  }

  void Press(float x, float y) {
    PointAt(x, y, kH);
    driver->Button(1, true);
    ASSERT_TRUE(IdleUntil(Editor(), [&] { return Manager().IsClickActive(); }));
  }
  void Release() {
    driver->Button(1, false);
    ASSERT_TRUE(IdleUntil(Editor(), [&] { return !Manager().IsClickActive(); }));
  }
  // Waits until the knob's cap has been turned for its value.
  bool CapFollows(const OD::QwilKnob& knob) {
    return IdleUntil(Editor(), [&] {
      return skin.knobs->GetEntry(knob.Slot()).angle.load() == OD::QwilKnob::AngleFor(knob.Value());
    });
  }

  test_gl::TempFolder m_skinFolder;
  test_gl::ScopedEnv m_resources;
  OD::Bundle m_skin;
  Skin skin;
};

// ---- Knob caps ------------------------------------------------------------------

struct CapCase {
  const char* name;
  int parameter;
  float hostValue;  // normalised; negative: left as it is
  int clicks;
  double angle;  // of the mark, degrees clockwise from up
};
void PrintTo(const CapCase& c, std::ostream* out) {
  *out << c.name;
}

class TexturedKnobCapGui : public TexturedGui, public ::testing::WithParamInterface<CapCase> {};

// A 60-pixel knob at (100, 100): the cap turns about (130, 130).
TEST_P(TexturedKnobCapGui, TheMarkPointsWhereTheValueTurnedIt) {
  const CapCase& c = GetParam();
  OD::QwilKnob* knob = nullptr;
  OpenSkin([&](OD::Manager& m, Skin& s) {
    knob = new OD::QwilKnob(&m, s.knobs, c.parameter, "", 100, 100, 60);
    m.Root()->AddChild(knob);
  });
  if (c.hostValue >= 0.0f) {
    effect->setParameter(c.parameter, c.hostValue);
    ASSERT_TRUE(IdleUntil(Editor(), [&] { return knob->Value() == c.hostValue; }));
  }
  for (int i = 0; i < c.clicks; ++i) {
    Press(130, 130);
    Release();
  }
  ASSERT_TRUE(CapFollows(*knob));
  const Image image = Frame((std::string("textured-knob-") + c.name).c_str());
  EXPECT_NEAR(c.angle, MarkAngle(image, 130.0f, 130.0f, 30.0f), 3.0);
  // The cap's corners are transparent: outside the disc the background shows.
  EXPECT_TRUE(Grey(image, 101, 101, kBackground));
  EXPECT_TRUE(Shows(image, 130, 115, kBlueInk)) << "the cap below its centre line";
}

INSTANTIATE_TEST_SUITE_P(
    Values, TexturedKnobCapGui,
    ::testing::Values(CapCase{"HalfWayIsUpright", kPercent, 0.5f, 0, 0.0},
                      CapCase{"FullIsTurned135Clockwise", kPercent, 1.0f, 0, 135.0},
                      CapCase{"ZeroIsTurned135Anticlockwise", kPercent, 0.0f, 0, -135.0},
                      CapCase{"ThreeQuartersIsHalfWayToTheEnd", kPercent, 0.75f, 0, 67.5},
                      // A click flips an on/off knob from one end of the sweep to the other.
                      CapCase{"OnOffAtRestIsAtTheStart", kOnOff, -1.0f, 0, -135.0},
                      CapCase{"OnOffClickedIsAtTheEnd", kOnOff, -1.0f, 1, 135.0},
                      CapCase{"OnOffClickedTwiceIsBack", kOnOff, -1.0f, 2, -135.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Where a cap draws, as a frame that redraws one knob alone restores: a round
// cap (clear outside its disc) no farther than its disc and the filtering
// around it; an opaque square cap as far as its turning corners.
TEST_F(TexturedGui, ACapReachesAsFarAsItsVisibleTexels) {
  OD::TexturedKnobRenderer* square = nullptr;
  OpenSkin([&](OD::Manager& m, Skin& s) {
    auto* atlas = new OD::Texture(&m, "atlas.png", &m_skin);
    square = new OD::TexturedKnobRenderer(&m, atlas, 96, 0, 16);  // the opaque bands
    m.AddEffect(square);
    m.Root()->AddChild(new OD::QwilKnob(&m, s.knobs, kPercent, "", 100, 100, 60));
    m.Root()->AddChild(new OD::QwilKnob(&m, square, kPercent, "", 200, 100, 60));
  });
  ASSERT_TRUE(IdleUntil(Editor(), [&] { return Manager().FramesDrawn() > 0; }));
  auto reach = [](const OD::TexturedKnobRenderer& renderer) {
    std::vector<OD::Bounds> area;
    renderer.DrawnArea(area);
    EXPECT_EQ(1u, area.size());
    const float radius = renderer.GetEntry(0).radius.load();
    return area.empty() || radius <= 0.0f ? 0.0f
                                          : 0.5f * (area[0].max.x - area[0].min.x) / radius;
  };
  // The disc's outermost texels end about 16.2 texels out, of 16 to the edge.
  EXPECT_GT(reach(*skin.knobs), 1.0f);
  EXPECT_LT(reach(*skin.knobs), 1.1f);
  EXPECT_NEAR(std::sqrt(2.0f), reach(*square), 0.001f);
}

TEST_F(TexturedGui, ASemitoneKnobTakesOnlyWholeSemitones) {
  OD::QwilKnob* knob = nullptr;
  OpenSkin([&](OD::Manager& m, Skin& s) {
    knob = new OD::QwilKnob(&m, s.knobs, kSemitones, "", 100, 100, 60);
    m.Root()->AddChild(knob);
  });
  ASSERT_FLOAT_EQ(0.0f, Param(kSemitones));
  Press(130, 130);
  // 0.005 per pixel from 0.5: 3 pixels is 0.36 semitones, 7 is 0.84, 25 is 3.
  struct Step {
    int pixelsUp;
    float semitones;
  };
  for (const Step step : {Step{3, 0.0f}, Step{7, 1.0f}, Step{12, 1.0f}, Step{25, 3.0f},
                          Step{40, 5.0f}, Step{-50, -6.0f}}) {
    PointAt(130, 130.0f + step.pixelsUp, kH);
    ASSERT_TRUE(IdleUntil(
        Editor(),
        [&] { return std::fabs(knob->Value() - (step.semitones + 12.0f) / 24.0f) < 1e-6f; }))
        << step.pixelsUp << " pixels up: the knob is at " << knob->Value();
    EXPECT_FLOAT_EQ(step.semitones, Param(kSemitones)) << step.pixelsUp << " pixels up";
  }
  Release();
  ASSERT_TRUE(CapFollows(*knob));
  // -6 of +-12 semitones: a quarter of the range, half-way to the start.
  EXPECT_NEAR(-67.5, MarkAngle(Frame("textured-knob-semitones"), 130.0f, 130.0f, 30.0f), 3.0);
}

TEST_F(TexturedGui, ALabelledKnobIsFivePixelsTallerAndItsCapFivePixelsHigher) {
  if (!std::filesystem::exists(kSans)) GTEST_SKIP() << "needs DejaVu Sans (fonts-dejavu-core)";
  OD::QwilKnob* plain = nullptr;
  OD::QwilKnob* labelled = nullptr;
  OpenSkin(
      [&](OD::Manager& m, Skin& s) {
        plain = new OD::QwilKnob(&m, s.knobs, kPercent, "", 40, 100, 60);
        labelled = new OD::QwilKnob(&m, s.knobs, kPercent, "Mix", 180, 100, 60);
        m.Root()->AddChild(plain);
        m.Root()->AddChild(labelled);
      },
      true);
  EXPECT_FLOAT_EQ(60.0f, plain->GetHeight());
  EXPECT_FLOAT_EQ(65.0f, labelled->GetHeight());
  effect->setParameter(kPercent, 0.5f);
  ASSERT_TRUE(CapFollows(*plain));
  ASSERT_TRUE(CapFollows(*labelled));
  const Image image = Frame("textured-knob-labelled");
  const Patch a = Find(image, kBlueInk, 0, 60, 150, 200);
  const Patch b = Find(image, kBlueInk, 150, 60, 300, 200);
  ASSERT_GT(a.count, 1000);
  EXPECT_EQ(a.count, b.count) << "the same cap, whole in both";
  EXPECT_NEAR(140.0, b.x - a.x, 0.1);
  EXPECT_NEAR(5.0, b.y - a.y, 0.1) << "the labelled cap sits higher";
  // The label lies at the bottom of the knob's square, in the label layer;
  // the plain knob has none.
  auto ink = [&](int x0) {
    int pixels = 0;
    for (int y = 85; y < 100; ++y) {
      for (int x = x0; x < x0 + 40; ++x) pixels += Grey(image, x, y, kBackground) ? 0 : 1;
    }
    return pixels;
  };
  EXPECT_GT(ink(190), 10) << "the label of the labelled knob";
  EXPECT_EQ(0, ink(50));
}

// ---- Buttons ----------------------------------------------------------------------

enum class ButtonKind { kParameter, kHold, kMomentary, kToggle };

struct PictureCase {
  const char* name;
  ButtonKind kind;
  // The picture and the parameter (-1: none) at rest, while pressed, and
  // after a release outside the button.
  Hue rest, pressed, released;
  float pressedParam, releasedParam;
};
void PrintTo(const PictureCase& c, std::ostream* out) {
  *out << c.name;
}

class TexturedButtonGui : public TexturedGui, public ::testing::WithParamInterface<PictureCase> {};

// A button at (100, 100); the press is on it, the release at (250, 250).
TEST_P(TexturedButtonGui, ShowsItsOffOrOnPictureAtRestPressedAndReleasedOutside) {
  const PictureCase& c = GetParam();
  OpenSkin([&](OD::Manager& m, Skin& s) {
    OD::UIElement* button = nullptr;
    switch (c.kind) {
      case ButtonKind::kParameter:
        button = new OD::TexturedButton(&m, s.buttons, 100, 100, kButtonW, kButtonH, kButtonU,
                                        kButtonV, kOnOff);
        break;
      case ButtonKind::kHold:
        button = new OD::TexturedHoldButton(&m, s.buttons, 100, 100, kButtonW, kButtonH, kButtonU,
                                            kButtonV, kOnOff);
        break;
      case ButtonKind::kMomentary:
      case ButtonKind::kToggle:
        button = new OD::TexturedStatefulButton(
            &m, s.buttons, nullptr, nullptr, 100, 100, kButtonW, kButtonH, kButtonU, kButtonV, -2,
            c.kind == ButtonKind::kToggle ? OD::StatefulButton::kToggle
                                          : OD::StatefulButton::kMomentary);
        break;
    }
    m.Root()->AddChild(button);
  });
  auto expect = [&](const Hue& hue, float param, const char* when) {
    if (param >= 0.0f) {
      EXPECT_TRUE(IdleUntil(Editor(), [&] { return Param(kOnOff) == param; })) << when;
    }
    IdleAWhile(Editor());  // the parameter's notification reaches the button
    const Image image = Frame((std::string("textured-button-") + c.name + "-" + when).c_str());
    EXPECT_TRUE(Shows(image, 112, 108, hue)) << when;
    EXPECT_TRUE(Shows(image, 100, 100, hue)) << when << ": the whole box";
    EXPECT_TRUE(Shows(image, 123, 115, hue)) << when << ": the whole box";
    EXPECT_TRUE(Grey(image, 99, 108, kBackground)) << when << ": nothing beyond it";
    EXPECT_TRUE(Grey(image, 112, 116, kBackground)) << when << ": nothing beyond it";
  };
  expect(c.rest, 0.0f, "rest");
  Press(112, 108);
  expect(c.pressed, c.pressedParam, "pressed");
  PointAt(250, 250, kH);
  IdleAWhile(Editor());
  Release();
  expect(c.released, c.releasedParam, "released");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TexturedButtonGui,
    ::testing::Values(PictureCase{"ParameterButtonFlipsAtThePress", ButtonKind::kParameter,
                                  kGreenInk, kMagentaInk, kMagentaInk, 1.0f, 1.0f},
                      PictureCase{"HoldButtonComesBackAtAReleaseOutside", ButtonKind::kHold,
                                  kGreenInk, kMagentaInk, kGreenInk, 1.0f, 0.0f},
                      PictureCase{"MomentaryShowsTheLowerPictureAtRest", ButtonKind::kMomentary,
                                  kMagentaInk, kGreenInk, kMagentaInk, -1.0f, -1.0f},
                      PictureCase{"ToggleFlipsAtThePress", ButtonKind::kToggle, kGreenInk,
                                  kMagentaInk, kMagentaInk, -1.0f, -1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

class TexturedIndicatorGui : public TexturedGui, public ::testing::WithParamInterface<bool> {
 protected:
  // The engine's flag: read by the render thread until the view closes, after
  // the test's body.
  std::atomic<uint8_t> flag{0};
};

// The flag is the engine's, read by the render thread every frame; it is set
// before the view opens, so that only the indicator's drawing can have
// brought it to the picture. The parameter button beside it follows the host.
TEST_P(TexturedIndicatorGui, AnIndicatorShowsItsFlagAndAParameterButtonTheHost) {
  const bool on = GetParam();
  flag.store(on ? 1 : 0);
  OpenSkin([&](OD::Manager& m, Skin& s) {
    m.Root()->AddChild(new OD::TexturedIndicator(&m, s.buttons, 50, 50, kButtonW, kButtonH,
                                                 kButtonU, kButtonV, &flag));
    m.Root()->AddChild(new OD::TexturedButton(&m, s.buttons, 150, 50, kButtonW, kButtonH, kButtonU,
                                              kButtonV, kOnOff));
  });
  effect->setParameter(kOnOff, on ? 1.0f : 0.0f);
  ASSERT_TRUE(IdleUntil(Editor(), [&] { return Param(kOnOff) == (on ? 1.0f : 0.0f); }));
  IdleAWhile(Editor());
  const Image image = Frame(on ? "textured-indicator-on" : "textured-indicator-off");
  const Hue& hue = on ? kMagentaInk : kGreenInk;
  EXPECT_TRUE(Shows(image, 60, 60, hue)) << "the indicator";
  EXPECT_TRUE(Shows(image, 160, 60, hue)) << "the parameter button";
}

INSTANTIATE_TEST_SUITE_P(Flags, TexturedIndicatorGui, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

// ---- Slider thumbs and their tracks ----------------------------------------------

struct ThumbCase {
  const char* name;
  OD::Slider::Orientation orientation;
  float value;
  // The thumb's lower-left corner the value puts it at.
  int thumbX, thumbY;
};
void PrintTo(const ThumbCase& c, std::ostream* out) {
  *out << c.name;
}

class TexturedSliderGui : public TexturedGui, public ::testing::WithParamInterface<ThumbCase> {};

// A vertical track 16 x 120 at (100, 60) and a horizontal one 120 x 8 at
// (60, 220), both showing the percent parameter, with thumbs 16 x 8.
TEST_P(TexturedSliderGui, TheThumbIsCentredOnTheValuesPointOfTheTrack) {
  if (!std::filesystem::exists(kSans)) GTEST_SKIP() << "needs DejaVu Sans (fonts-dejavu-core)";
  const ThumbCase& c = GetParam();
  OpenSkin(
      [&](OD::Manager& m, Skin& s) {
        const bool horizontal = c.orientation == OD::Slider::kHorizontal;
        m.Root()->AddChild(new OD::TexturedSlider(
            &m, s.sliders, kThumbU, kThumbV, kThumbW, kThumbH, kPercent, horizontal ? 60 : 100,
            horizontal ? 220 : 60, horizontal ? 120 : 16, horizontal ? 8 : 120, c.orientation));
      },
      true);
  effect->setParameter(kPercent, c.value);
  IdleAWhile(Editor());
  const Image image = Frame((std::string("textured-slider-") + c.name).c_str());
  // Thumb pictures are stored upside down: the cell's top rows (cyan) are
  // drawn at the thumb's lower edge.
  const int x = c.thumbX, y = c.thumbY;
  EXPECT_TRUE(Shows(image, x + 8, y + 1, kCyanInk));
  EXPECT_TRUE(Shows(image, x + 8, y + 6, kYellowInk));
  EXPECT_TRUE(Shows(image, x + 1, y + 3, kCyanInk)) << "the thumb's left end";
  EXPECT_TRUE(Shows(image, x + 14, y + 6, kYellowInk)) << "the thumb's right end";
  // Beyond the thumb, the track or the background.
  EXPECT_FALSE(Is(image, x + 8, y - 2, kCyanInk));
  EXPECT_FALSE(Is(image, x + 8, y + 10, kYellowInk));
  EXPECT_FALSE(Is(image, x - 2, y + 4, kCyanInk));
  EXPECT_FALSE(Is(image, x + 18, y + 4, kYellowInk));
}

INSTANTIATE_TEST_SUITE_P(
    Values, TexturedSliderGui,
    ::testing::Values(
        // Half the thumb hangs below the track's bottom edge at 60.
        ThumbCase{"VerticalAtZeroCentredOnTheBottomEdge", OD::Slider::kVertical, 0.0f, 100, 56},
        ThumbCase{"VerticalAtOneCentredOnTheTopEdge", OD::Slider::kVertical, 1.0f, 100, 176},
        ThumbCase{"VerticalHalfWay", OD::Slider::kVertical, 0.5f, 100, 116},
        ThumbCase{"HorizontalAtAQuarter", OD::Slider::kHorizontal, 0.25f, 82, 220},
        ThumbCase{"HorizontalAtZeroCentredOnTheLeftEdge", OD::Slider::kHorizontal, 0.0f, 52, 220}),
    [](const auto& info) { return std::string(info.param.name); });

// The track is a see-through dark quad in the label layer over the slider's
// box, two pixels narrower on each side across the direction of travel.
TEST_F(TexturedGui, SliderTracksAreDarkQuadsInsetAcrossTheirTravel) {
  if (!std::filesystem::exists(kSans)) GTEST_SKIP() << "needs DejaVu Sans (fonts-dejavu-core)";
  OpenSkin(
      [&](OD::Manager& m, Skin& s) {
        m.Root()->AddChild(new OD::TexturedSlider(&m, s.sliders, kThumbU, kThumbV, kThumbW, kThumbH,
                                                  kPercent, 100, 60, 16, 120,
                                                  OD::Slider::kVertical));
        m.Root()->AddChild(new OD::TexturedCallbackSlider(&m, s.sliders, kThumbU, kThumbV, kThumbW,
                                                          kThumbH, nullptr, nullptr, -1, 60, 220,
                                                          120, 10, OD::Slider::kHorizontal, -2));
      },
      true);
  effect->setParameter(kPercent, 1.0f);  // the thumbs out of the way: at the top, at the left
  IdleAWhile(Editor());
  const Image image = Frame("textured-slider-tracks");
  // (0, 0, 0.1) at 0.4 over grey 0.5: 0.3, 0.3, 0.34.
  auto track = [&](int x, int y) {
    const uint8_t* p = image.At(x, y);
    return std::abs(p[0] - 77) <= 3 && std::abs(p[1] - 77) <= 3 && std::abs(p[2] - 87) <= 3;
  };
  for (int y : {70, 100, 150}) {
    EXPECT_TRUE(Grey(image, 100, y, kBackground)) << "inset on the left, y " << y;
    EXPECT_TRUE(Grey(image, 101, y, kBackground)) << "inset on the left, y " << y;
    EXPECT_TRUE(track(102, y)) << "y " << y;
    EXPECT_TRUE(track(113, y)) << "y " << y;
    EXPECT_TRUE(Grey(image, 114, y, kBackground)) << "inset on the right, y " << y;
  }
  for (int x : {100, 150, 170}) {
    EXPECT_TRUE(Grey(image, x, 220, kBackground)) << "inset at the bottom, x " << x;
    EXPECT_TRUE(Grey(image, x, 221, kBackground)) << "inset at the bottom, x " << x;
    EXPECT_TRUE(track(x, 222)) << "x " << x;
    EXPECT_TRUE(track(x, 227)) << "x " << x;
    EXPECT_TRUE(Grey(image, x, 228, kBackground)) << "inset at the top, x " << x;
  }
}

struct EditingCase {
  const char* name;
  int editingParameter;
};
void PrintTo(const EditingCase& c, std::ostream* out) {
  *out << c.name;
}

class TexturedCallbackSliderGui : public TexturedGui,
                                  public ::testing::WithParamInterface<EditingCase> {};

// A horizontal callback slider 120 x 8 at (60, 100).
TEST_P(TexturedCallbackSliderGui, MarksItsParameterWhileDraggedAndTheThumbFollows) {
  const int id = GetParam().editingParameter;
  std::vector<float> positions;
  OD::TexturedCallbackSlider* slider = nullptr;
  OpenSkin([&](OD::Manager& m, Skin& s) {
    slider = new OD::TexturedCallbackSlider(
        &m, s.sliders, kThumbU, kThumbV, kThumbW, kThumbH,
        [](OD::CallbackSlider*, float position, void* seen) {
          static_cast<std::vector<float>*>(seen)->push_back(position);
        },
        &positions, id, 60, 100, 120, 8, OD::Slider::kHorizontal, -2);
    m.Root()->AddChild(slider);
  });
  host.editLog.clear();
  Press(90, 104);  // a quarter of the way
  EXPECT_EQ(id, Manager().EditingParam()) << "while held";
  PointAt(150, 104, kH);
  ASSERT_TRUE(IdleUntil(Editor(), [&] { return slider->Position() == 0.75f; }));
  EXPECT_EQ(id, Manager().EditingParam()) << "while dragged";
  Image image = Frame("textured-callback-slider");
  // The thumb 16 wide centred on x 150.
  EXPECT_TRUE(Shows(image, 143, 101, kCyanInk));
  EXPECT_TRUE(Shows(image, 156, 106, kYellowInk));
  EXPECT_FALSE(Is(image, 90, 101, kCyanInk)) << "no longer where it was pressed";
  Release();
  EXPECT_EQ(-1, Manager().EditingParam());
  const std::vector<float> expected = {0.25f, 0.75f};
  EXPECT_EQ(expected, positions);
  if (id >= 0) {
    ASSERT_FALSE(host.editLog.empty());
    EXPECT_EQ("begin " + std::to_string(id), host.editLog.front());
    EXPECT_EQ("end " + std::to_string(id), host.editLog.back());
  } else {
    EXPECT_TRUE(host.editLog.empty());
  }
  // Shown without calling anything.
  slider->SetPosition(0.0f);
  image = Frame();
  EXPECT_TRUE(Shows(image, 53, 101, kCyanInk));
  EXPECT_EQ(2u, positions.size());
}

INSTANTIATE_TEST_SUITE_P(Parameters, TexturedCallbackSliderGui,
                         ::testing::Values(EditingCase{"MasterFeedback", kPercent},
                                           EditingCase{"None", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Meters -------------------------------------------------------------------------

struct MeterCase {
  const char* name;
  float level;
  // The meter picture's bands the frame shows, counted from the meter's
  // bottom in 8-pixel rows (dark: the meter's background).
  std::array<Hue, 4> rows;
  std::array<bool, 4> dark;
};
void PrintTo(const MeterCase& c, std::ostream* out) {
  *out << c.name;
}

class TexturedMeterGui : public TexturedGui, public ::testing::WithParamInterface<MeterCase> {};

// A 16 x 32 meter at (100, 100).
TEST_P(TexturedMeterGui, RevealsThePictureFromItsBottomRowUpwards) {
  static std::atomic<float> level{0.0f};
  level = GetParam().level;
  OpenSkin([&](OD::Manager& m, Skin& s) { s.meters->Add(100, 100, &level); });
  const Image image = Frame((std::string("textured-meter-") + GetParam().name).c_str());
  for (int row = 0; row < 4; ++row) {
    const int y = 100 + 8 * row + 4;
    if (GetParam().dark[row]) {
      EXPECT_TRUE(Grey(image, 108, y, kMeterDark)) << "row " << row;
      EXPECT_TRUE(Grey(image, 101, y, kMeterDark)) << "row " << row;
    } else {
      EXPECT_TRUE(Shows(image, 108, y, GetParam().rows[row])) << "row " << row;
      EXPECT_TRUE(Shows(image, 114, y, GetParam().rows[row])) << "row " << row;
    }
  }
  EXPECT_TRUE(Grey(image, 108, 135, kBackground)) << "above the meter";
  EXPECT_TRUE(Grey(image, 118, 110, kBackground)) << "beside the meter";
}

constexpr std::array<Hue, 4> kBands = {kBlueInk, kGreenInk, kYellowInk, kRedInk};

INSTANTIATE_TEST_SUITE_P(
    Levels, TexturedMeterGui,
    ::testing::Values(
        MeterCase{"ZeroShowsOnlyTheDarkBackground", 0.0f, kBands, {true, true, true, true}},
        MeterCase{"HalfShowsTheLowerHalfOfThePicture", 0.5f, kBands, {false, false, true, true}},
        MeterCase{"ThreeQuarters", 0.75f, kBands, {false, false, false, true}},
        MeterCase{"FullShowsTheWholePicture", 1.0f, kBands, {false, false, false, false}},
        MeterCase{"AboveOneIsHeldToFull", 3.0f, kBands, {false, false, false, false}},
        MeterCase{"BelowZeroIsHeldToZero", -0.5f, kBands, {true, true, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Visibility -----------------------------------------------------------------------

TEST_F(TexturedGui, HiddenControlsLeaveTheirRendererEntriesUndrawn) {
  OD::QwilKnob* knob = nullptr;
  OD::TexturedButton* button = nullptr;
  OD::TexturedSlider* slider = nullptr;
  OpenSkin([&](OD::Manager& m, Skin& s) {
    knob = new OD::QwilKnob(&m, s.knobs, kPercent, "", 20, 20, 60);
    button = new OD::TexturedButton(&m, s.buttons, 120, 30, kButtonW, kButtonH, kButtonU, kButtonV,
                                    kOnOff);
    slider = new OD::TexturedSlider(&m, s.sliders, kThumbU, kThumbV, kThumbW, kThumbH, kPercent,
                                    200, 20, 16, 120, OD::Slider::kVertical);
    for (OD::UIElement* e : std::initializer_list<OD::UIElement*>{knob, button, slider}) {
      m.Root()->AddChild(e);
    }
  });
  effect->setParameter(kPercent, 0.5f);
  IdleAWhile(Editor());
  auto drawn = [&](const Image& image) {
    return std::array<bool, 3>{Find(image, kBlueInk, 20, 20, 80, 80).count > 100,
                               Is(image, 132, 38, kGreenInk),
                               Find(image, kYellowInk, 190, 60, 230, 100).count > 20};
  };
  EXPECT_EQ((std::array<bool, 3>{true, true, true}), drawn(Frame()));
  for (OD::UIElement* e : std::initializer_list<OD::UIElement*>{knob, button, slider}) {
    e->SetVisible(false);
  }
  EXPECT_EQ((std::array<bool, 3>{false, false, false}), drawn(Frame("textured-hidden")));
  button->SetVisible(true);
  EXPECT_EQ((std::array<bool, 3>{false, true, false}), drawn(Frame()));
}

// ---- The vertex program -----------------------------------------------------------

struct ProgramCase {
  const char* name;
  // The program in the plug-in's resource folder; null: the one the plug-in
  // ships; "": no such file.
  const char* text;
  bool compiles;
  const char* says;  // in the message after the position
};
void PrintTo(const ProgramCase& c, std::ostream* out) {
  *out << c.name;
}

class TexturedProgramGui : public TexturedGui, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(TexturedProgramGui, CapsAndThumbsCompileTheirProgramOrSayWhereItFailed) {
  const ProgramCase& c = GetParam();
  test_gl::TempFolder own("veltrane-program-");
  std::unique_ptr<test_gl::ScopedEnv> resources;
  if (c.text != nullptr) {
    if (c.text[0] != '\0') own.Write(OD::kKnobShaderName, c.text);
    resources = std::make_unique<test_gl::ScopedEnv>("VELTRANE_RESOURCES", own.path());
  }
  ::testing::internal::CaptureStderr();
  OpenSkin([&](OD::Manager& m, Skin& s) {
    m.Root()->AddChild(new OD::QwilKnob(&m, s.knobs, kPercent, "", 20, 20, 60));
    m.Root()->AddChild(new OD::TexturedSlider(&m, s.sliders, kThumbU, kThumbV, kThumbW, kThumbH,
                                              kPercent, 200, 20, 16, 120, OD::Slider::kVertical));
  });
  const Image image = Frame();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  const int knobs = skin.knobs->ProgramErrorPosition();
  const int sliders = skin.sliders->ProgramErrorPosition();
  if (c.compiles) {
    EXPECT_EQ(-1, knobs);
    EXPECT_EQ(-1, sliders);
    EXPECT_EQ(std::string::npos, printed.find("error at position")) << printed;
  } else {
    EXPECT_GE(knobs, 0);
    EXPECT_EQ(knobs, sliders);
    const std::string message = "error at position: " + std::to_string(knobs) + "\n";
    const size_t first = printed.find(message);
    ASSERT_NE(std::string::npos, first) << printed;
    EXPECT_NE(std::string::npos, printed.find(message, first + 1)) << "once per renderer";
    EXPECT_NE(std::string::npos, printed.find(c.says, first)) << printed;
  }
  // Either way the caps are drawn.
  EXPECT_GT(Find(image, kBlueInk, 20, 20, 80, 80).count, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Resources, TexturedProgramGui,
    ::testing::Values(ProgramCase{"TheShippedProgramCompiles", nullptr, true, ""},
                      ProgramCase{"AnUnknownAttributeSaysWhere",
                                  "!!ARBvp1.0\nMOV result.position, vertex.nowhere;\nEND\n", false,
                                  "line 2"},
                      ProgramCase{"AMissingProgramFailsToCompile", "", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Values changing while the render thread draws ----------------------------------

class TexturedGuiThreaded : public TexturedGui {};

TEST_F(TexturedGuiThreaded, ControlsFollowAutomationAndTheUserWhileFramesAreDrawn) {
  OD::QwilKnob* knob = nullptr;
  OD::TexturedSlider* slider = nullptr;
  OD::TexturedCallbackSlider* callback = nullptr;
  OD::TexturedButton* button = nullptr;
  static std::atomic<float> level{0.5f};
  OpenSkin([&](OD::Manager& m, Skin& s) {
    knob = new OD::QwilKnob(&m, s.knobs, kPercent, "Feedback", 20, 20, 60);
    slider = new OD::TexturedSlider(&m, s.sliders, kThumbU, kThumbV, kThumbW, kThumbH, kPercent,
                                    200, 20, 16, 120, OD::Slider::kVertical);
    callback =
        new OD::TexturedCallbackSlider(&m, s.sliders, kThumbU, kThumbV, kThumbW, kThumbH, nullptr,
                                       nullptr, -1, 20, 200, 120, 8, OD::Slider::kHorizontal, -2);
    button = new OD::TexturedButton(&m, s.buttons, 120, 30, kButtonW, kButtonH, kButtonU, kButtonV,
                                    kOnOff);
    for (OD::UIElement* e : std::initializer_list<OD::UIElement*>{knob, slider, callback, button}) {
      m.Root()->AddChild(e);
    }
    s.meters->Add(250, 200, &level);
  });
  // Automation on a thread of the host's and the user on the user-interface
  // thread, for as long as the render thread takes to draw ten frames.
  ASSERT_TRUE(IdleUntil(Editor(), [&] { return Manager().FramesDrawn() > 0; }));
  std::atomic<bool> stop{false};
  std::thread automation([&] {
    for (int i = 0; !stop.load(); ++i) {
      effect->setParameter(kPercent, (i % 100) / 100.0f);
      effect->setParameter(kOnOff, static_cast<float>(i % 2));
    }
    effect->setParameter(kPercent, 0.25f);
    effect->setParameter(kOnOff, 1.0f);
  });
  const uint64_t enough = Manager().FramesDrawn() + 10;
  const bool drawn = IdleUntil(Editor(), [&, i = 0]() mutable {
    callback->SetPosition((i % 10) / 10.0f);
    knob->SetVisible(i++ % 3 != 0);
    return Manager().FramesDrawn() >= enough;
  });
  stop = true;
  automation.join();
  callback->SetPosition(0.5f);
  knob->SetVisible(true);
  ASSERT_TRUE(IdleUntil(Editor(), [&] { return knob->Value() == 0.25f; }));
  ASSERT_TRUE(CapFollows(*knob));
  EXPECT_TRUE(drawn) << "frames were drawn meanwhile";
  IdleAWhile(Editor());
  const Image image = Frame("textured-threaded");
  // Everything as the last values say: the cap a quarter of the way round,
  // the slider's thumb a quarter up its track, the callback slider's half-way
  // along, the button on.
  EXPECT_NEAR(-67.5, MarkAngle(image, 50.0f, 55.0f, 30.0f), 3.0);
  EXPECT_TRUE(Shows(image, 208, 47, kCyanInk));
  EXPECT_TRUE(Shows(image, 80, 201, kCyanInk));
  EXPECT_TRUE(Shows(image, 132, 38, kMagentaInk));
}

}  // namespace
