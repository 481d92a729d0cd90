// An offscreen OpenGL context for tests: its own X display connection, a
// pbuffer and a compatibility-profile context, made current on the thread
// that creates it. Pixels are read back as RGBA rows, bottom row first.
// X and GLX stay inside the .cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace test_gl {

class Context {
 public:
  // Opens the display named by $DISPLAY; check Ok() and Why().
  Context(int width, int height);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  bool Ok() const { return m_impl != nullptr; }
  const std::string& Why() const { return m_why; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }

  // Clears to black and sets up the 2D pass of the editor: one unit per
  // pixel, origin at the bottom-left, y up.
  void Begin2d() const;
  // RGBA bytes, rows bottom to top.
  std::vector<uint8_t> ReadPixels() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  std::string m_why;
  int m_width, m_height;
};

// An RGBA image, rows bottom to top as GL reads them.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Writes RGBA pixels given top row first as a PNG file.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba);
// Writes a read-back image (bottom row first) as a PNG, upright, for people to
// look at; only when $VELTRANE_TEST_IMAGES names a folder.
void SaveForViewing(const Image& image, const std::string& name);

}  // namespace test_gl
