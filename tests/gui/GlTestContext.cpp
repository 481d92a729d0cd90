/*
 * Makes an offscreen GLX context for tests on its own display connection and a pbuffer, current on
 * the constructing thread; any failure leaves Ok() false with the reason in Why(). Begin2d maps GL
 * units to pixels over that pbuffer, ReadPixels copies it back, and SaveForViewing flips a
 * read-back upright and writes it as a PNG when a folder is named.
 */
#include "tests/gui/GlTestContext.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>

namespace test_gl {

// Moved into m_impl only once all three handles exist and are current, so the destructor can
// release each without checks.
struct Context::Impl {
  Display* display = nullptr;
  GLXPbuffer pbuffer = 0;
  GLXContext context = nullptr;
};

Context::Context(int width, int height) : m_width(width), m_height(height) {
  const char* name = std::getenv("DISPLAY");
  // An empty $DISPLAY counts as unset; XOpenDisplay(nullptr) then reads the same variable.
  if (name == nullptr || name[0] == '\0') {
    m_why = "no X display: $DISPLAY is not set";
    return;
  }
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(nullptr);
  if (impl->display == nullptr) {
    m_why = std::string("cannot open the X display ") + name;
    return;
  }
  // Pbuffer-capable, RGBA, 8 bits per colour channel, single-buffered; None ends the list.
  const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                            GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                            GLX_DOUBLEBUFFER, False, None};
  int count = 0;
  GLXFBConfig* configs =
      glXChooseFBConfig(impl->display, DefaultScreen(impl->display), attributes, &count);
  // Only configs[0] is used, and the list is freed on every path.
  if (configs == nullptr || count == 0) {
    if (configs != nullptr) XFree(configs);
    XCloseDisplay(impl->display);
    m_why = "the X display offers no GLX pbuffer configuration";
    return;
  }
  const int pbufferAttributes[] = {GLX_PBUFFER_WIDTH, width, GLX_PBUFFER_HEIGHT, height, None};
  impl->pbuffer = glXCreatePbuffer(impl->display, configs[0], pbufferAttributes);
  impl->context = glXCreateNewContext(impl->display, configs[0], GLX_RGBA_TYPE, nullptr, True);
  XFree(configs);
  if (impl->pbuffer == 0 || impl->context == nullptr ||
      !glXMakeContextCurrent(impl->display, impl->pbuffer, impl->pbuffer, impl->context)) {
    // Each partial handle is released before the display closes, leaving m_impl null.
    if (impl->context != nullptr) glXDestroyContext(impl->display, impl->context);
    if (impl->pbuffer != 0) glXDestroyPbuffer(impl->display, impl->pbuffer);
    XCloseDisplay(impl->display);
    m_why = "cannot make a GLX pbuffer context current";
    return;
  }
  m_impl = std::move(impl);
}

Context::~Context() {
  if (!m_impl) return;
  // Released from the thread first, so the context is not destroyed while current.
  glXMakeContextCurrent(m_impl->display, None, None, nullptr);
  glXDestroyContext(m_impl->display, m_impl->context);
  glXDestroyPbuffer(m_impl->display, m_impl->pbuffer);
  XCloseDisplay(m_impl->display);
}

void Context::Begin2d() const {
  glViewport(0, 0, m_width, m_height);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_DEPTH_TEST);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glTranslatef(-1, -1, 0);
  // Applied scale-then-translate, so for width 256, x=0 maps to -1, x=128 to 0 and x=256 to 1.
  glScalef(2.0f / m_width, 2.0f / m_height, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

std::vector<uint8_t> Context::ReadPixels() const {
  std::vector<uint8_t> pixels(static_cast<size_t>(m_width) * m_height * 4);
  glFinish();
  // Rows packed without padding, matching the width*height*4 bytes the vector holds.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

void SaveForViewing(const Image& image, const std::string& name) {
  const char* folder = std::getenv("VELTRANE_TEST_IMAGES");
  if (folder == nullptr || folder[0] == '\0') return;
  std::vector<uint8_t> upright(image.rgba.size());
  const size_t row = static_cast<size_t>(image.width) * 4;
  // Row y of the result takes source row height-1-y: for height 64, row 0 gets row 63.
  for (int y = 0; y < image.height; ++y)
    std::copy_n(&image.rgba[(image.height - 1 - y) * row], row, &upright[y * row]);
  // Opaque, so that a viewer shows what GL blended, not the alpha channel.
  for (size_t i = 3; i < upright.size(); i += 4) upright[i] = 255;
  WritePng(std::string(folder) + "/" + name + ".png", image.width, image.height, upright);
}

}  // namespace test_gl
