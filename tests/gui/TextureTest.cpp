// Textures from PNG files in the plug-in's resource folder or a skin's
// folder, decoded with libpng and uploaded to GL; and whole resource files
// read into memory.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "gui/FileLoader.h"
#include "gui/Texture.h"
#include "tests/gui/MediaTestSupport.h"

namespace {

using test_gl::GlTest;
using test_gl::ScopedEnv;
using test_gl::TempFolder;

// A w x h PNG whose pixel (x, y) (row 0 at the top) has the given colour.
template <typename Colour>
void WriteImage(const std::string& path, int width, int height, Colour colour) {
  // One RGBA byte quadruple per pixel, rows from the top; the size_t cast makes the product
  // width*height*4 be computed in size_t rather than int.
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::array<uint8_t, 4> c = colour(x, y);
      // Pixel (x, y) starts at byte (y*width + x)*4; in a 4x2 image, pixel (1, 1) starts at byte
      // (1*4 + 1)*4 = 20.
      std::memcpy(&rgba[(static_cast<size_t>(y) * width + x) * 4], c.data(), 4);
    }
  // A failed ASSERT here returns only from this helper, so the calling test carries on with
  // whatever file exists.
  ASSERT_TRUE(test_gl::WritePng(path, width, height, rgba));
}

// Opaque mid grey for tests that care about size or lookup, not content; its signature fits the
// colour callback of WriteImage.
std::array<uint8_t, 4> Grey(int, int) { return {128, 128, 128, 255}; }

// The plug-in's own resource folder and one skin, both empty to begin with.
class TextureTest : public GlTest {
 protected:
  // The environment variable and the skin bundle take the folders' paths, so they depend on the
  // folders being built first, which the member declaration order below guarantees.
  TextureTest()
      : m_own("veltrane-resources-"),
        m_skinFolder("veltrane-skin-"),
        m_ownEnv("VELTRANE_RESOURCES", m_own.path()),
        m_skin{m_skinFolder.path()} {}

  // Loads the texture and returns what it printed.
  static std::string Load(OD::Texture& texture) {
    ::testing::internal::CaptureStdout();
    // Errors from Load are printed to stdout, so the captured text is how the tests see failures.
    texture.Load();
    return ::testing::internal::GetCapturedStdout();
  }

  // These must stay declared before m_ownEnv and m_skin, whose initialisers read their paths.
  TempFolder m_own, m_skinFolder;
  ScopedEnv m_ownEnv;
  OD::Bundle m_skin;
};

// One image size, and whether a texture of that size is expected to load.
struct SizeCase {
  int width, height;
  bool loads;
};

class TextureSizeTest : public TextureTest, public ::testing::WithParamInterface<SizeCase> {};

// A side loads only if it is a power of two: 1 is 2^0, so 1x1 and 64x1 load, while 200 and 3 are
// not powers of two and fail whichever side they are on.
TEST_P(TextureSizeTest, OnlyPowerOfTwoSidesLoad) {
  const SizeCase& c = GetParam();
  WriteImage(m_own.path() + "/knob.png", c.width, c.height, Grey);
  OD::Texture texture(nullptr, "knob.png");
  const std::string printed = Load(texture);
  if (c.loads) {
    EXPECT_EQ(printed, "");
    EXPECT_NE(texture.GetId(), 0u);
    EXPECT_EQ(texture.GetWidth(), c.width);
    EXPECT_EQ(texture.GetHeight(), c.height);
    // Binding and querying level 0 checks the size GL actually received, not just the values the
    // texture reports.
    GLint width = 0, height = 0;
    texture.Bind();
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  } else {
    // A rejected size leaves id, width and height at 0, and the message carries the requested
    // name.
    EXPECT_EQ(printed, "ERROR: texture knob.png not power of 2 sized\n");
    EXPECT_EQ(texture.GetId(), 0u);
    EXPECT_EQ(texture.GetWidth(), 0);
    EXPECT_EQ(texture.GetHeight(), 0);
  }
  // A failed load still counts as an attempt.
  EXPECT_TRUE(texture.LoadAttempted());
  texture.Unload();
}

INSTANTIATE_TEST_SUITE_P(Sizes, TextureSizeTest,
                         ::testing::Values(SizeCase{256, 128, true}, SizeCase{200, 128, false},
                                           SizeCase{128, 200, false}, SizeCase{1, 1, true},
                                           SizeCase{64, 1, true}, SizeCase{3, 4, false},
                                           SizeCase{1024, 512, true}));

