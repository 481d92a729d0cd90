// Text drawn with a GL context and read back: ink where the text is, none
// elsewhere, at whole pixels, and the same from Draw as from the batched
// quads of DrawIntoBuffer.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "gui/Font.h"
#include "gui/StaticText.h"
#include "tests/gui/MediaTestSupport.h"

namespace {

using OD::Font;
using test_gl::GlTest;
using test_gl::Image;

// Tests are skipped, not failed, when this file is missing.
const char* const kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The count of inked pixels and their inclusive bounding box. The box starts inverted, so the
// first inked pixel sets all four edges; with a count of 0 the edges mean nothing.
struct InkBox {
  int count = 0;
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};

// Any pixel with a nonzero red, green or blue value counts as ink; alpha is not looked at.
InkBox FindInk(const Image& image) {
  InkBox ink;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.At(x, y);
      if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
      ++ink.count;
      ink.x0 = std::min(ink.x0, x);
      ink.y0 = std::min(ink.y0, y);
      ink.x1 = std::max(ink.x1, x);
      ink.y1 = std::max(ink.y1, y);
    }
  }
  return ink;
}

class FontDrawTest : public GlTest {
 protected:
  // The skip check comes before any GL setup. IsSkipped is checked again after GlTest::SetUp,
  // because the base can skip as well, and then m_font stays null.
  void SetUp() override {
    if (!std::filesystem::exists(kSans)) GTEST_SKIP() << "needs DejaVu Sans (fonts-dejavu-core)";
    GlTest::SetUp();
    if (IsSkipped()) return;
    m_font = std::make_unique<Font>(kSans, 12);
    ASSERT_TRUE(m_font->IsLoaded());
    m_font->Preload();
  }
  // TearDown runs after a skip too, so m_font may be null here.
  void TearDown() override {
    if (m_font) m_font->Unload();  // with the context still current
    m_font.reset();
    GlTest::TearDown();
  }

  // Draws in white so that any coverage shows, checks that the draw raised no GL error, and reads
  // back the frame.
  Image DrawText(const char* text, float x, float y) {
    m_gl->Begin2d();
    glColor4f(1, 1, 1, 1);
    m_font->Draw(text, x, y);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return Read();
  }

  std::unique_ptr<Font> m_font;
};

// The pen is expected at 10.7, 20.3 rounded down to 10, 20, and BBox is measured from the pen, so
// the ink box is compared with 10 + x0 and 20 + y0.
TEST_F(FontDrawTest, GlyphsAreInkedWhereTheTextIsAndNowhereElse) {
  const float x = 10.7f, y = 20.3f;
  const Image image = DrawText("Veltrane", x, y);
  test_gl::SaveForViewing(image, "font-veltrane");
  float x0, y0, z0, x1, y1, z1;
  m_font->BBox("Veltrane", x0, y0, z0, x1, y1, z1);
  const InkBox ink = FindInk(image);
  ASSERT_GT(ink.count, 100);
  // Within the text's box at the whole-pixel pen (a texel's blur of slack).
  EXPECT_GE(ink.x0, static_cast<int>(std::floor(10 + x0)) - 1);
  EXPECT_LE(ink.x1, static_cast<int>(std::ceil(10 + x1)) + 1);
  EXPECT_GE(ink.y0, static_cast<int>(std::floor(20 + y0)) - 1);
  EXPECT_LE(ink.y1, static_cast<int>(std::ceil(20 + y1)) + 1);
  // And it fills that box: the first and last letters and the cap height are
  // all there.
  EXPECT_LE(ink.x0, static_cast<int>(10 + x0) + 1);
  // The right and top edges get two pixels of slack, because antialiased edges can fall below one
  // bit of ink.
  EXPECT_GE(ink.x1, static_cast<int>(10 + x1) - 2);
  EXPECT_GE(ink.y1, static_cast<int>(20 + y1) - 2);
}

