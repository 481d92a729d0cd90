// Fonts: finding them, their metrics against FreeType's own at twice the
// size, and the quads they lay out. None of this needs a GL context.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "gui/Font.h"
#include "tests/gui/MediaTestSupport.h"

namespace {

using OD::Font;
using OD::FontVertex;
using test_gl::TempFolder;

// Both DejaVu files must exist, or FontFileTest skips.
const std::string kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// Copies a font's bytes so that a test can place them under another name and folder.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The face as FreeType gives it at a pixel size, loaded the way FTGL's
// texture fonts load glyphs (unhinted outlines), to check ours against.
class ReferenceFace {
 public:
  // FreeType takes sizes in 26.6 fixed point, so pixels × 64 at 72 dpi makes one point one pixel.
  // If the face fails to load it stays null and Ok returns false.
  ReferenceFace(const std::string& path, int pixels) {
    FT_Init_FreeType(&m_library);
    if (FT_New_Face(m_library, path.c_str(), 0, &m_face) != 0) m_face = nullptr;
    if (m_face != nullptr) FT_Set_Char_Size(m_face, 0, pixels * 64, 72, 72);
  }
  ~ReferenceFace() {
    if (m_face != nullptr) FT_Done_Face(m_face);
    FT_Done_FreeType(m_library);
  }
  bool Ok() const { return m_face != nullptr; }

  // The cast keeps bytes above 127 from becoming negative character codes.
  FT_UInt Index(char c) const { return FT_Get_Char_Index(m_face, static_cast<unsigned char>(c)); }
  // The face has a single glyph slot, so each Load replaces the one before. Rendering fills
  // bitmap_left, bitmap_top and the bitmap size that the pixel tests read.
  FT_GlyphSlot Load(char c, bool render) const {
    FT_Load_Glyph(m_face, Index(c), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    if (render) FT_Render_Glyph(m_face->glyph, FT_RENDER_MODE_NORMAL);
    return m_face->glyph;
  }
  // Unfitted kerning in 26.6 units, turned into pixels by dividing by 64; it is 0 for a pair the
  // face does not kern.
  float Kerning(char a, char b) const {
    FT_Vector k{};
    FT_Get_Kerning(m_face, Index(a), Index(b), FT_KERNING_UNFITTED, &k);
    return k.x / 64.0f;
  }
  // The advance of the whole text, kerning between neighbours included.
  float Advance(const std::string& text) const {
    float pen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      pen += Load(text[i], false)->advance.x / 64.0f;
      if (i + 1 < text.size()) pen += Kerning(text[i], text[i + 1]);
    }
    return pen;
  }
  // x0, y0, x1, y1 of the outlines placed along the pen line.
  std::vector<float> Box(const std::string& text) const {
    // Starts inverted, so the first glyph sets all four edges. Only x is shifted by the pen, since
    // the text runs along a level pen line.
    std::vector<float> box = {1e9f, 1e9f, -1e9f, -1e9f};
    float pen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      FT_GlyphSlot slot = Load(text[i], false);
      FT_BBox cbox;
      FT_Outline_Get_CBox(&slot->outline, &cbox);
      box[0] = std::min(box[0], pen + cbox.xMin / 64.0f);
      box[1] = std::min(box[1], cbox.yMin / 64.0f);
      box[2] = std::max(box[2], pen + cbox.xMax / 64.0f);
      box[3] = std::max(box[3], cbox.yMax / 64.0f);
      pen += slot->advance.x / 64.0f;
      if (i + 1 < text.size()) pen += Kerning(text[i], text[i + 1]);
    }
    return box;
  }
  // Negative, because the descender lies below the baseline.
  float Descender() const { return m_face->size->metrics.descender / 64.0f; }

 private:
  FT_Library m_library = nullptr;
  FT_Face m_face = nullptr;
};

class FontFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kSans) || !std::filesystem::exists(kMono))
      GTEST_SKIP() << "needs the DejaVu fonts (fonts-dejavu-core)";
  }
};

// ---- Where fonts are looked for

