// The picture a render draws (--picture), read back from the PNG: a click
// rendered through the Veltrane build of this tree, with the echoes found in
// the output lanes where the delay puts them and the heads' traces in the
// tape strip running the way the tape runs.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/tools/TestFiles.h"
#include "tools/render/Picture.h"
#include "tools/render/Renderer.h"

namespace {

using render::PictureLayout;

constexpr int kRate = 44100;
constexpr double kClickAt = 0.25;  // seconds into the input
constexpr double kInputSeconds = 0.5;
constexpr double kTapeSeconds = 2.0;   // "Max Delay Time", so the tape wraps within the render
constexpr double kDelaySeconds = 1.0;  // the Defaults program's "Delay Time"

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;

  uint32_t At(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }
};

bool ReadPng(const std::string& path, Picture* picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return false;
  image.format = PNG_FORMAT_RGB;
  picture->width = static_cast<int>(image.width);
  picture->height = static_cast<int>(image.height);
  picture->rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, picture->rgb.data(), 0, nullptr) != 0;
}

std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A stereo click of 0.8 at kClickAt in kInputSeconds of silence.
std::string WriteClick(const toolstest::TempDir& dir) {
  std::vector<std::vector<float>> channels(2, std::vector<float>(kInputSeconds * kRate, 0.0f));
  for (auto& channel : channels) channel[static_cast<size_t>(kClickAt * kRate)] = 0.8f;
  const std::string path = dir.File("click.wav");
  EXPECT_TRUE(toolstest::WriteWav(path, channels, kRate));
  return path;
}

render::RenderOptions ClickOptions(const toolstest::TempDir& dir, double tailSeconds) {
  render::RenderOptions options;
  options.pluginPath = std::string(VELTRANE_BUILD_VST_DIR) + "/Veltrane.so";
  options.program = "Defaults";
  options.settings = {{"Max Delay Time", std::to_string(kTapeSeconds)}};
  options.inputPath = WriteClick(dir);
  options.outputPath = dir.File("out.wav");
  options.picturePath = dir.File("out.png");
  options.tailSeconds = tailSeconds;
  options.quiet = true;
  return options;
}

// Renders and reads the picture back, with the layout it was drawn to.
void RenderPicture(const render::RenderOptions& options, Picture* picture, PictureLayout* layout) {
  std::string error;
  ASSERT_TRUE(render::Render(options, &error)) << error;
  ASSERT_TRUE(ReadPng(options.picturePath, picture));
  *layout =
      render::LayoutPicture(picture->width, picture->height, kInputSeconds + options.tailSeconds);
}

// Pixels of the waveform colour in column x of a lane, beyond the one-pixel
// line that silence draws through the middle.
int SignalPixels(const Picture& picture, const PictureLayout::Rect& lane, int x, uint32_t colour) {
  const int middle = lane.y + lane.height / 2;
  int count = 0;
  for (int y = lane.y; y < lane.bottom(); ++y) {
    if (std::abs(y - middle) > 1 && picture.At(x, y) == colour) ++count;
  }
  return count;
}

// The tape position a colour's trace shows in column x (the mean of its
// rows), or NaN where the column has none of it.
double TracePosition(const Picture& picture, const PictureLayout& layout, int x, uint32_t colour) {
  double sum = 0.0;
  int count = 0;
  for (int y = layout.tape.y; y < layout.tape.bottom(); ++y) {
    if (picture.At(x, y) == colour) {
      sum += y;
      ++count;
    }
  }
  if (count == 0) return std::nan("");
  return 1.0 - (sum / count - 0.5 - layout.tape.y) / (layout.tape.height - 2);
}

// ---- Size ---------------------------------------------------------------------

struct SizeCase {
  const char* name;
  int width, height;  // 0: leave the option at its default
  int expectedWidth, expectedHeight;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.name;
}

class PictureSizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(PictureSizeTest, IsWhatWasAskedFor) {
  const SizeCase& c = GetParam();
  toolstest::TempDir dir;
  render::RenderOptions options = ClickOptions(dir, 0.5);
  if (c.width != 0) {
    options.pictureWidth = c.width;
    options.pictureHeight = c.height;
  }
  Picture picture;
  PictureLayout layout;
  RenderPicture(options, &picture, &layout);
  EXPECT_EQ(picture.width, c.expectedWidth);
  EXPECT_EQ(picture.height, c.expectedHeight);
  // The parts lie inside the picture, one above the other.
  EXPECT_LT(layout.input[1].bottom(), layout.output[0].y);
  EXPECT_LT(layout.output[1].bottom(), layout.tape.y);
  EXPECT_LE(layout.tape.bottom(), picture.height);
  EXPECT_LE(layout.tape.x + layout.tape.width, picture.width);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PictureSizeTest,
                         testing::Values(SizeCase{"Default", 0, 0, 1200, 600},
                                         SizeCase{"Smallest", 400, 300, 400, 300},
                                         SizeCase{"Wide", 1920, 480, 1920, 480}),
                         [](const testing::TestParamInfo<SizeCase>& info) {
                           return info.param.name;
                         });

// ---- Waveforms ----------------------------------------------------------------

TEST(PictureWaveforms, ShowTheClickAndItsEchoesWhereTheyFall) {
  toolstest::TempDir dir;
  Picture picture;
  PictureLayout layout;
  RenderPicture(ClickOptions(dir, 3.5), &picture, &layout);

  struct Moment {
    double time;
    bool input, output;
  };
  const Moment moments[] = {
      {kClickAt, true, true},                          // the click and the dry signal
      {kClickAt + 0.5 * kDelaySeconds, false, false},  // between the click and its echo
      {kClickAt + kDelaySeconds, false, true},         // the first echo
      {kClickAt + 1.5 * kDelaySeconds, false, false},
      {kClickAt + 2 * kDelaySeconds, false, true},
      {kClickAt + 3 * kDelaySeconds, false, true},
      {kClickAt + 3.5 * kDelaySeconds, false, false},
  };
  for (const Moment& m : moments) {
    const int x = layout.ColumnOf(m.time);
    for (int c = 0; c < 2; ++c) {
      // Present: in the moment's column or a neighbour. Absent: nowhere near.
      const int reach = m.output ? 1 : 3;
      int input = 0, output = 0;
      for (int dx = -reach; dx <= reach; ++dx) {
        input += SignalPixels(picture, layout.input[c], x + dx, render::kInputWaveColour);
        output += SignalPixels(picture, layout.output[c], x + dx, render::kOutputWaveColour);
      }
      EXPECT_EQ(input > 0, m.input) << m.time << " s, channel " << c;
      EXPECT_EQ(output > 0, m.output) << m.time << " s, channel " << c;
    }
  }
}

// ---- Heads ------------------------------------------------------------------------

struct HeadsCase {
  const char* name;
  std::vector<render::ParamSetting> settings;  // after the tape's length
  int writeDirection;                          // +1 the trace rises, -1 it falls
  int readDirection;
};

void PrintTo(const HeadsCase& c, std::ostream* os) {
  *os << c.name;
}

class PictureHeadsTest : public testing::TestWithParam<HeadsCase> {};

// Small steps up and down of a trace, column by column from the middle of the
// render on (after the heads have glided to their places); jumps of more than
// a quarter of the tape are wraps and counted apart.
struct Steps {
  int up = 0, down = 0;
  int wrapsUp = 0, wrapsDown = 0;  // from the bottom of the strip to the top, and back
  std::vector<int> wrapColumns;
};

Steps StepsOf(const Picture& picture, const PictureLayout& layout, uint32_t colour, int from) {
  Steps steps;
  double previous = std::nan("");
  for (int x = from; x < layout.tape.x + layout.tape.width; ++x) {
    const double position = TracePosition(picture, layout, x, colour);
    if (std::isnan(position)) continue;
    if (!std::isnan(previous)) {
      const double change = position - previous;
      if (std::fabs(change) > 0.25) {
        ++(change > 0.0 ? steps.wrapsUp : steps.wrapsDown);
        steps.wrapColumns.push_back(x);
      } else if (change > 0.0) {
        ++steps.up;
      } else if (change < 0.0) {
        ++steps.down;
      }
    }
    previous = position;
  }
  return steps;
}