// DrawIntoBuffer returns four vertices per glyph; q[0] is the top-left corner, q[1] the
// bottom-left and q[2] the bottom-right. For each quad the loops scan rows from the bottom y up to
// the top and columns from left to right, counting clearly green pixels.
TEST_F(FontDrawTest, EveryLetterLeavesInkInItsOwnQuad) {
  const char* text = "Tape";
  const Image image = DrawText(text, 30, 30);
  OD::FontVertex v[16];
  ASSERT_EQ(m_font->DrawIntoBuffer(v, text, 30, 30), 16);
  for (int glyph = 0; glyph < 4; ++glyph) {
    const OD::FontVertex* q = &v[4 * glyph];
    int inked = 0;
    for (int y = static_cast<int>(q[1].y); y < static_cast<int>(std::ceil(q[0].y)); ++y)
      for (int x = static_cast<int>(q[0].x); x < static_cast<int>(std::ceil(q[2].x)); ++x)
        if (image.At(x, y)[1] > 128) ++inked;
    EXPECT_GT(inked, 4) << "letter " << text[glyph];
  }
}

// 40.9, 12.6 rounds down to 40, 12, so the two images have to match byte for byte.
TEST_F(FontDrawTest, FractionalPositionsDrawTheSamePixelsAsTheWholePixelBelow) {
  const Image fractional = DrawText("Delay 1/4", 40.9f, 12.6f);
  const Image whole = DrawText("Delay 1/4", 40, 12);
  ASSERT_GT(FindInk(whole).count, 50);
  EXPECT_EQ(fractional.rgba, whole.rgba);
}

// Glyph pixels take the colour set with glColor4f: any green or blue anywhere in the image fails
// the test.
TEST_F(FontDrawTest, TextTakesTheCurrentColour) {
  m_gl->Begin2d();
  glColor4f(1, 0, 0, 1);
  m_font->Draw("Red", 5, 5);
  const Image image = Read();
  int red = 0, other = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.At(x, y);
      if (p[1] != 0 || p[2] != 0) ++other;
      if (p[0] > 200) ++red;
    }
  }
  EXPECT_GT(red, 20);
  EXPECT_EQ(other, 0);
}

// Draw is expected to switch off the texturing, blending and alpha test it uses.
TEST_F(FontDrawTest, DrawLeavesTexturingBlendingAndAlphaTestOff) {
  DrawText("x", 1, 1);
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
}

TEST_F(FontDrawTest, AGlyphMadeAfterPreloadIsDrawnToo) {
  // "é" is not among the preloaded glyphs: drawing it creates and uploads it.
  const Image image = DrawText("\xC3\xA9", 20, 20);
  EXPECT_GT(FindInk(image).count, 10);
}

// ---- Static text: the same quads from one array

class StaticTextDrawTest : public FontDrawTest {
 protected:
  // Draws every visible entry of the StaticText in a fresh 2D frame, checks for GL errors and
  // reads the image back.
  Image Render(OD::StaticText& text) {
    m_gl->Begin2d();
    text.Render2d();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return Read();
  }
  const Font* MainFont() const { return m_font.get(); }
};

// The same text at the same fractional position, drawn as one batch and drawn directly, has to
// give identical pixels.
TEST_F(StaticTextDrawTest, DrawsWhatDrawDraws) {
  const OD::Vec4 white{1, 1, 1, 1};
  OD::StaticText text(nullptr, [this] { return MainFont(); });
  text.Add("odrisk : veltrane 2.1.2", 60.4f, 30.8f, &white);
  const Image batched = Render(text);
  const Image direct = DrawText("odrisk : veltrane 2.1.2", 60.4f, 30.8f);
  test_gl::SaveForViewing(batched, "static-text");
  ASSERT_GT(FindInk(direct).count, 100);
  EXPECT_EQ(batched.rgba, direct.rgba);
}