// Which folder holds a file, which bundle the texture reads, and whether it
// is found: a skin sees only its own files, the plug-in only its own, and a
// name is found only with its extension.
struct LookupCase {
  const char* title;
  const char* fileIn;  // "own" or "skin"
  const char* file;
  bool fromSkin;
  const char* requested;
  bool found;
};

class TextureLookupTest : public TextureTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(TextureLookupTest, FindsExactlyTheNamedFileOfItsBundle) {
  const LookupCase& c = GetParam();
  // fileIn chooses where the image is written; fromSkin and requested choose where the texture
  // looks and for what.
  const std::string folder = std::string(c.fileIn) == "own" ? m_own.path() : m_skin.path;
  WriteImage(folder + "/" + c.file, 16, 16, Grey);
  // With &m_skin the texture reads from the skin's folder; with nullptr it reads from the folder
  // named by VELTRANE_RESOURCES.
  OD::Texture texture(nullptr, c.requested, c.fromSkin ? &m_skin : nullptr);
  const std::string printed = Load(texture);
  if (c.found) {
    EXPECT_EQ(printed, "");
    EXPECT_NE(texture.GetId(), 0u);
  } else {
    // The message repeats the request as given, including a leading "../".
    EXPECT_EQ(printed, std::string("ERROR: can't find URL for ") + c.requested + "\n");
    EXPECT_EQ(texture.GetId(), 0u);
    EXPECT_EQ(texture.GetWidth(), 0);
  }
  texture.Unload();
}

// The lambda turns each case's title into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Bundles, TextureLookupTest,
    ::testing::Values(LookupCase{"OwnFileFromOwnBundle", "own", "knobs.png", false, "knobs.png", true},
                      LookupCase{"WithoutItsExtensionNotFound", "own", "knobs.png", false, "knobs", false},
                      LookupCase{"SkinFileFromSkin", "skin", "back.png", true, "back.png", true},
                      LookupCase{"SkinDoesNotSeeThePluginsTextures", "own", "knobs.png", true, "knobs.png", false},
                      LookupCase{"PluginDoesNotSeeTheSkinsTextures", "skin", "back.png", false, "back.png", false},
                      LookupCase{"NoPathsOutOfTheBundle", "own", "knobs.png", true, "../knobs.png", false},
                      LookupCase{"MissingFileNamed", "own", "knobs.png", false, "meters.png", false}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return info.param.title; });

