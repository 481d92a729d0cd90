// The render thread drawing a real view under X: frames copied back from the
// thread and checked pixel by pixel (label layer, banner, element tree), the
// banner following the hovered and the edited parameter, frames stopping
// while hidden and drawn only on demand without constant redraw, and GL
// shut-down freeing what GL start-up made.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "gui/Font.h"
#include "gui/Texture.h"
#include "gui/Ripples.h"
#include "shell/Preferences.h"
#include "tests/gui/GlTestContext.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/ProcessThreads.h"

namespace {

using guitest::EditorFixture;
using guitest::IdleAWhile;
using guitest::IdleUntil;
using test_gl::Image;

constexpr int kW = 520, kH = 200;
const char* const kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Rgb {
  int r, g, b;
};

Rgb Byte(const OD::Vec4& c) {
  return {static_cast<int>(c.x * 255.0f + 0.5f), static_cast<int>(c.y * 255.0f + 0.5f),
          static_cast<int>(c.z * 255.0f + 0.5f)};
}

::testing::AssertionResult Near(const Image& image, int x, int y, Rgb want, int tolerance = 3) {
  const uint8_t* p = image.At(x, y);
  if (std::abs(p[0] - want.r) <= tolerance && std::abs(p[1] - want.g) <= tolerance &&
      std::abs(p[2] - want.b) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "pixel (" << x << ", " << y << ") is " << int(p[0]) << "," << int(p[1]) << ","
         << int(p[2]) << ", wanted " << want.r << "," << want.g << "," << want.b;
}

// A one-pixel line at a whole coordinate lands on either side of it.
bool NearAround(const Image& image, int x, int y, Rgb want) {
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      if (Near(image, x + dx, y + dy, want, 40)) return true;
    }
  }
  return false;
}

void FillRect(float x0, float y0, float x1, float y1, const OD::Vec4& c) {
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  glColor4f(c.x, c.y, c.z, c.w);
  glRectf(x0, y0, x1, y1);
}

// A rectangle of the element tree in one colour, with a label of another
// colour drawn into the label layer below it, optionally bound to a
// parameter: hovering shows the parameter in the banner, pressing edits it.
class Swatch : public guitest::RectElement {
 public:
  Swatch(OD::Manager* manager, float x, float y, float w, float h, OD::Vec4 colour)
      : RectElement(manager, x, y, w, h), m_colour(colour) {}

  int parameter = -1;
  OD::Vec4 labelColour{0.0f, 0.0f, 0.0f, 0.0f};
  float labelY = 0.0f;  // the label's square starts here, 12 pixels high
  bool wantsDisplayList = false;
  // When armed, Render waits until released: a render thread that hangs.
  std::atomic<bool> stall{false};
  std::atomic<bool> stalled{false};

  void Render() const override {
    while (stall.load()) {
      const_cast<Swatch*>(this)->stalled = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FillRect(m_x, m_y, m_x + m_w, m_y + m_h, m_colour);
  }
  void DrawLabel(const OD::Font*) override {
    if (labelColour.w > 0.0f) FillRect(m_x, labelY, m_x + m_w, labelY + 12.0f, labelColour);
  }
  void InitialiseRendering() override {
    if (wantsDisplayList) {
      const unsigned list = m_manager->RequestDisplayList();
      glNewList(list, GL_COMPILE);
      FillRect(0, 0, 1, 1, m_colour);
      glEndList();
    }
  }
  // A parameter id, or a help id (-2, -3, ...).
  void MouseEntered() override {
    if (parameter != -1) m_manager->SetMouseOverParam(parameter, this);
  }
  void MouseExited() override {
    if (parameter != -1) m_manager->SetMouseOverParam(-1, nullptr);
  }
  void MouseDown(const OD::Point&, unsigned) override {
    if (parameter >= 0) m_manager->SetEditingParam(parameter);
  }
  void CreateTrackingRegions() override { m_manager->CreateTrackingRegion(this, nullptr); }

 private:
  OD::Vec4 m_colour;
};

const OD::Vec4 kRed{0.9f, 0.1f, 0.1f, 1.0f};
const OD::Vec4 kGreen{0.1f, 0.8f, 0.2f, 1.0f};
const OD::Vec4 kYellow{0.95f, 0.85f, 0.1f, 1.0f};
const OD::Vec4 kCyan{0.1f, 0.8f, 0.9f, 1.0f};
const OD::Vec4 kWhite{1.0f, 1.0f, 1.0f, 1.0f};
const OD::Vec3 kBackground{0.0f, 0.0f, 0.4f};
const OD::Vec4 kBannerColour{1.0f, 0.0f, 0.0f, 0.5f};
constexpr float kBannerY = 4.0f;

class RenderGui : public EditorFixture {
 protected:
  void SetUp() override {
    EditorFixture::SetUp();
    if (IsSkipped()) return;
    if (!std::filesystem::exists(kSans)) GTEST_SKIP() << "needs DejaVu Sans (fonts-dejavu-core)";
  }

  using TestEditorPtr = guitest::TestEditor*;