TEST_P(PictureHeadsTest, TracesRunAsTheTapeRuns) {
  const HeadsCase& c = GetParam();
  toolstest::TempDir dir;
  render::RenderOptions options = ClickOptions(dir, 4.0);
  options.settings.insert(options.settings.end(), c.settings.begin(), c.settings.end());
  Picture picture;
  PictureLayout layout;
  RenderPicture(options, &picture, &layout);

  const int from = layout.ColumnOf(layout.seconds / 2);
  const Steps write = StepsOf(picture, layout, render::kWriteHeadColour, from);
  const Steps read = StepsOf(picture, layout, render::kReadHeadColour, from);
  // A head moves about 1/400 of the tape a column: the trace steps in one
  // direction only (the mean of a two-pixel line may stay put for a column).
  if (c.writeDirection > 0) {
    EXPECT_EQ(write.down, 0);
    EXPECT_GT(write.up, 50);
  } else {
    EXPECT_EQ(write.up, 0);
    EXPECT_GT(write.down, 50);
  }
  // Read heads cross one another's wraps; most steps still follow the tape.
  const int along = c.readDirection > 0 ? read.up : read.down;
  const int against = c.readDirection > 0 ? read.down : read.up;
  EXPECT_GT(along, 10 * std::max(against, 1)) << along << " along, " << against << " against";
  // Past the end of the tape a head comes back at the other end: a forward
  // trace leaves at the top and comes back at the bottom.
  EXPECT_GE(c.writeDirection > 0 ? write.wrapsDown : write.wrapsUp, 1);
  EXPECT_EQ(c.writeDirection > 0 ? write.wrapsUp : write.wrapsDown, 0);
}

INSTANTIATE_TEST_SUITE_P(Directions, PictureHeadsTest,
                         testing::Values(HeadsCase{"Forward", {}, +1, +1},
                                         HeadsCase{"Reverse", {{"Reverse", "1"}}, -1, -1}),
                         [](const testing::TestParamInfo<HeadsCase>& info) {
                           return info.param.name;
                         });

TEST(PictureHeads, WriteHeadWrapsWhereTheTapeEnds) {
  toolstest::TempDir dir;
  Picture picture;
  PictureLayout layout;
  RenderPicture(ClickOptions(dir, 4.0), &picture, &layout);
  const Steps write = StepsOf(picture, layout, render::kWriteHeadColour, layout.tape.x);
  EXPECT_EQ(write.down, 0);
  EXPECT_EQ(write.wrapsUp, 0);
  ASSERT_EQ(write.wrapsDown, 2);
  for (int k = 0; k < 2; ++k) {
    EXPECT_NEAR(write.wrapColumns[k], layout.ColumnOf((k + 1) * kTapeSeconds), 2) << k;
  }
}

// A plug-in that publishes no heads leaves the strip without traces.
TEST(PictureHeads, NoneFromAnotherPlugin) {
  if (!toolstest::RequireZamDelay()) return;
  toolstest::TempDir dir;
  render::RenderOptions options = ClickOptions(dir, 0.5);
  options.pluginPath = toolstest::kZamDelayPath;
  options.program.clear();
  options.settings.clear();
  Picture picture;
  PictureLayout layout;
  RenderPicture(options, &picture, &layout);
  for (int x = layout.tape.x; x < layout.tape.x + layout.tape.width; ++x) {
    ASSERT_TRUE(std::isnan(TracePosition(picture, layout, x, render::kWriteHeadColour))) << x;
    ASSERT_TRUE(std::isnan(TracePosition(picture, layout, x, render::kReadHeadColour))) << x;
  }
}

// ---- The file -----------------------------------------------------------------

// Drawing changes nothing of the sound, and the same render draws the same bytes.
TEST(PictureFile, SameRenderSameBytes) {
  toolstest::TempDir dir;
  render::RenderOptions options = ClickOptions(dir, 1.0);
  std::string error;
  ASSERT_TRUE(render::Render(options, &error)) << error;
  const std::vector<uint8_t> picture = Bytes(options.picturePath);
  const std::vector<uint8_t> sound = Bytes(options.outputPath);
  ASSERT_TRUE(render::Render(options, &error)) << error;
  EXPECT_FALSE(picture.empty());
  EXPECT_EQ(Bytes(options.picturePath), picture);

  options.picturePath.clear();
  options.outputPath = dir.File("without picture.wav");
  ASSERT_TRUE(render::Render(options, &error)) << error;
  EXPECT_EQ(Bytes(options.outputPath), sound);
}