TEST(FontFolders, EachDomainHasItsFolderWithATrailingSlash) {
  // Each domain's folder is expected to be its data home with /fonts/ added; an unknown domain
  // such as 42 gives an empty string.
  const std::string user = std::getenv("XDG_DATA_HOME");
  const std::string machine = std::getenv("VELTRANE_MACHINE_DATA_HOME");
  EXPECT_EQ(OD::GetFontFolder(OD::kLocalDomain), machine + "/fonts/");
  EXPECT_EQ(OD::GetFontFolder(OD::kUserDomain), user + "/fonts/");
  EXPECT_EQ(OD::GetFontFolder(OD::kSystemDomain), "/usr/share/fonts/");
  EXPECT_EQ(OD::GetFontFolder(42), "");
}

TEST(FontFolders, AUserWithoutAHomeHasNoUserFolder) {
  // With both XDG_DATA_HOME and HOME empty, the user domain yields no folder.
  test_gl::ScopedEnv data("XDG_DATA_HOME", "");
  test_gl::ScopedEnv home("HOME", "");
  EXPECT_EQ(OD::GetFontFolder(OD::kUserDomain), "");
}

// ---- Choosing a font from a list of choices

// Which of the two DejaVu families a font is: the monospaced one draws "iiii"
// as wide as "MMMM".
enum class Family { None, Sans, Mono };
// A null font is None. Otherwise "iiii" and "MMMM" within 0.01 of each other in width marks the
// monospaced face.
Family FamilyOf(const Font* font) {
  if (font == nullptr) return Family::None;
  return std::abs(font->GetStringWidth("iiii") - font->GetStringWidth("MMMM")) < 0.01f
             ? Family::Mono
             : Family::Sans;
}

// Where a test file is written, under which name, and what it holds.
struct Placement {
  const char* where;  // "user", "machine" or "user-nested" (a sub-folder)
  const char* name;
  const std::string* source;  // kSans or kMono; null: a file that is no font
};

// A named case: the files to plant, the specs passed to Create, the family expected back and the
// number of error lines expected on stderr.
struct ChoiceCase {
  const char* title;
  std::vector<Placement> files;
  std::vector<Font::FontSpec> specs;
  Family expected;
  int alerts;  // lines "Error: Unable to load font"
};

class FontCreateTest : public FontFileTest, public ::testing::WithParamInterface<ChoiceCase> {};

// Only the Create call is captured. The planted files are removed straight after it, before the
// checks, so later cases cannot find them.
TEST_P(FontCreateTest, TakesTheFirstChoiceFoundThatLoads) {
  const ChoiceCase& c = GetParam();
  const std::string user = std::getenv("XDG_DATA_HOME");
  const std::string machine = std::getenv("VELTRANE_MACHINE_DATA_HOME");
  std::vector<std::string> made;
  for (const Placement& p : c.files) {
    const std::string where = std::string(p.where);
    // "machine" writes under the machine data home; "user" and "user-nested" write under the
    // user's, and "user-nested" adds a sub-folder.
    const std::string folder = where == "machine" ? machine + "/fonts" : user + "/fonts";
    const std::string sub = where == "user-nested" ? "/truetype/veltrane/" : "/";
    const std::string path = folder + sub + p.name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // A null source writes plain text, which gives a file that is no font.
    std::ofstream(path, std::ios::binary) << (p.source ? ReadFile(*p.source) : "not a font");
    made.push_back(path);
  }
  ::testing::internal::CaptureStderr();
  std::unique_ptr<Font> font = Font::Create(c.specs);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  for (const std::string& path : made) std::filesystem::remove(path);

  EXPECT_EQ(FamilyOf(font.get()), c.expected);
  std::string expectedErrors;
  for (int i = 0; i < c.alerts; ++i) expectedErrors += "Error: Unable to load font\n";
  EXPECT_EQ(errors, expectedErrors);
}

