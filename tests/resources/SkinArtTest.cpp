// The default skin's images in resources/ are what resources/skin-src/SkinArt.cpp
// draws: the program is run into a temporary folder and its output compared
// byte for byte with the committed files. Also checks what the skin script
// and the renderers rely on: sizes (powers of two), 8-bit RGBA, transparent
// corners around the knob caps, opaque button pictures (the button renderer
// does not blend).

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Name and atlas size that one committed image must have; the size is checked against the PNG
// header, and the name is used both in the generator's output folder and in resources/.
struct Expected {
  const char* name;
  unsigned width, height;
};

// The tests that compare two sets of files pair them by position in this array, so its order alone
// decides which files are compared.
constexpr Expected kImages[] = {{"background.png", 256, 256},
                                {"knobs.png", 128, 64},
                                {"buttons.png", 512, 512},
                                {"sliders.png", 64, 64},
                                {"meters.png", 16, 256}};

// If the file is missing, the stream reads nothing and the result is empty. The tests treat an
// empty result as a failure.
std::vector<char> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Subtracting one clears the lowest set bit, so only a single set bit leaves zero. For example,
// 256 & 255 = 0, but 48 & 47 = 32. Zero is excluded explicitly because 0 & (0 - 1) is also 0.
bool IsPowerOfTwo(unsigned n) {
  return n != 0 && (n & (n - 1)) == 0;
}

struct Pixels {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgba;
  // Rows are packed at four bytes per pixel, and x must be below width and y below height. For
  // example, pixel (3, 2) in the 128-wide knobs image starts at (2 * 128 + 3) * 4 = 1036.
  const uint8_t* At(unsigned x, unsigned y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

// Decoding failures return Pixels with width 0, so callers detect them through the width check
// that follows.
Pixels Decode(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Pixels p;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
  // Asking libpng for RGBA converts any stored format to four bytes per pixel. This makes
  // PNG_IMAGE_SIZE equal width * height * 4 and keeps At's indexing valid.
  image.format = PNG_FORMAT_RGBA;
  p.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means the rows are packed at their natural width, which matches At.
  if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  // The size is set only after a full read, so a partly decoded image keeps width 0.
  p.width = image.width;
  p.height = image.height;
  return p;
}

class SkinArtTest : public ::testing::Test {
 protected:
  // mkdtemp overwrites the trailing XXXXXX in place, so it needs the string's writable buffer.
  // out_ is copied from that buffer afterwards.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "veltrane-skin-art-").string() + "XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    out_ = pattern;
  }
  // The error_code overload reports a failed removal instead of throwing during teardown.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(out_, ignored);
  }

