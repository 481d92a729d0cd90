// OpenGL contexts for the editor's render thread, on a display connection of
// the thread's own (one connection per thread, never shared with the view's).
//
// Threads: everything here runs on the render thread that created the
// context, including the destructor. The view's window must exist on the
// server before Create (View::Create waits for that), and the context must be
// destroyed before the view's window is.
//
// This header includes no X11 or GLX header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class View;

// Where a context draws inside its drawable, in pixels from the drawable's
// bottom-left corner.
struct BufferRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class GlContext {
 public:
  // A context for the view's window: RGBA, double-buffered, with a depth
  // buffer of at least 16 bits, on a new connection to the view's display.
  // Null, with the reason in *error, when the display, the visual or the
  // context cannot be had. Not yet current.
  static std::unique_ptr<GlContext> CreateForWindow(const View& view, std::string* error);

  // An offscreen RGBA context without depth drawing into a width x height
  // pixel buffer, on the same connection as share and sharing its textures
  // and display lists. Null, with the reason in *error.
  static std::unique_ptr<GlContext> CreateOffscreen(GlContext& share, int width, int height,
                                                    std::string* error);

  // Releases the context if current, destroys it and, for a window context,
  // closes its connection. An offscreen context must go before the context it
  // shares with.
  virtual ~GlContext() = default;
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  // False, with the reason kept for TakeError, when the context cannot be
  // made current on this thread.
  virtual bool MakeCurrent() = 0;
  // Makes no context current on this thread.
  virtual void Release() = 0;
  // Shows the back buffer (window contexts); finishes drawing (offscreen).
  virtual void SwapBuffers() = 0;

  // True when swapping leaves the back buffer as it was (window contexts
  // whose visual promises it): a frame may then redraw only part of it.
  virtual bool KeepsBackBuffer() const { return false; }

  // The drawable's size in pixels as the server has it now (a round trip).
  virtual bool DrawableSize(int* width, int* height) = 0;
  // The part of the drawable that the view occupies; callers offset their
  // viewport by it.
  virtual void SetBufferRect(const BufferRect& rect) = 0;
  virtual BufferRect GetBufferRect() const = 0;

  // The text of the first failure since the last call, then clears it;
  // empty when nothing failed.
  virtual std::string TakeError() = 0;

 protected:
  GlContext() = default;
};

}  // namespace platform