// Broken.ttf listed at two sizes is expected to raise one alert. Names that are never found raise
// none, while a size of 0 on a real file raises one. Each case's title becomes the test name.
INSTANTIATE_TEST_SUITE_P(
    Choices, FontCreateTest,
    ::testing::Values(
        ChoiceCase{"FirstMissingSecondInUserFolder",
                   {{"user", "Second.ttf", &kSans}},
                   {{"Missing.ttf", 12}, {"Second.ttf", 12}},
                   Family::Sans, 0},
        ChoiceCase{"BareNameFoundInAUserSubFolder",
                   {{"user-nested", "Nested.ttf", &kMono}},
                   {{"Nested.ttf", 12}},
                   Family::Mono, 0},
        ChoiceCase{"MachineFolderBeforeUserFolder",
                   {{"machine", "Both.ttf", &kMono}, {"user", "Both.ttf", &kSans}},
                   {{"Both.ttf", 12}},
                   Family::Mono, 0},
        ChoiceCase{"BareNameFoundInTheSystemFolder", {}, {{"DejaVuSansMono.ttf", 10}},
                   Family::Mono, 0},
        ChoiceCase{"PathGivenInFull", {}, {{kMono, 10}}, Family::Mono, 0},
        ChoiceCase{"EmptyNamesAreSkipped", {}, {{"", 12}, {kSans, 12}}, Family::Sans, 0},
        ChoiceCase{"NotAFontAlertsOnceAndTheNextIsTaken",
                   {{"user", "Broken.ttf", nullptr}, {"user", "Good.ttf", &kMono}},
                   {{"Broken.ttf", 12}, {"Broken.ttf", 14}, {"Good.ttf", 12}},
                   Family::Mono, 1},
        ChoiceCase{"NothingFoundGivesNoFontAndNoAlert", {}, {{"Missing.ttf", 12}, {"Gone.otf", 9}},
                   Family::None, 0},
        ChoiceCase{"ASizeOfZeroDoesNotLoad", {}, {{kSans, 0}}, Family::None, 1}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.title; });

// A file that is no font raises one error line, stays unloaded, measures 0 and lays out no
// vertices.
TEST_F(FontFileTest, AFileThatIsNoFaceAlertsAndKeepsNoFace) {
  TempFolder folder("veltrane-font-");
  const std::string path = folder.Write("fake.ttf", "definitely not a font");
  ::testing::internal::CaptureStderr();
  Font font(path.c_str(), 12);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: Unable to load font\n");
  EXPECT_FALSE(font.IsLoaded());
  EXPECT_EQ(font.GetStringWidth("ab"), 0);
  FontVertex vertices[8];
  EXPECT_EQ(font.DrawIntoBuffer(vertices, "ab", 0, 0), 0);
}

// ---- Metrics: half of the face's at twice the size

struct MetricCase {
  const char* text;
  int size;
};

class FontMetricsTest : public FontFileTest, public ::testing::WithParamInterface<MetricCase> {};

// A Font of size n has to measure half of the FreeType face at 2n, within 1e-4: the width, the box
// and the descender. The z values of the box are always 0.
TEST_P(FontMetricsTest, WidthAndBoxAreHalfTheFacesAtTwiceTheSize) {
  const MetricCase& c = GetParam();
  ReferenceFace face(kSans, 2 * c.size);
  ASSERT_TRUE(face.Ok());
  Font font(kSans.c_str(), c.size);
  ASSERT_TRUE(font.IsLoaded());

  EXPECT_NEAR(font.GetStringWidth(c.text), 0.5f * face.Advance(c.text), 1e-4);
  float x0, y0, z0, x1, y1, z1;
  font.BBox(c.text, x0, y0, z0, x1, y1, z1);
  const std::vector<float> box = face.Box(c.text);
  EXPECT_NEAR(x0, 0.5f * box[0], 1e-4);
  EXPECT_NEAR(y0, 0.5f * box[1], 1e-4);
  EXPECT_NEAR(x1, 0.5f * box[2], 1e-4);
  EXPECT_NEAR(y1, 0.5f * box[3], 1e-4);
  EXPECT_EQ(z0, 0);
  EXPECT_EQ(z1, 0);
  EXPECT_NEAR(font.Descender(), 0.5f * face.Descender(), 1e-4);
  EXPECT_LT(font.Descender(), 0);
}