// Feedback sits at y 40 and Tone at y 8. Hiding Tone removes its ink but leaves its first vertex
// and the length of the vertex array unchanged, and showing it again while Feedback is hidden
// leaves only ink below 30.
TEST_F(StaticTextDrawTest, AHiddenEntryIsNotDrawnButKeepsItsPlace) {
  const OD::Vec4 white{1, 1, 1, 1};
  OD::StaticText text(nullptr, [this] { return MainFont(); });
  const int top = text.Add("Feedback", 10, 40, &white);
  const int bottom = text.Add("Tone", 10, 8, &white);
  Render(text);
  const int firstVertex = text.GetEntry(bottom).firstVertex;
  const std::vector<OD::FontVertex> before = text.Vertices();

  text.SetVisible(bottom, false);
  const InkBox ink = FindInk(Render(text));
  ASSERT_GT(ink.count, 0);
  EXPECT_GE(ink.y0, 30) << "nothing of the hidden entry near y = 8";
  EXPECT_EQ(text.GetEntry(bottom).firstVertex, firstVertex);
  EXPECT_EQ(text.Vertices().size(), before.size());

  text.SetVisible(bottom, true);
  text.SetVisible(top, false);
  const InkBox other = FindInk(Render(text));
  ASSERT_GT(other.count, 0);
  EXPECT_LT(other.y1, 30);
}

// The entry holds a pointer to the colour, so changing colour to blue changes the next frame.
// Modify to "1111" makes four glyphs, 16 vertices, with more than three times the ink of "1", and
// no green is left anywhere.
TEST_F(StaticTextDrawTest, EntriesFollowTheirColourAndTheirChangedText) {
  OD::Vec4 colour{0, 1, 0, 1};
  OD::StaticText text(nullptr, [this] { return MainFont(); });
  const int index = text.Add("1", 10, 10, &colour);
  const int narrow = FindInk(Render(text)).count;

  colour = {0, 0, 1, 1};  // read every frame
  text.Modify(index, "1111");
  const Image image = Render(text);
  const InkBox ink = FindInk(image);
  EXPECT_GT(ink.count, 3 * narrow);
  EXPECT_EQ(text.GetEntry(index).vertexCount, 16);
  int green = 0;
  for (size_t i = 0; i < image.rgba.size(); i += 4) green += image.rgba[i + 1] != 0;
  EXPECT_EQ(green, 0);
}

// When the font getter returns null, Render draws nothing and builds no vertices.
TEST_F(StaticTextDrawTest, WithoutAMainFontNothingIsDrawn) {
  const OD::Vec4 white{1, 1, 1, 1};
  OD::StaticText text(nullptr, [] { return static_cast<const Font*>(nullptr); });
  text.Add("Veltrane", 10, 10, &white);
  EXPECT_EQ(FindInk(Render(text)).count, 0);
  EXPECT_TRUE(text.Vertices().empty());
}

// "ab" takes 8 vertices, so the second entry starts at 8. "c\x01d" is three bytes, 12 vertices, so
// the third starts at 20, and the empty text adds none, leaving 20 in all.
TEST_F(StaticTextDrawTest, EntriesTakeFourVerticesPerByteInOrder) {
  const OD::Vec4 white{1, 1, 1, 1};
  OD::StaticText text(nullptr, [this] { return MainFont(); });
  text.Add("ab", 0, 0, &white);
  text.Add("c\x01" "d", 0, 20, &white);  // the character without a glyph stays an empty quad
  text.Add("", 0, 40, &white);
  // Builds the vertex array without drawing.
  text.InitialiseRendering();
  EXPECT_EQ(text.GetEntry(1).firstVertex, 8);
  EXPECT_EQ(text.GetEntry(2).firstVertex, 20);
  ASSERT_EQ(text.Vertices().size(), 20u);
  // The last four slots of the second entry, 16 to 19, are expected to stay at the origin.
  for (int i = 16; i < 20; ++i) {
    EXPECT_EQ(text.Vertices()[i].x, 0);
    EXPECT_EQ(text.Vertices()[i].y, 0);
  }
}

}  // namespace