TEST_F(TextureTest, ColoursReadBackAsTheImageHasThem) {
  // Row 0 (top): red, green, blue, white; row 1: half-transparent orange,
  // transparent, grey, black.
  const std::array<std::array<uint8_t, 4>, 8> colours = {{{255, 0, 0, 255},
                                                          {0, 255, 0, 255},
                                                          {0, 0, 255, 255},
                                                          {255, 255, 255, 255},
                                                          {255, 128, 0, 128},
                                                          {0, 0, 0, 0},
                                                          {100, 100, 100, 255},
                                                          {0, 0, 0, 255}}};
  // The callback maps (x, y) to colours[y*4 + x]; for example (2, 1) picks index 6, the grey.
  WriteImage(m_own.path() + "/colours.png", 4, 2,
             [&](int x, int y) { return colours[static_cast<size_t>(y * 4 + x)]; });
  OD::Texture texture(nullptr, "colours.png");
  ASSERT_EQ(Load(texture), "");
  ASSERT_NE(texture.GetId(), 0u);

  // libpng hands the simplified API's colours back un-premultiplied, so the
  // texels are the file's bytes; row 0 of the texture is the image's top row.
  std::vector<uint8_t> texels(4 * 2 * 4);
  texture.Bind();
  // With pack alignment 1 the read-back rows are tightly packed, so texel i sits at bytes 4*i to
  // 4*i+3 regardless of earlier pixel-store state.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  for (size_t i = 0; i < colours.size(); ++i) {
    const std::array<uint8_t, 4> got = {texels[4 * i], texels[4 * i + 1], texels[4 * i + 2],
                                        texels[4 * i + 3]};
    // For index i the message prints x = i % 4 and y = i / 4; i = 5 reads as texel 1, 1.
    EXPECT_EQ(got, colours[i]) << "texel " << i % 4 << ", " << i / 4;
  }

  // Drawn at one texel per pixel with texture coordinate (0, 0) at the top
  // left, the top row comes out on top.
  m_gl->Begin2d();
  glEnable(GL_TEXTURE_2D);
  // Nearest filtering makes each pixel take exactly one texel, so the colours compared below are
  // not blended with neighbours.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glColor4f(1, 1, 1, 1);
  glBegin(GL_QUADS);
  // Coordinate t = 1 goes at y = 0 and t = 0 at y = 2, so texel row 0, the image's top row, ends
  // up in the upper row of pixels.
  glTexCoord2f(0, 1);
  glVertex2f(0, 0);
  glTexCoord2f(1, 1);
  glVertex2f(4, 0);
  glTexCoord2f(1, 0);
  glVertex2f(4, 2);
  glTexCoord2f(0, 0);
  glVertex2f(0, 2);
  glEnd();
  glDisable(GL_TEXTURE_2D);
  const test_gl::Image image = Read();
  // In the read image y counts up from the bottom: At(0, 1) must be image pixel (0, 0), red, and
  // At(3, 0) must be image pixel (3, 1), black.
  const uint8_t* topLeft = image.At(0, 1);
  const uint8_t* bottomRight = image.At(3, 0);
  EXPECT_EQ((std::array<uint8_t, 3>{topLeft[0], topLeft[1], topLeft[2]}),
            (std::array<uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ((std::array<uint8_t, 3>{bottomRight[0], bottomRight[1], bottomRight[2]}),
            (std::array<uint8_t, 3>{0, 0, 0}));
  // The blue at (2, 1) also sits in the top row, so a left-right mirror would fail this check.
  const uint8_t* blue = image.At(2, 1);
  EXPECT_EQ((std::array<uint8_t, 3>{blue[0], blue[1], blue[2]}), (std::array<uint8_t, 3>{0, 0, 255}));
  texture.Unload();
}

TEST_F(TextureTest, OnlyTheFirstLoadDoesAnything) {
  WriteImage(m_own.path() + "/tile.png", 32, 32, Grey);
  OD::Texture texture(nullptr, "tile.png");
  ASSERT_EQ(Load(texture), "");
  // Kept to show the second Load leaves the same GL texture in place.
  const unsigned id = texture.GetId();
  // The file changes to an image that would not load; the texture is not
  // decoded again.
  WriteImage(m_own.path() + "/tile.png", 200, 128, Grey);
  EXPECT_EQ(Load(texture), "");
  EXPECT_EQ(texture.GetId(), id);
  EXPECT_EQ(texture.GetWidth(), 32);
  texture.Unload();
}

TEST_F(TextureTest, AFailedLoadIsNotRetried) {
  OD::Texture texture(nullptr, "later.png");
  // The file does not exist yet at the first Load.
  EXPECT_EQ(Load(texture), "ERROR: can't find URL for later.png\n");
  WriteImage(m_own.path() + "/later.png", 32, 32, Grey);
  // Even with the file now present, the second Load prints nothing and the id stays 0: the failed
  // first attempt was the only attempt.
  EXPECT_EQ(Load(texture), "");
  EXPECT_EQ(texture.GetId(), 0u);
}

TEST_F(TextureTest, AFileThatIsNoImageStaysUnloadedSilently) {
  // The bytes begin like a PNG but do not decode; unlike a missing file or a bad size, this
  // failure prints nothing.
  m_own.Write("broken.png", "\x89PNG but not really");
  OD::Texture texture(nullptr, "broken.png");
  EXPECT_EQ(Load(texture), "");
  EXPECT_EQ(texture.GetId(), 0u);
  EXPECT_EQ(texture.GetWidth(), 0);
}

TEST_F(TextureTest, UnloadDeletesTheTextureAndBindThenBindsNone) {
  WriteImage(m_own.path() + "/tile.png", 8, 8, Grey);
  OD::Texture texture(nullptr, "tile.png");
  Load(texture);
  const GLuint id = texture.GetId();
  // The id is a live GL texture name after loading.
  ASSERT_TRUE(glIsTexture(id));
  texture.Unload();
  EXPECT_EQ(texture.GetId(), 0u);
  EXPECT_FALSE(glIsTexture(id));
  // After Unload, Bind binds texture 0 rather than the deleted name.
  texture.Bind();
  GLint bound = -1;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(bound, 0);
}

TEST_F(TextureTest, LoadingLeavesTheBoundTextureAsItWas) {
  WriteImage(m_own.path() + "/tile.png", 8, 8, Grey);
  GLuint mine = 0;
  // A texture of the test's own is bound before loading to see whether Load disturbs the binding.
  glGenTextures(1, &mine);
  glBindTexture(GL_TEXTURE_2D, mine);
  OD::Texture texture(nullptr, "tile.png");
  Load(texture);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  // Load restores whatever texture was bound before it.
  EXPECT_EQ(static_cast<GLuint>(bound), mine);
  texture.Unload();
  glDeleteTextures(1, &mine);
}

// Records each texture passed to AddTexture, in call order.
struct Registry : OD::TextureRegistry {
  void AddTexture(OD::Texture* texture) override { added.push_back(texture); }
  std::vector<OD::Texture*> added;
};

TEST(TextureOwner, EveryTextureAddsItselfToItsOwnerAndLoadsNothing) {
  Registry registry;
  OD::Texture a(&registry, "a.png");
  // The folder need not exist, since constructing a texture reads no files.
  OD::Bundle skin{"/nowhere"};
  OD::Texture b(&registry, "b.png", &skin);
  // Each texture registers once, at construction, in construction order.
  EXPECT_EQ(registry.added, (std::vector<OD::Texture*>{&a, &b}));
  EXPECT_FALSE(a.LoadAttempted());
  EXPECT_EQ(a.GetId(), 0u);
  EXPECT_EQ(b.GetName(), "b.png");
}

// ---- Whole resource files

struct LoaderCase {
  const char* title;
  const char* fileIn;  // "own" or "skin"
  bool fromSkin;
  const char* requested;
  bool found;
};

// FileLoader needs no GL context, so this suite does not derive from the GL fixture.
class FileLoaderTest : public ::testing::TestWithParam<LoaderCase> {};

TEST_P(FileLoaderTest, ReadsExactlyTheNamedFileOfItsBundle) {
  const LoaderCase& c = GetParam();
  TempFolder own("veltrane-resources-"), skinFolder("veltrane-skin-");
  ScopedEnv env("VELTRANE_RESOURCES", own.path());
  const OD::Bundle skin{skinFolder.path()};
  // Bytes with a zero inside and none at the end.
  const std::string bytes("return {\0 1, 2 }", 16);
  (std::string(c.fileIn) == "own" ? own : skinFolder).Write("gui.lua", bytes);
  own.Write("outside.lua", "x");  // what "../" would reach from the skin

  // There is no separate load call: the file has been read, or not, by the time the constructor
  // returns.
  OD::FileLoader loader(c.requested, c.fromSkin ? &skin : nullptr);
  if (c.found) {
    ASSERT_EQ(loader.GetSize(), bytes.size());
    ASSERT_NE(loader.GetData(), nullptr);
    // Comparing with the explicit size counts the embedded zero, which a zero-terminated
    // comparison would not.
    EXPECT_EQ(std::string(loader.GetData(), loader.GetSize()), bytes);
  } else {
    // Every failure to find the file gives size 0 and a null data pointer.
    EXPECT_EQ(loader.GetSize(), 0u);
    EXPECT_EQ(loader.GetData(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bundles, FileLoaderTest,
    ::testing::Values(LoaderCase{"OwnBundleWhenNoneIsGiven", "own", false, "gui.lua", true},
                      LoaderCase{"SkinBundle", "skin", true, "gui.lua", true},
                      LoaderCase{"NoFallbackFromSkinToOwn", "own", true, "gui.lua", false},
                      LoaderCase{"NameWithoutExtension", "own", false, "gui", false},
                      LoaderCase{"NoSubfolderPaths", "skin", true, "../gui.lua", false},
                      LoaderCase{"NoParentFolder", "own", false, "..", false},
                      LoaderCase{"EmptyName", "own", false, "", false}),
    [](const ::testing::TestParamInfo<LoaderCase>& info) { return info.param.title; });

TEST(FileLoaderOwnBundle, WithoutAResourceFolderTheLoaderStaysEmpty) {
  // The resource folder named here does not exist, so a request in the plug-in's own bundle cannot
  // be resolved.
  ScopedEnv env("VELTRANE_RESOURCES", "/nonexistent/veltrane.resources");
  OD::FileLoader loader("gui.lua", nullptr);
  EXPECT_EQ(loader.GetSize(), 0u);
  EXPECT_EQ(loader.GetData(), nullptr);
}

TEST(FileLoaderOwnBundle, AnEmptyFileReadsAsNothing) {
  TempFolder own("veltrane-resources-");
  ScopedEnv env("VELTRANE_RESOURCES", own.path());
  own.Write("empty.txt", "");
  OD::FileLoader loader("empty.txt", nullptr);
  // A found but empty file also reports size 0, the same as a file that was not found.
  EXPECT_EQ(loader.GetSize(), 0u);
}

}  // namespace