// AV and To are kerned pairs, and "LT AVAYA" adds a space and several more kerned neighbours.
INSTANTIATE_TEST_SUITE_P(Texts, FontMetricsTest,
                         ::testing::Values(MetricCase{"ab", 12}, MetricCase{"AV", 12},
                                           MetricCase{"To", 17}, MetricCase{"Veltrane", 9},
                                           MetricCase{"LT AVAYA", 24}));

TEST_F(FontFileTest, KerningNarrowsAPairAsTheFaceSays) {
  // "AV" is kerned in DejaVu Sans: its width is the two advances less the
  // kerning, so a width without kerning would be caught.
  ReferenceFace face(kSans, 24);
  // In pixels at size 24. It has to be below -0.5, so that half of it, more than 0.25, is far
  // outside the 1e-4 tolerance.
  const float kerning = face.Kerning('A', 'V');
  ASSERT_LT(kerning, -0.5f);
  Font font(kSans.c_str(), 12);
  EXPECT_NEAR(font.GetStringWidth("AV"),
              font.GetStringWidth("A") + font.GetStringWidth("V") + 0.5f * kerning, 1e-4);
}

// Absolute values for DejaVu Sans at 12, to catch a scale that is off in both the font and the
// reference.
TEST_F(FontFileTest, WidthOfAbAtTwelveIsAsMeasured) {
  Font font(kSans.c_str(), 12);
  EXPECT_NEAR(font.GetStringWidth("ab"), 14.97, 0.01);
  EXPECT_NEAR(font.LineHeight(), 20.34, 0.01);
  EXPECT_NEAR(font.Descender(), -3.0, 0.1);
}

// ---- Quads at whole pixels

struct PixelCase {
  // The position asked for.
  float x, y;
  float penX, penY;  // the pen after rounding down
};

class FontPixelTest : public FontFileTest, public ::testing::WithParamInterface<PixelCase> {};

// A fractional position has to give exactly the quads of the whole pixel below it, and the first
// quad's place and size have to be half of the face's bitmap at 24.
TEST_P(FontPixelTest, TextStartsAtWholePixels) {
  const PixelCase& c = GetParam();
  Font font(kSans.c_str(), 12);
  ReferenceFace face(kSans, 24);
  FontVertex at[8], whole[8];
  ASSERT_EQ(font.DrawIntoBuffer(at, "bd", c.x, c.y), 8);
  ASSERT_EQ(font.DrawIntoBuffer(whole, "bd", c.penX, c.penY), 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(at[i].x, whole[i].x) << i;
    EXPECT_EQ(at[i].y, whole[i].y) << i;
  }
  // The first quad sits at the pen plus half the glyph's bearings.
  FT_GlyphSlot b = face.Load('b', true);
  EXPECT_FLOAT_EQ(at[0].x, c.penX + 0.5f * b->bitmap_left);
  EXPECT_FLOAT_EQ(at[0].y, c.penY + 0.5f * b->bitmap_top);
  EXPECT_FLOAT_EQ(at[2].x - at[0].x, 0.5f * b->bitmap.width);
  EXPECT_FLOAT_EQ(at[0].y - at[1].y, 0.5f * b->bitmap.rows);
  // The second starts after half of b's advance and the kerning of "bd".
  const float penAfterB = c.penX + 0.5f * (face.Advance("b") + face.Kerning('b', 'd'));
  const FT_Int dLeft = face.Load('d', true)->bitmap_left;  // the face has one slot
  EXPECT_NEAR(at[4].x, penAfterB + 0.5f * dLeft, 1e-4);
}

// -0.5 gives -1 and -2.25 gives -3, so the pen is rounded down, not toward zero.
INSTANTIATE_TEST_SUITE_P(Positions, FontPixelTest,
                         ::testing::Values(PixelCase{10.7f, 20.3f, 10, 20},
                                           PixelCase{10, 20, 10, 20},
                                           PixelCase{3.999f, 0.5f, 3, 0},
                                           PixelCase{-0.5f, -2.25f, -1, -3}));