struct UnwritableCase {
  const char* name;
  const char* picture;  // within the test's directory
  const char* message;  // after "picture file '<path>'"
};

void PrintTo(const UnwritableCase& c, std::ostream* os) {
  *os << c.name;
}

class UnwritablePictureTest : public testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritablePictureTest, IsRefusedBeforeRendering) {
  const UnwritableCase& c = GetParam();
  toolstest::TempDir dir;
  std::filesystem::create_directory(dir.File("folder"));
  render::RenderOptions options = ClickOptions(dir, 0.5);
  options.outputPath = dir.File("out.wav");
  options.picturePath = dir.File(c.picture);
  std::string error;
  EXPECT_FALSE(render::Render(options, &error));
  EXPECT_NE(error.find("picture file '" + options.picturePath + "'" + c.message), std::string::npos)
      << error;
  // Nothing was written: no sound, no picture, no temporary file.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"click.wav", "folder"}));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnwritablePictureTest,
    testing::Values(UnwritableCase{"MissingFolder", "no such folder/out.png",
                                   ": No such file or directory"},
                    UnwritableCase{"AFolder", "folder", ": it is a directory"},
                    UnwritableCase{"TheInput", "click.wav", " is the input file"}),
    [](const testing::TestParamInfo<UnwritableCase>& info) { return info.param.name; });

}  // namespace

// ---- The editor's picture ----------------------------------------------------

struct ScreenshotCase {
  const char* name;
  const char* plugin;
};

class EditorScreenshotTest : public testing::TestWithParam<ScreenshotCase> {};

// The plug-in's editor on the X display, as --screenshot saves it: the whole
// view, its panel and its Prefs button drawn.
// The plug-in is unloaded after each render, and with it the GL libraries
// and Mesa's driver; what they keep for the process would then show as leaks
// from unknown modules. Loaded here for good, it stays attributable.
void KeepGlLoaded() {
  for (const char* library : {"libGL.so.1", "libGLX_mesa.so.0", "swrast_dri.so",
                              "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
    dlopen(library, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  }
}

TEST_P(EditorScreenshotTest, ShowsTheWholeEditor) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (DISPLAY is not set)";
  KeepGlLoaded();
  toolstest::TempDir dir;
  render::RenderOptions options;
  options.pluginPath = std::string(VELTRANE_BUILD_VST_DIR) + "/" + GetParam().plugin;
  options.screenshotPath = dir.path() + "/editor.png";
  std::string error;
  ASSERT_TRUE(render::Screenshot(options, &error)) << error;
  Picture picture;
  ASSERT_TRUE(ReadPng(options.screenshotPath, &picture));
  EXPECT_EQ(1024, picture.width);
  EXPECT_EQ(512, picture.height);
  // The Prefs button's amber face at the top right, a charcoal panel below
  // the tape.
  const uint32_t prefs = picture.At(940, 24);
  EXPECT_GT(prefs >> 16, 200u) << std::hex << prefs;
  EXPECT_LT(prefs & 0xff, 120u) << std::hex << prefs;
  const uint32_t panel = picture.At(700, 257);
  EXPECT_LT(panel >> 16, 70u) << std::hex << panel;
  EXPECT_GT(panel >> 16, 10u) << std::hex << panel;
}

INSTANTIATE_TEST_SUITE_P(Builds, EditorScreenshotTest,
                         testing::Values(ScreenshotCase{"Veltrane", "Veltrane.so"},
                                         ScreenshotCase{"FxLoop", "Veltrane Fx Loop.so"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EditorScreenshot, WithoutADisplayFailsNamingTheFileAndLeavesNothing) {
  toolstest::TempDir dir;
  render::RenderOptions options;
  options.pluginPath = std::string(VELTRANE_BUILD_VST_DIR) + "/Veltrane.so";
  options.screenshotPath = dir.path() + "/editor.png";
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display != nullptr ? display : "";
  unsetenv("DISPLAY");
  std::string error;
  const bool taken = render::Screenshot(options, &error);
  if (display != nullptr) setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_FALSE(taken);
  EXPECT_NE(std::string::npos, error.find(options.screenshotPath)) << error;
  EXPECT_NE(std::string::npos, error.find("cannot open the X display")) << error;
  EXPECT_FALSE(std::filesystem::exists(options.screenshotPath));
}
