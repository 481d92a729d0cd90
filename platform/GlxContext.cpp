// The render thread's contexts on GLX. See GlContext.h for the contract.
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <string>

#include "platform/GlContext.h"
#include "platform/GlxVisual.h"
#include "platform/View.h"
#include "platform/XErrorTrap.h"

namespace platform {
namespace {

// "BadDrawable (invalid Pixmap or Window parameter)" and the like.
std::string XErrorText(Display* display, unsigned char code) {
  // The buffer is zero-filled so the result is a terminated string even if the lookup writes
  // nothing.
  char text[256] = {};
  XGetErrorText(display, code, text, sizeof text);
  return text;
}

// Shared by both context kinds. It keeps the first failure text until TakeError, and it stores the
// buffer rect, which only callers read back.
class GlxContextBase : public GlContext {
 public:
  std::string TakeError() override {
    std::string error;
    error.swap(m_error);
    return error;
  }
  void SetBufferRect(const BufferRect& rect) override { m_bufferRect = rect; }
  BufferRect GetBufferRect() const override { return m_bufferRect; }

 protected:
  // While one failure is pending, later failures are dropped, so TakeError reports the first since
  // the last call.
  void Fail(const std::string& what) {
    if (m_error.empty()) m_error = what;
  }
  // Waits for the server and records an X error of the calls since trap.
  bool Check(Display* display, XErrorTrap& trap, const char* what) {
    // Without the sync, errors of requests still queued would arrive after the trap was checked
    // and be missed.
    XSync(display, False);
    if (!trap.Failed()) return true;
    Fail(std::string(what) + ": " + XErrorText(display, trap.LastError()));
    return false;
  }

  std::string m_error;
  BufferRect m_bufferRect;
};

class GlxWindowContext final : public GlxContextBase {
 public:
  // Owns the display connection and the context; the destructor destroys the context and closes
  // the connection.
  GlxWindowContext(Display* display, Window window, GLXContext context, bool keepsBackBuffer)
      : m_display(display), m_window(window), m_context(context),
        m_keepsBackBuffer(keepsBackBuffer),
        m_lifeTrap(std::make_unique<XErrorTrap>(display)) {}

  ~GlxWindowContext() override {
    {
      // The trap ends in this inner scope, before the connection it watches is closed.
      XErrorTrap trap(m_display);
      // Unbinds only when this context is current on the calling thread; another context current
      // here is left alone.
      if (glXGetCurrentContext() == m_context) glXMakeContextCurrent(m_display, 0, 0, nullptr);
      glXDestroyContext(m_display, m_context);
      XSync(m_display, False);
    }
    XCloseDisplay(m_display);
  }

  Display* XDisplay() const { return m_display; }
  GLXContext Context() const { return m_context; }

  bool MakeCurrent() override {
    // A window that has gone stays gone: said once, not at every frame.
    if (m_lost) return false;
    XErrorTrap trap(m_display);
    // The GLX 1.3 call, as for the offscreen context on the same connection.
    const bool made = glXMakeContextCurrent(m_display, m_window, m_window, m_context) != False;
    XSync(m_display, False);
    if (trap.Failed()) {
      const unsigned char code = trap.LastError();
      Fail("glXMakeCurrent: " + XErrorText(m_display, code));
      // Only a vanished window is final. For example, BadWindow sets m_lost, so later calls return
      // false at once and record no new error text. Any other X error lets the next call try
      // again.
      m_lost = code == BadDrawable || code == BadWindow;
      return false;
    }
    // The call can fail without an X error, and that still records a failure text.
    if (!made) Fail("glXMakeCurrent failed");
    return made;
  }

  void Release() override {
    XErrorTrap trap(m_display);
    glXMakeContextCurrent(m_display, 0, 0, nullptr);
    Check(m_display, trap, "glXMakeCurrent");
  }

  void SwapBuffers() override {
    // A swap queues a request: the server reports a window that has gone at
    // the next round trip, which the next DrawableSize or MakeCurrent makes.
    glXSwapBuffers(m_display, m_window);
    XFlush(m_display);
  }

  bool KeepsBackBuffer() const override { return m_keepsBackBuffer; }

  bool DrawableSize(int* width, int* height) override {
    XErrorTrap trap(m_display);
    Window root;
    int x, y;
    unsigned w = 0, h = 0, border, depth;
    const bool ok = XGetGeometry(m_display, m_window, &root, &x, &y, &w, &h, &border, &depth) != 0;
    // On failure width and height are left untouched. An X error is recorded; a zero return from
    // XGetGeometry alone is not.
    if (!Check(m_display, trap, "XGetGeometry") || !ok) return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
  }

 private:
  Display* m_display;
  Window m_window;
  GLXContext m_context;
  bool m_keepsBackBuffer;
  bool m_lost = false;
  // For the context's whole life, errors of this connection stay ours: a
  // swap on a window the host destroyed reports it later, asynchronously,
  // and must not reach the host's error handler.
  std::unique_ptr<XErrorTrap> m_lifeTrap;
};

// Borrows the window context's connection and neither opens nor closes it, so it must be destroyed
// before that context closes the connection.
class GlxOffscreenContext final : public GlxContextBase {
 public:
  GlxOffscreenContext(Display* display, GLXPbuffer pbuffer, GLXContext context, int width,
                      int height)
      : m_display(display), m_pbuffer(pbuffer), m_context(context), m_width(width),
        m_height(height) {}

  ~GlxOffscreenContext() override {
    XErrorTrap trap(m_display);
    if (glXGetCurrentContext() == m_context) glXMakeContextCurrent(m_display, 0, 0, nullptr);
    glXDestroyContext(m_display, m_context);
    // The context goes before the pbuffer it may still be bound to, and the sync lets the trap
    // catch errors of both calls.
    glXDestroyPbuffer(m_display, m_pbuffer);
    XSync(m_display, False);
  }