  // The view: a titled group with two swatches bound to parameters, their
  // labels in the label layer, the banner at the bottom in fonts of 12.
  TestEditorPtr OpenView(bool useFramebuffer = true, bool versionText = true,
                         const char* helpText = nullptr) {
    return &Open(kW, kH, [=, this](OD::Manager& m) {
      m.SetNoticeTimes(noticeShown, noticeFresh);
      m.SetFonts(new OD::Font(kSans, 12), new OD::Font(kSans, 12), nullptr);
      m.SetBackgroundColour(kBackground);
      m.SetBannerColour(kBannerColour);
      m.SetBannerPosition(kBannerY, versionText);
      if (helpText != nullptr) m.AddHelpString(helpText);  // id -2
      m.SetUseFramebufferObjects(useFramebuffer);
      auto* group = new OD::NamedGroup(&m, "Delay", 10.0f);
      m.Root()->AddChild(group);
      a = new Swatch(&m, 30, 100, 60, 50, kRed);
      a->parameter = 1;  // "Delay Time", in seconds
      a->labelColour = kYellow;
      a->labelY = 40;
      b = new Swatch(&m, 160, 100, 60, 50, kGreen);
      b->parameter = 12;  // "Master feedback", in percent
      b->labelColour = kCyan;
      b->labelY = 40;
      b->wantsDisplayList = true;
      group->AddChild(a);
      group->AddChild(b);
    });
  }

  OD::Manager& Manager() { return *Editor().Manager(); }

  // A frame drawn after now (the first frame can be slow in the sanitizer
  // builds).
  Image Frame() { return guitest::NextFrame(Editor(), Manager(), std::chrono::seconds(20)); }

  // Pumps until the manager's hover state says id, so the next frame shows it.
  bool HoverIs(int id) {
    return IdleUntil(Editor(), [&] { return Manager().MouseOverParam() == id; });
  }

  // Pixels of the banner strip that differ from the strip's own colour: the
  // text, as x extents.
  struct Ink {
    int count = 0;
    int x0 = 1 << 30, x1 = -1;
  };
  Ink InkInBanner(const Image& image, int from, int to) {
    const Rgb strip = BannerStrip();
    Ink ink;
    for (int y = static_cast<int>(kBannerY) + 1; y < static_cast<int>(kBannerY) + 18; ++y) {
      for (int x = std::max(from, 0); x < std::min(to, kW); ++x) {
        if (Near(image, x, y, strip, 12)) continue;
        ++ink.count;
        ink.x0 = std::min(ink.x0, x);
        ink.x1 = std::max(ink.x1, x);
      }
    }
    return ink;
  }
  static Rgb BannerStrip() {
    const float a = kBannerColour.w;
    return Byte({a * kBannerColour.x + (1 - a) * kBackground.x,
                 a * kBannerColour.y + (1 - a) * kBackground.y,
                 a * kBannerColour.z + (1 - a) * kBackground.z, 1.0f});
  }
  // The banner's texts start here while the version text is shown.
  static constexpr float kX0 = 0.5f * kW + 15.0f;

  std::vector<uint8_t> BannerRows(const Image& image) {
    const size_t row = static_cast<size_t>(kW) * 4;
    const auto begin = image.rgba.begin() + static_cast<long>(row * 2);
    return {begin, begin + static_cast<long>(row * 20)};
  }

  // The notice's amber in the banner's rows (text over the strip, and its
  // anti-aliased edges; the banner's grey texts are not amber).
  Ink AmberInBanner(const Image& image) {
    Ink ink;
    for (int y = static_cast<int>(kBannerY); y < static_cast<int>(kBannerY) + 20; ++y) {
      for (int x = 0; x < kW; ++x) {
        const uint8_t* p = image.At(x, y);
        if (p[1] <= 60 || p[0] - p[2] <= 60) continue;
        ++ink.count;
        ink.x0 = std::min(ink.x0, x);
        ink.x1 = std::max(ink.x1, x);
      }
    }
    return ink;
  }
  // Pumps until the last whole frame's banner showed that notice (0: none).
  bool BannerNoticeIs(uint64_t serial) {
    return IdleUntil(
        Editor(), [&] { return Manager().BannerNoticeSerial() == serial; },
        std::chrono::seconds(20));
  }