  // The child runs the generator with the output folder and the font folder as arguments. The
  // result is the generator's exit status, or -1 if the fork or the wait fails, or if the child
  // ended by a signal.
  int RunGenerator() {
    pid_t pid = fork();
    if (pid == 0) {
      execl(VELTRANE_SKIN_ART_BIN, VELTRANE_SKIN_ART_BIN, out_.c_str(), VELTRANE_SKIN_FONT_DIR,
            static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit skips the parent's atexit handlers and stdio flushing
      // in the child.
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path out_;
  const fs::path committed_ = VELTRANE_SOURCE_RESOURCES;
};

TEST_F(SkinArtTest, CommittedImagesAreWhatTheProgramDraws) {
  ASSERT_EQ(RunGenerator(), 0);
  for (const Expected& e : kImages) {
    SCOPED_TRACE(e.name);
    std::vector<char> drawn = ReadFile(out_ / e.name);
    std::vector<char> kept = ReadFile(committed_ / e.name);
    ASSERT_FALSE(drawn.empty());
    ASSERT_FALSE(kept.empty()) << "not in resources/";
    EXPECT_TRUE(drawn == kept)
        << "resources/" << e.name << " differs from what resources/skin-src/SkinArt.cpp draws;"
        << " run 'cmake --build build --target skin-art' and commit the images";
  }
}

// The second run writes into the same folder, so the first run's bytes are read into memory before
// it starts.
TEST_F(SkinArtTest, DrawingTwiceGivesTheSameBytes) {
  ASSERT_EQ(RunGenerator(), 0);
  std::vector<std::vector<char>> first;
  for (const Expected& e : kImages) first.push_back(ReadFile(out_ / e.name));
  ASSERT_EQ(RunGenerator(), 0);
  for (size_t i = 0; i < std::size(kImages); ++i)
    EXPECT_TRUE(first[i] == ReadFile(out_ / kImages[i].name)) << kImages[i].name;
}

TEST_F(SkinArtTest, ImagesArePowerOfTwoRgbaOfTheAtlasSizes) {
  for (const Expected& e : kImages) {
    SCOPED_TRACE(e.name);
    std::vector<char> bytes = ReadFile(committed_ / e.name);
    // 33 bytes are the 8-byte signature, the 4-byte length, the 4-byte type "IHDR", 13 bytes of
    // header data and the 4-byte CRC.
    ASSERT_GE(bytes.size(), 33u);
    const auto byte = [&](size_t i) { return unsigned(uint8_t(bytes[i])); };
    ASSERT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "IHDR");
    // Fields are big-endian. For knobs.png, bytes 16 to 19 are 00 00 00 80, giving 128.
    unsigned width = byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19);
    unsigned height = byte(20) << 24 | byte(21) << 16 | byte(22) << 8 | byte(23);
    EXPECT_TRUE(IsPowerOfTwo(width)) << width;
    EXPECT_TRUE(IsPowerOfTwo(height)) << height;
    EXPECT_EQ(width, e.width);
    EXPECT_EQ(height, e.height);
    EXPECT_EQ(byte(24), 8u) << "bit depth";
    EXPECT_EQ(byte(25), 6u) << "colour type RGBA";
  }
}

TEST_F(SkinArtTest, KnobCapsAreRoundAndTheButtonPicturesOpaque) {
  Pixels knobs = Decode(committed_ / "knobs.png");
  ASSERT_EQ(knobs.width, 128u);
  struct Cap {
    unsigned u, v, size;
  };
  // Three cells on row 0: 0 to 43, 48 to 79 and 84 to 127, the last one ending at the image's
  // 128-pixel width.
  for (Cap c : {Cap{0, 0, 44}, Cap{48, 0, 32}, Cap{84, 0, 44}}) {
    SCOPED_TRACE(c.u);
    // For a 44-pixel cap, last is 43 and mid is 22. The corners are checked at offsets (0, 0) and
    // (43, 43), and the centre at (22, 22).
    const unsigned last = c.size - 1, mid = c.size / 2;
    EXPECT_EQ(knobs.At(c.u, c.v)[3], 0) << "corner";
    EXPECT_EQ(knobs.At(c.u + last, c.v + last)[3], 0) << "corner";
    EXPECT_EQ(knobs.At(c.u + mid, c.v + mid)[3], 255) << "centre";
    EXPECT_GT(knobs.At(c.u + mid, c.v)[3], 0) << "the cap reaches the cell's top edge";
    EXPECT_GT(knobs.At(c.u, c.v + mid)[3], 0) << "the cap reaches the cell's left edge";
    // The pointer is straight up: bright above the centre, not below it.
    const uint8_t* up = knobs.At(c.u + mid, c.v + c.size / 4);
    const uint8_t* down = knobs.At(c.u + mid, c.v + 3 * c.size / 4);
    // For a 44-pixel cap, the samples lie at rows 11 and 33. The brightness sum above must exceed
    // the one below by more than 200.
    EXPECT_GT(int(up[0]) + up[1] + up[2], int(down[0]) + down[1] + down[2] + 200);
  }

  Pixels buttons = Decode(committed_ / "buttons.png");
  ASSERT_EQ(buttons.width, 512u);
  // Returns false at the first pixel inside the rectangle whose alpha is not 255.
  const auto opaque = [&](unsigned u, unsigned v, unsigned w, unsigned h) {
    for (unsigned y = v; y < v + h; ++y)
      for (unsigned x = u; x < u + w; ++x)
        if (buttons.At(x, y)[3] != 255) return false;
    return true;
  };
  // There are 24 small buttons in six columns and four rows, on an 80 by 48 pitch, each 72 by 40
  // pixels. For example, i = 7 starts at (80, 48).
  for (unsigned i = 0; i < 24; ++i)
    EXPECT_TRUE(opaque((i % 6) * 80, (i / 6) * 48, 72, 40)) << "small button " << i;
  // There are seven large buttons, five per row from y = 256, on a 96 by 64 pitch, each 88 by 56
  // pixels. For example, j = 6 starts at (96, 320).
  for (unsigned j = 0; j < 7; ++j)
    EXPECT_TRUE(opaque((j % 5) * 96, 256 + (j / 5) * 64, 88, 56)) << "large button " << j;
  // Three lamps of 12 by 24 pixels sit at x = 0, 16 and 32 on row 448.
  for (unsigned k = 0; k < 3; ++k) EXPECT_TRUE(opaque(k * 16, 448, 12, 24)) << "lamp " << k;
}

}  // namespace