// The corners run top-left, bottom-left, bottom-right, top-right. Texture t grows downward, so the
// top corners have the smaller t.
TEST_F(FontFileTest, QuadsRunTopLeftBottomLeftBottomRightTopRight) {
  Font font(kSans.c_str(), 12);
  FontVertex v[4];
  ASSERT_EQ(font.DrawIntoBuffer(v, "W", 5, 5), 4);
  EXPECT_EQ(v[0].x, v[1].x);
  EXPECT_GT(v[0].y, v[1].y);
  EXPECT_EQ(v[1].y, v[2].y);
  EXPECT_GT(v[2].x, v[1].x);
  EXPECT_EQ(v[3].x, v[2].x);
  EXPECT_EQ(v[3].y, v[0].y);
  // Texture corners follow: top-left texel at the top-left corner.
  EXPECT_EQ(v[0].s, v[1].s);
  EXPECT_LT(v[0].t, v[1].t);
  EXPECT_LT(v[1].s, v[2].s);
  EXPECT_EQ(v[3].t, v[0].t);
  for (const FontVertex& vertex : v) EXPECT_EQ(vertex.z, 0);
}

// "\x01" has no glyph in the face (index 0). Three of them around x and y leave exactly the 8
// vertices of "xy" in the same places, and alone it measures 0.
TEST_F(FontFileTest, CharactersWithoutGlyphsArePassedOverWithoutMovingThePen) {
  Font font(kSans.c_str(), 12);
  ReferenceFace face(kSans, 24);
  ASSERT_EQ(face.Index('\x01'), 0u) << "the test needs a character the face lacks";
  FontVertex plain[8], with[16];
  ASSERT_EQ(font.DrawIntoBuffer(plain, "xy", 7, 9), 8);
  ASSERT_EQ(font.DrawIntoBuffer(with, "\x01\x01x\x01y", 7, 9), 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(with[i].x, plain[i].x) << i;
    EXPECT_EQ(with[i].y, plain[i].y) << i;
  }
  EXPECT_EQ(font.GetStringWidth("\x01"), 0);
}

// Codes 32 to 126 are 95 characters, the space included, and each one gets a quad.
TEST_F(FontFileTest, EveryPrintableCharacterHasAGlyph) {
  Font font(kSans.c_str(), 12);
  std::string printable;
  for (char c = 32; c <= 126; ++c) printable += c;
  std::vector<FontVertex> v(4 * printable.size());
  EXPECT_EQ(font.DrawIntoBuffer(v.data(), printable.c_str(), 0, 0), 4 * 95);
}

// Unload drops the metrics as well: width, line height and layout all give 0.
TEST_F(FontFileTest, UnloadedFontMeasuresAndDrawsNothing) {
  Font font(kSans.c_str(), 12);
  ASSERT_GT(font.GetStringWidth("ab"), 0);
  font.Unload();  // no GL texture was made, so no context is needed
  EXPECT_FALSE(font.IsLoaded());
  EXPECT_EQ(font.GetStringWidth("ab"), 0);
  EXPECT_EQ(font.LineHeight(), 0);
  FontVertex v[8];
  EXPECT_EQ(font.DrawIntoBuffer(v, "ab", 0, 0), 0);
}

// 33 to 126 is 94 characters. At size 96 the glyph texture has to grow at least once, and all 94
// quads must still come back.
TEST_F(FontFileTest, LargeSizesGrowTheGlyphTextureAndKeepEveryGlyph) {
  Font font(kSans.c_str(), 96);
  std::string printable;
  for (char c = 33; c <= 126; ++c) printable += c;
  std::vector<FontVertex> v(4 * printable.size());
  ASSERT_EQ(font.DrawIntoBuffer(v.data(), printable.c_str(), 0, 0), 4 * 94);
  EXPECT_GT(font.TextureGeneration(), 0u);
  // No two glyphs share texels.
  for (size_t i = 0; i < printable.size(); ++i) {
    for (size_t j = i + 1; j < printable.size(); ++j) {
      const FontVertex* a = &v[4 * i];
      const FontVertex* b = &v[4 * j];
      // Two rectangles in texture space are apart when one ends, in s or in t, at or before the
      // point where the other begins.
      const bool apart = a[2].s <= b[0].s || b[2].s <= a[0].s || a[1].t <= b[0].t ||
                         b[1].t <= a[0].t;
      EXPECT_TRUE(apart) << printable[i] << " and " << printable[j];
    }
  }
}

}  // namespace