  std::chrono::milliseconds noticeShown = OD::Manager::kNoticeShown;
  std::chrono::milliseconds noticeFresh = OD::Manager::kNoticeFresh;
  Swatch* a = nullptr;
  Swatch* b = nullptr;
};

// The same view with the label layer drawn through a framebuffer object and
// through the offscreen context.
class RenderGuiLabelLayer : public RenderGui, public ::testing::WithParamInterface<bool> {};

TEST_P(RenderGuiLabelLayer, FrameShowsLabelsUprightBannerStripAndElements) {
  // The inactive colour of group frames is the process's: set here, put back.
  const OD::Vec4 inactive = OD::NamedGroup::ms_inactiveTargetColour.Load();
  OD::NamedGroup::ms_inactiveTargetColour.Store(kWhite);
  OpenView(GetParam());
  PointAt(5, 190, kH);  // over no group
  const Image image = Frame();
  OD::NamedGroup::ms_inactiveTargetColour.Store(inactive);
  EXPECT_EQ(GetParam(), Manager().LabelLayerUsesFramebuffer());
  test_gl::SaveForViewing(image, GetParam() ? "render-framebuffer" : "render-offscreen");

  // Labels: where DrawLabel put them, not mirrored (40..52 from the bottom).
  EXPECT_TRUE(Near(image, 60, 46, Byte(kYellow)));
  EXPECT_TRUE(Near(image, 190, 46, Byte(kCyan)));
  EXPECT_TRUE(Near(image, 85, kH - 46, Byte({kBackground.x, kBackground.y, kBackground.z, 1})))
      << "not mirrored";
  // The element tree over the label layer.
  EXPECT_TRUE(Near(image, 60, 125, Byte(kRed)));
  EXPECT_TRUE(Near(image, 190, 125, Byte(kGreen)));
  // The layer's clear colour where nothing is drawn.
  EXPECT_TRUE(Near(image, 120, 60, Byte({kBackground.x, kBackground.y, kBackground.z, 1})));
  // The banner strip, blended over the layer, from x = 20 to width - 20.
  EXPECT_TRUE(Near(image, 25, static_cast<int>(kBannerY) + 2, BannerStrip()));
  EXPECT_TRUE(Near(image, kW - 25, static_cast<int>(kBannerY) + 2, BannerStrip()));
  EXPECT_TRUE(Near(image, 10, static_cast<int>(kBannerY) + 2,
                   Byte({kBackground.x, kBackground.y, kBackground.z, 1})));
  // The group's frame around both swatches (margin 10), with its title in
  // the gap of the top edge.
  EXPECT_TRUE(NearAround(image, 20, 120, Byte(kWhite))) << "left edge";
  EXPECT_TRUE(NearAround(image, 125, 90, Byte(kWhite))) << "bottom edge";
  EXPECT_TRUE(NearAround(image, 225, 160, Byte(kWhite))) << "top edge, right of the title";
  int titleInk = 0;
  for (int y = 150; y < 170; ++y) {
    for (int x = 32; x < 70; ++x) titleInk += Near(image, x, y, Byte(kWhite), 60) ? 1 : 0;
  }
  EXPECT_GT(titleInk, 10) << "the title \"Delay\"";
  // The version text in the banner, left of the parameter's place.
  EXPECT_GT(InkInBanner(image, 60, static_cast<int>(kX0)).count, 20);
}

INSTANTIATE_TEST_SUITE_P(Paths, RenderGuiLabelLayer, ::testing::Values(true, false),
                         [](const auto& info) {
                           return std::string(info.param ? "Framebuffer" : "OffscreenContext");
                         });

TEST_F(RenderGui, ARequestedLabelRedrawShowsTheNewLabels) {
  OpenView();
  EXPECT_TRUE(Near(Frame(), 60, 46, Byte(kYellow)));
  a->labelColour = kGreen;  // read by the render thread only when redrawing
  Manager().RequestRedrawLabels();
  bool redrawn = false;
  for (int i = 0; i < 50 && !redrawn; ++i) redrawn = Near(Frame(), 60, 46, Byte(kGreen));
  EXPECT_TRUE(redrawn);
}

TEST_F(RenderGui, BannerShowsTheHoveredParametersNameValueAndUnit) {
  OpenView();
  PointAt(5, 190, kH);  // outside both swatches
  ASSERT_TRUE(HoverIs(-1));
  const Image idle = Frame();
  EXPECT_EQ(0, InkInBanner(idle, static_cast<int>(kX0) + 20, kW - 20).count);

  PointAt(60, 125, kH);
  ASSERT_TRUE(HoverIs(1));
  const Image hovered = Frame();
  test_gl::SaveForViewing(hovered, "render-banner-hover");
  const OD::Font font(kSans, 12);
  const float nameWidth = font.GetStringWidth("Delay Time");
  // The name ends at x0 + 140, the value starts at x0 + 150, the unit at x0 + 190.
  const Ink name = InkInBanner(hovered, static_cast<int>(kX0 + 140 - nameWidth - 2),
                               static_cast<int>(kX0 + 145));
  EXPECT_GT(name.count, 20);
  EXPECT_NEAR(kX0 + 140.0f, name.x1, 3.0f) << "the name is right-aligned to x0 + 140";
  EXPECT_NEAR(kX0 + 140.0f - nameWidth, name.x0, 3.0f);
  const Ink value = InkInBanner(hovered, static_cast<int>(kX0 + 148), static_cast<int>(kX0 + 188));
  EXPECT_GT(value.count, 5);
  EXPECT_NEAR(kX0 + 150.0f, value.x0, 3.0f);
  char unit[16] = {};
  effect->getParameterLabel(1, unit);
  ASSERT_NE('\0', unit[0]);
  const Ink unitInk = InkInBanner(hovered, static_cast<int>(kX0 + 189), kW - 20);
  EXPECT_GT(unitInk.count, 3);
  EXPECT_NEAR(kX0 + 190.0f, unitInk.x0, 3.0f);

  // Another parameter's value changes the value's pixels.
  effect->setParameter(1, 0.5f);
  const Image changed = Frame();
  EXPECT_NE(BannerRows(hovered), BannerRows(changed));
}

TEST_F(RenderGui, WhileDraggingTheBannerShowsTheEditedParameterOverAnotherElement) {
  OpenView();
  PointAt(190, 125, kH);
  ASSERT_TRUE(HoverIs(12));
  const Image overB = Frame();
  PointAt(60, 125, kH);
  ASSERT_TRUE(HoverIs(1));
  const Image overA = Frame();
  ASSERT_NE(BannerRows(overA), BannerRows(overB)) << "the two parameters look different";

  driver->Button(1, true);
  ASSERT_TRUE(IdleUntil(Editor(), [&] { return Manager().EditingParam() == 1; }));
  PointAt(190, 125, kH);  // over B, button held
  ASSERT_TRUE(HoverIs(12));
  const Image dragging = Frame();
  EXPECT_EQ(BannerRows(overA), BannerRows(dragging)) << "the edited parameter stays";
  driver->Button(1, false);
  ASSERT_TRUE(IdleUntil(Editor(), [&] { return Manager().EditingParam() == -1; }));
  EXPECT_EQ(BannerRows(overB), BannerRows(Frame())) << "after the release, the hovered one";
}

TEST_F(RenderGui, HidingStopsFramesAndShowingDrawsAtOnce) {
  OpenView();
  Frame();
  driver->UnmapWindow(hostWindow);
  // The hiding reaches the thread through the next pump; one frame may
  // still be under way.
  IdleAWhile(Editor());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uint64_t parked = Manager().FramesDrawn();
  IdleAWhile(Editor());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // ten frames' time
  EXPECT_EQ(parked, Manager().FramesDrawn()) << "no frames while hidden";
  driver->MapWindow(hostWindow);
  EXPECT_TRUE(IdleUntil(Editor(), [&] { return Manager().FramesDrawn() > parked; }));
}

// Constant redraw is a preference read by every manager: off for this test,
// and back on for the rest of the run.
class RenderGuiOnDemand : public RenderGui {
 protected:
  void SetUp() override {
    SetPrefInt("Enable constant redraw", 0);
    RenderGui::SetUp();
  }
  void TearDown() override {
    RenderGui::TearDown();
    SetPrefInt("Enable constant redraw", 1);
    OD::Manager::ms_enableConstantRedraw = true;
  }
  // Pumps until no frame has come for a while.
  uint64_t Settled() {
    uint64_t frames = Manager().FramesDrawn();
    for (int quiet = 0; quiet < 3;) {
      IdleAWhile(Editor());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const uint64_t now = Manager().FramesDrawn();
      quiet = now == frames ? quiet + 1 : 0;
      frames = now;
    }
    return frames;
  }
};

// Without constant redraw the render thread sleeps: the idle that sees a
// new notice asks for its frame, and the thread wakes by itself at its end.
TEST_F(RenderGuiOnDemand, ANoticeIsDrawnAndTakenAwayWithoutOtherFrames) {
  noticeShown = std::chrono::seconds(1);
  OpenView();
  PointAt(5, 190, kH);
  ASSERT_TRUE(HoverIs(-1));
  const uint64_t before = Settled();
  effect->PostNotice("Tape not saved");
  ASSERT_TRUE(BannerNoticeIs(1));
  // No idle from here: the end comes from the thread's own wake-up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Manager().BannerNoticeSerial() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(0u, Manager().BannerNoticeSerial());
  EXPECT_EQ(before + 2, Settled()) << "one frame shows it, one takes it away";
}

TEST_F(RenderGuiOnDemand, AParameterChangeDrawsExactlyOneFrame) {
  OpenView();
  ASSERT_FALSE(OD::Manager::ms_enableConstantRedraw);
  Manager().AddToListener(a, Manager().Parameters()[5]);
  ASSERT_TRUE(IdleUntil(Editor(), [&] { return Manager().FramesDrawn() > 0; }));
  const uint64_t before = Settled();
  effect->setParameter(5, 0.25f);
  ASSERT_TRUE(IdleUntil(Editor(), [&] { return Manager().FramesDrawn() > before; }));
  EXPECT_EQ(before + 1, Settled());
}

// The floating tooltip is a preference read by every manager: on for these
// tests, and back off for the rest of the run.
class RenderGuiTooltip : public RenderGui {
 protected:
  void SetUp() override {
    SetPrefInt("Enable floating tooltip", 1);
    RenderGui::SetUp();
  }
  void TearDown() override {
    RenderGui::TearDown();
    SetPrefInt("Enable floating tooltip", 0);
    OD::Manager::ms_enableTooltip = false;
  }
  // The red channel where the tooltip's box starts at the view's left
  // margin, over the background.
  int BoxRed() { return Frame().At(1, 130)[0]; }
};

TEST_F(RenderGuiTooltip, FadesInWithinTheViewAndFadesOutCompletely) {
  OpenView();
  ASSERT_TRUE(OD::Manager::ms_enableTooltip);
  PointAt(5, 190, kH);
  ASSERT_TRUE(HoverIs(-1));
  EXPECT_EQ(0, BoxRed()) << "no tooltip without a hovered element";
  // Swatch A is centred at x = 60: its tooltip, "Delay Time 1.000 seconds",
  // is wider than 120 pixels and is kept 5 pixels inside the left edge.
  PointAt(60, 125, kH);
  ASSERT_TRUE(HoverIs(1));
  std::vector<int> rising;
  for (int i = 0; i < 60; ++i) rising.push_back(BoxRed());
  EXPECT_GT(rising.front(), 0) << "the box starts at x - 5 = 0";
  EXPECT_LT(rising.front(), rising.back()) << "it fades in";
  EXPECT_NEAR(0.5 * 0.7 * 255, rising.back(), 4) << "to half-transparent grey";
  EXPECT_TRUE(std::is_sorted(rising.begin(), rising.end()));

  PointAt(5, 190, kH);
  ASSERT_TRUE(HoverIs(-1));
  int frames = 0;
  while (BoxRed() != 0 && frames < 300) ++frames;
  EXPECT_LT(frames, 300) << "the tooltip is gone once its alpha falls below 1/255";
}

TEST_F(RenderGui, StoppingTheThreadFreesEveryGlObjectAndTheThread) {
  process_threads::StartSanitizerHelpers();
  const int threads = process_threads::Count();
  OpenView();
  Frame();
  ASSERT_TRUE(Manager().RenderTaskExists());
  EXPECT_EQ(-1, Manager().GlObjectsLeftAtShutdown());
  Manager().DestroyRenderTask();
  EXPECT_FALSE(Manager().RenderTaskExists());
  // Two glyph textures, the label texture, the framebuffer, one display list.
  EXPECT_EQ(5, Manager().GlObjectsCheckedAtShutdown());
  EXPECT_EQ(0, Manager().GlObjectsLeftAtShutdown());
  EXPECT_EQ(threads, process_threads::SettleCount(threads));
}

// What the banner shows for the element under the mouse, and where.
struct BannerCase {
  const char* name;
  bool versionText;
  const char* helpText;  // stored under -2
  int hovered;           // the swatch's id: a parameter or a help id
  float inkFrom;         // where the text starts from x0; < 0: no text
  bool parameterName;    // and then less the width of the parameter's name
};

class RenderGuiBanner : public RenderGui, public ::testing::WithParamInterface<BannerCase> {};

TEST_P(RenderGuiBanner, ShowsTheHoveredTextWhereItBelongs) {
  const BannerCase& c = GetParam();
  OpenView(true, c.versionText, c.helpText);
  a->parameter = c.hovered;
  PointAt(60, 125, kH);
  ASSERT_TRUE(HoverIs(c.hovered));
  const Image image = Frame();
  // Right of the version text, which ends before x = 200.
  const Ink ink = InkInBanner(image, 21, kW - 20);
  const Ink beyondVersion = InkInBanner(image, 200, kW - 20);
  if (c.inkFrom < 0) {
    EXPECT_EQ(0, beyondVersion.count) << "nothing shown";
    return;
  }
  const Ink& text = c.versionText ? beyondVersion : ink;
  const float x0 = c.versionText ? 0.5f * kW + 15.0f : 25.0f;
  char name[32] = {};
  if (c.parameterName) effect->getParameterName(c.hovered, name);
  const float nameWidth = OD::Font(kSans, 12).GetStringWidth(name);
  EXPECT_GT(text.count, 20);
  EXPECT_NEAR(x0 + c.inkFrom - nameWidth, text.x0, 3.0f);
}

// x0 is half the width + 15 with the version text, else 25.
INSTANTIATE_TEST_SUITE_P(
    Texts, RenderGuiBanner,
    ::testing::Values(BannerCase{"HelpTextAtX0Plus100", true, "Press to tap", -2, 100, false},
                      BannerCase{"HelpIdWithoutText", true, nullptr, -2, -1, false},
                      BannerCase{"HelpWithoutVersionText", false, "Press to tap", -2, 100, false},
                      BannerCase{"NameWithoutVersionTextEndsAtX0Plus140", false, nullptr, 1, 140,
                                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Notices --------------------------------------------------------------

constexpr const char* kTapeNotice =
    "Tape not saved in the project: 7.5 minutes written, the limit is 5 (Prefs)";

// Where a notice may be drawn: right of the version text, or from 25 without
// it, to 8 pixels inside the strip's right end (x = kW - 20).
float NoticeLeft(bool versionText) {
  return versionText ? OD::Manager::kVersionTextX +
                           OD::Font(kSans, 12).GetStringWidth("odrisk : veltrane 2.1.2") + 30.0f
                     : 25.0f;
}
constexpr float kNoticeRight = kW - 28.0f;

TEST_F(RenderGui, ANoticePostedBeforeTheEditorOpensShowsForItsTimeThenGoes) {
  noticeShown = std::chrono::seconds(4);
  effect->PostNotice("Tape not saved");
  const uint64_t serial = effect->NoticeSerial();
  ASSERT_EQ(1u, serial);
  OpenView();
  PointAt(5, 190, kH);  // over nothing
  ASSERT_TRUE(HoverIs(-1));
  ASSERT_TRUE(BannerNoticeIs(serial));
  const Image shown = Frame();
  test_gl::SaveForViewing(shown, "render-banner-notice");
  EXPECT_EQ("Tape not saved", Manager().BannerNoticeText());
  const Ink ink = AmberInBanner(shown);
  EXPECT_GT(ink.count, 30);
  EXPECT_NEAR(NoticeLeft(true), ink.x0, 3.0f);
  EXPECT_LT(ink.x1, kNoticeRight);
  // Its time ends: the banner is as before, with nothing right of the
  // version text.
  ASSERT_TRUE(BannerNoticeIs(0));
  EXPECT_EQ("", Manager().BannerNoticeText());
  const Image gone = Frame();
  EXPECT_EQ(0, AmberInBanner(gone).count);
  EXPECT_EQ(0, InkInBanner(gone, 200, kW - 20).count);
}

TEST_F(RenderGui, ANoticeTooOldWhenTheEditorOpensIsNotShown) {
  noticeFresh = std::chrono::milliseconds(50);
  effect->PostNotice("Tape not saved");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  OpenView();
  PointAt(5, 190, kH);
  ASSERT_TRUE(HoverIs(-1));
  for (int frame = 0; frame < 5; ++frame) {
    EXPECT_EQ(0, AmberInBanner(Frame()).count);
    EXPECT_EQ(0u, Manager().BannerNoticeSerial());
  }
  // A new one is shown at once.
  effect->PostNotice("Tape not saved again");
  EXPECT_TRUE(BannerNoticeIs(2));
}

TEST_F(RenderGui, ANoticePostedWhileOpenGivesWayToTheHoveredParameterAndComesBack) {
  OpenView();
  PointAt(5, 190, kH);
  ASSERT_TRUE(HoverIs(-1));
  Frame();
  effect->PostNotice("Tape not saved: 7.5 minutes written");
  ASSERT_TRUE(BannerNoticeIs(1));
  EXPECT_EQ("Tape not saved: 7.5 minutes written", Manager().BannerNoticeText()) << "fits uncut";
  EXPECT_GT(AmberInBanner(Frame()).count, 100);

  PointAt(60, 125, kH);
  ASSERT_TRUE(HoverIs(1));
  ASSERT_TRUE(BannerNoticeIs(0));
  const Image hovered = Frame();
  EXPECT_EQ(0, AmberInBanner(hovered).count);
  EXPECT_GT(InkInBanner(hovered, static_cast<int>(kX0 + 148), static_cast<int>(kX0 + 188)).count,
            5)
      << "the parameter's value";

  PointAt(5, 190, kH);
  ASSERT_TRUE(HoverIs(-1));
  ASSERT_TRUE(BannerNoticeIs(1));
  EXPECT_GT(AmberInBanner(Frame()).count, 100);
}

// A notice longer than the banner is cut, with "...", to stay inside it.
struct LongNoticeCase {
  const char* name;
  bool versionText;
  std::string text;
};
void PrintTo(const LongNoticeCase& c, std::ostream* out) {
  *out << c.name;
}

class RenderGuiLongNotice : public RenderGui,
                            public ::testing::WithParamInterface<LongNoticeCase> {};

TEST_P(RenderGuiLongNotice, IsCutWithDotsInsideTheBanner) {
  const LongNoticeCase& c = GetParam();
  OpenView(true, c.versionText);
  PointAt(5, 190, kH);
  ASSERT_TRUE(HoverIs(-1));
  effect->PostNotice(c.text);
  ASSERT_TRUE(BannerNoticeIs(1));
  const std::string drawn = Manager().BannerNoticeText();
  ASSERT_GT(drawn.size(), 10u);
  ASSERT_EQ("...", drawn.substr(drawn.size() - 3));
  const std::string start = drawn.substr(0, drawn.size() - 3);
  EXPECT_EQ(start, c.text.substr(0, start.size())) << "a start of the text";
  EXPECT_NE(' ', start.back());
  EXPECT_NE(0x80, static_cast<unsigned char>(c.text[start.size()]) & 0xC0)
      << "cut between characters";
  const OD::Font font(kSans, 12);
  const float room = std::floor(kNoticeRight - NoticeLeft(c.versionText));
  EXPECT_LE(font.GetStringWidth(drawn.c_str()), room);
  EXPECT_GT(font.GetStringWidth(drawn.c_str()), room - 40.0f) << "uses the room there is";
  const Image image = Frame();
  test_gl::SaveForViewing(image, std::string("render-banner-long-notice-") + c.name);
  const Ink ink = AmberInBanner(image);
  EXPECT_NEAR(NoticeLeft(c.versionText), ink.x0, 3.0f);
  EXPECT_LE(ink.x1, kNoticeRight + 1.0f);
}

std::string Repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RenderGuiLongNotice,
    ::testing::Values(
        LongNoticeCase{"RightOfTheVersionText", true, Repeated(std::string(kTapeNotice) + " ", 3)},
        LongNoticeCase{"WithoutVersionText", false, Repeated(std::string(kTapeNotice) + " ", 3)},
        LongNoticeCase{"BeyondTheLongestKept", true, std::string(5000, 'm')},
        LongNoticeCase{"TwoByteCharacters", true, Repeated("Bänder \xc3\xa4\xc3\xb6 ", 40)}),
    [](const auto& info) { return std::string(info.param.name); });

// The plug-in's background: a 64 x 32 texture whose top texel row is white
// and the rest magenta, tiled at one texel per pixel downwards from the
// quad's top edge at bannerY - 7.
TEST_F(RenderGui, TheBackgroundTextureTilesFromTheTopOfItsQuadDownwards) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("veltrane-background-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::vector<uint8_t> rgba(64 * 32 * 4);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = &rgba[(y * 64 + x) * 4];
      const bool top = y == 0;
      p[0] = 255, p[1] = top ? 255 : 0, p[2] = 255, p[3] = 255;
    }
  }
  ASSERT_TRUE(test_gl::WritePng((folder / "tile.png").string(), 64, 32, rgba));
  const OD::Bundle skin{folder.string()};
  constexpr float kBannerHigh = 150.0f;  // the quad covers 0 .. 143
  OD::Texture* tile = nullptr;
  Open(kW, kH, [&](OD::Manager& m) {
    m.SetBannerPosition(kBannerHigh, true);
    tile = new OD::Texture(&m, "tile.png", &skin);
    static_cast<VTmanager&>(m).SetBackgroundTexture(tile);
  });
  EXPECT_TRUE(tile->IsBackground()) << "left to the background, not to LoadTextures";
  const Image image = Frame();
  std::filesystem::remove_all(folder);
  const int top = static_cast<int>(kBannerHigh) - 7;
  // The quad's top row is the texture's first row, again 32 rows further down.
  EXPECT_TRUE(Near(image, 10, top - 1, {255, 255, 255}, 6));
  // (Modulated by the vertical gradient from 1 at the top to 0.85, 0.8, 0.8.)
  const double f = (top - 32 - 0.5) / top;
  const int red = static_cast<int>(255 * (0.85 + 0.15 * f) + 0.5);
  const int rest = static_cast<int>(255 * (0.8 + 0.2 * f) + 0.5);
  EXPECT_TRUE(Near(image, 10 + 64, top - 1 - 32, {red, rest, rest}, 4));
  // Between, magenta darkening towards the bottom (0.85, 0.8, 0.8 there).
  const uint8_t* high = image.At(10, top - 10);
  const uint8_t* low = image.At(10, 5);
  EXPECT_GT(high[0], 240);
  EXPECT_LT(high[1], 10);
  EXPECT_NEAR(0.85 * 255, low[0], 6);
  EXPECT_NEAR(0.8 * 255, low[2], 6);
  // Above the quad, the layer's clear colour (black here).
  EXPECT_TRUE(Near(image, 10, top + 20, {0, 0, 0}));
}

class RenderGuiThreaded : public RenderGui {};

TEST_F(RenderGuiThreaded, TwoEditorsOfTwoInstancesDrawAtOnce) {
  OpenView();
  RecordingHost otherHost;
  auto other = otherHost.Create(false);
  const uintptr_t otherWindow = driver->CreateHostWindow(600, 80, kW, kH);
  Swatch* otherSwatch = nullptr;
  auto* otherEditor = new guitest::TestEditor(other.get(), [&](OD::Manager& m) {
    m.SetFonts(new OD::Font(kSans, 12), nullptr, nullptr);
    otherSwatch = new Swatch(&m, 40, 40, 100, 100, kCyan);
    m.Root()->AddChild(otherSwatch);
  });
  otherEditor->SetSize(kW, kH);
  other->setEditor(otherEditor);
  ASSERT_EQ(1, other->dispatcher(effEditOpen, 0, 0, reinterpret_cast<void*>(otherWindow), 0.0f));
  OD::Manager& second = *otherEditor->Manager();

  const uint64_t first0 = Manager().FramesDrawn(), second0 = second.FramesDrawn();
  Image mine = Frame();
  second.RequestFrameCopy();
  Image theirs{kW, kH, {}};
  ASSERT_TRUE(IdleUntil(*otherEditor, [&] {
    Editor().idle();
    return second.TakeFrameCopy(theirs.rgba);
  }));
  // A copy is made just before its frame is shown and counted.
  EXPECT_TRUE(IdleUntil(Editor(), [&] {
    return Manager().FramesDrawn() > first0 && second.FramesDrawn() > second0;
  }));
  EXPECT_TRUE(Near(mine, 60, 125, Byte(kRed)));
  EXPECT_TRUE(Near(theirs, 60, 125, Byte(kCyan)));
  EXPECT_TRUE(Near(theirs, 190, 125, Byte({0, 0, 0, 1}))) << "not the other editor's swatch";
  other->dispatcher(effEditClose, 0, 0, nullptr, 0.0f);
}

// Notices come from the plug-in's own threads (saving a project, a timer)
// while the editor draws, hovers and idles: the newest is the one shown.
TEST_F(RenderGuiThreaded, NoticesPostedFromSeveralThreadsWhileTheEditorDraws) {
  OpenView();
  Frame();
  constexpr int kThreads = 4, kEach = 100;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        effect->PostNotice("Notice " + std::to_string(t) + "." + std::to_string(i) +
                           (i % 3 == 0 ? Repeated(" and more", 40) : ""));
        if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      --running;
    });
  }
  int moves = 0;
  while (running > 0) {
    // In and out of the swatch: the banner changes hands meanwhile.
    PointAt(moves % 2 == 0 ? 60 : 5, moves % 2 == 0 ? 125 : 190, kH);
    IdleAWhile(Editor());
    ++moves;
  }
  for (std::thread& poster : posters) poster.join();
  PointAt(5, 190, kH);
  ASSERT_TRUE(HoverIs(-1));
  constexpr uint64_t kLast = kThreads * kEach;
  ASSERT_EQ(kLast, effect->NoticeSerial());
  ASSERT_TRUE(BannerNoticeIs(kLast));
  // The newest, whole or cut.
  const std::string newest = effect->LatestNotice().text;
  std::string drawn = Manager().BannerNoticeText();
  if (drawn != newest) {
    ASSERT_EQ("...", drawn.substr(drawn.size() - 3)) << drawn;
    drawn.resize(drawn.size() - 3);
  }
  EXPECT_EQ(drawn, newest.substr(0, drawn.size()));
}