  bool MakeCurrent() override {
    XErrorTrap trap(m_display);
    const bool made = glXMakeContextCurrent(m_display, m_pbuffer, m_pbuffer, m_context) != False;
    if (!Check(m_display, trap, "glXMakeContextCurrent")) return false;
    if (!made) Fail("glXMakeContextCurrent failed");
    return made;
  }

  void Release() override {
    XErrorTrap trap(m_display);
    glXMakeContextCurrent(m_display, 0, 0, nullptr);
    Check(m_display, trap, "glXMakeContextCurrent");
  }

  // There is no front buffer to show; glFinish blocks until the pbuffer's drawing is complete.
  void SwapBuffers() override { glFinish(); }

  bool DrawableSize(int* width, int* height) override {
    *width = m_width;
    *height = m_height;
    return true;
  }

 private:
  Display* m_display;
  GLXPbuffer m_pbuffer;
  GLXContext m_context;
  int m_width, m_height;
};

}  // namespace

// Opens a connection of its own to the view's display. Every failure path after that closes it,
// and on success the new object owns it.
std::unique_ptr<GlContext> GlContext::CreateForWindow(const View& view, std::string* error) {
  auto fail = [error](std::string why) -> std::unique_ptr<GlContext> {
    if (error != nullptr) *error = std::move(why);
    return nullptr;
  };
  Display* display = XOpenDisplay(view.DisplayName().c_str());
  if (display == nullptr) return fail("cannot open display " + view.DisplayName());
  auto close = [display] { XCloseDisplay(display); };

  // The context must be made for the window's own visual.
  XVisualInfo wanted{};
  // With VisualIDMask only the visual id is matched.
  wanted.visualid = view.VisualId();
  int count = 0;
  XVisualInfo* visual = XGetVisualInfo(display, VisualIDMask, &wanted, &count);
  if (visual == nullptr || count < 1) {
    close();
    return fail("the view's visual is unknown");
  }
  // Zero-initialised so a query that fails counts as the attribute being absent.
  int rgba = 0, doubleBuffer = 0, depth = 0;
  glXGetConfig(display, visual, GLX_RGBA, &rgba);
  glXGetConfig(display, visual, GLX_DOUBLEBUFFER, &doubleBuffer);
  glXGetConfig(display, visual, GLX_DEPTH_SIZE, &depth);
  if (!rgba || !doubleBuffer || depth < 16) {
    XFree(visual);
    close();
    return fail("the view's visual is not RGBA, double-buffered with a 16-bit depth buffer");
  }
  GLXContext context;
  {
    XErrorTrap trap(display);
    context = glXCreateContext(display, visual, nullptr, True);
    XSync(display, False);
    // A context returned despite an X error is destroyed and treated as a failure.
    if (trap.Failed() && context != nullptr) {
      glXDestroyContext(display, context);
      context = nullptr;
    }
  }
  XFree(visual);
  if (context == nullptr) {
    close();
    return fail("glXCreateContext failed");
  }
  // Whether swaps keep the back buffer is decided once here, from the view's visual on the
  // connection's default screen.
  return std::make_unique<GlxWindowContext>(display, static_cast<Window>(view.WindowId()),
                                            context,
                                            SwapKeepsBackBuffer(display, DefaultScreen(display), view.VisualId()));
}

std::unique_ptr<GlContext> GlContext::CreateOffscreen(GlContext& share, int width, int height,
                                                      std::string* error) {
  auto fail = [error](std::string why) -> std::unique_ptr<GlContext> {
    if (error != nullptr) *error = std::move(why);
    return nullptr;
  };
  // Only a GLX window context can be shared with. Its connection is reused, so there is no
  // connection to close on the failure paths below.
  auto* window = dynamic_cast<GlxWindowContext*>(&share);
  if (window == nullptr) return fail("an offscreen context shares with a window context");
  Display* display = window->XDisplay();
  // Asks for a pbuffer-capable RGBA config with 8 bits per channel and no depth buffer; the list
  // ends with None.
  const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                            GLX_RED_SIZE,      8,               GLX_GREEN_SIZE,  8,
                            GLX_BLUE_SIZE,     8,               GLX_ALPHA_SIZE,  8,
                            GLX_DEPTH_SIZE,    0,               None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
  if (configs == nullptr || count < 1) return fail("no offscreen pixel format");
  const GLXFBConfig config = configs[0];
  XFree(configs);
  // One trap spans both creations and the sync, so an error from either is seen.
  XErrorTrap trap(display);
  const int pbufferAttributes[] = {GLX_PBUFFER_WIDTH, width, GLX_PBUFFER_HEIGHT, height, None};
  const GLXPbuffer pbuffer = glXCreatePbuffer(display, config, pbufferAttributes);
  GLXContext context =
      glXCreateNewContext(display, config, GLX_RGBA_TYPE, window->Context(), True);
  XSync(display, False);
  if (trap.Failed() || pbuffer == 0 || context == nullptr) {
    // The X error text is preferred when there is one.
    const std::string why = trap.Failed() ? XErrorText(display, trap.LastError())
                                          : std::string("glXCreateNewContext failed");
    // Whichever of the two was made is destroyed, and the sync flushes those requests before
    // returning.
    if (context != nullptr) glXDestroyContext(display, context);
    if (pbuffer != 0) glXDestroyPbuffer(display, pbuffer);
    XSync(display, False);
    return fail("offscreen context: " + why);
  }
  return std::make_unique<GlxOffscreenContext>(display, pbuffer, context, width, height);
}

}  // namespace platform