TEST_F(RenderGuiThreaded, AStuckThreadIsGivenUpAfterTheTimeOutAndEndsOnItsOwn) {
  process_threads::StartSanitizerHelpers();
  const int threads = process_threads::Count();
  OpenView();
  Frame();
  a->stall = true;
  ASSERT_TRUE(IdleUntil(Editor(), [&] { return a->stalled.load(); }));
  ::testing::internal::CaptureStdout();
  Manager().DestroyRenderTask(std::chrono::milliseconds(50));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ("DestroyRenderTask timeout on shutdown\n", printed);
  EXPECT_FALSE(Manager().RenderTaskExists());
  EXPECT_TRUE(Manager().RenderThreadRunning());
  a->stall = false;
  // It finishes its frame, sees it was given up and closes its contexts.
  ASSERT_TRUE(IdleUntil(Editor(), [&] { return !Manager().RenderThreadRunning(); }));
  EXPECT_EQ(threads, process_threads::SettleCount(threads));
  EXPECT_EQ(-1, Manager().GlObjectsLeftAtShutdown()) << "the manager's GL shut-down did not run";
}

TEST_F(RenderGui, ASecondCreateRenderTaskSaysSoAndChangesNothing) {
  OpenView();
  ::testing::internal::CaptureStdout();
  Manager().CreateRenderTask();
  EXPECT_EQ("double call to CreateRenderTask()\n", ::testing::internal::GetCapturedStdout());
  EXPECT_TRUE(Manager().RenderTaskExists());
}

// ---- Ripples (no GL needed for their life) ---------------------------------

struct RippleAge {
  float age, lifetime, fade;
};

class RippleFade : public ::testing::TestWithParam<RippleAge> {};

TEST_P(RippleFade, RisesOverTheFirstSixthThenFallsToNothing) {
  EXPECT_NEAR(GetParam().fade, OD::Ripples::Fade(GetParam().age, GetParam().lifetime), 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Ages, RippleFade,
                         ::testing::Values(RippleAge{0.0f, 1.2f, 0.0f}, RippleAge{0.1f, 1.2f, 0.5f},
                                           RippleAge{0.2f, 1.2f, 1.0f},
                                           RippleAge{0.6f, 1.2f, 0.6f},
                                           RippleAge{1.2f, 1.2f, 0.0f}));

TEST(Ripples, AgeGrowAndLeaveWithTheLastTakingTheFreedSlot) {
  ASSERT_TRUE(OD::Manager::ms_enableEyeCandy);
  OD::Ripples ripples(nullptr, nullptr);
  ripples.Trigger({1, 0, 0}, {1, 1, 1, 1}, 2.0f, 2.0f / 30.0f, 3.0f);   // two frames
  ripples.Trigger({2, 0, 0}, {1, 1, 1, 1}, 5.0f, 10.0f, 30.0f);         // three hundred
  ripples.Trigger({3, 0, 0}, {1, 1, 1, 1}, 1.0f, 1.0f / 30.0f, 0.0f);   // one
  ripples.Update();
  ASSERT_EQ(2, ripples.Count());
  EXPECT_EQ(1.0f, ripples.At(0).position.x);
  EXPECT_FLOAT_EQ(2.1f, ripples.At(0).radius);
  EXPECT_EQ(2.0f, ripples.At(1).position.x);
  EXPECT_FLOAT_EQ(6.0f, ripples.At(1).radius);
  ripples.Update();
  ASSERT_EQ(1, ripples.Count());
  EXPECT_EQ(2.0f, ripples.At(0).position.x) << "the last ripple moved into the freed slot";
  EXPECT_FLOAT_EQ(2.0f / 30.0f, ripples.At(0).age) << "and was aged in its turn";
}

TEST(Ripples, AThirtyThirdIsIgnoredAndNothingAgesWithoutEyeCandy) {
  OD::Ripples ripples(nullptr, nullptr);
  for (int i = 0; i < 33; ++i) ripples.Trigger({float(i), 0, 0}, {1, 1, 1, 1}, 1, 1, 1);
  EXPECT_EQ(32, ripples.Count());
  EXPECT_EQ(31.0f, ripples.At(31).position.x);
  OD::Manager::ms_enableEyeCandy = false;
  ripples.Update();
  OD::Manager::ms_enableEyeCandy = true;
  EXPECT_EQ(0.0f, ripples.At(0).age);
}

}  // namespace
