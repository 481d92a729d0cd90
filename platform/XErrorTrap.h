// Catches the X errors of one connection's requests on this thread, for the
// span of a scope. Include only from platform/ source files: it brings Xlib.
//
// Xlib's error handler is one per process, and the default one ends the
// process. The first live trap installs our handler and keeps the handler it
// found; the last one to end puts that handler back. Errors of other
// connections, or of this connection on another thread, go on to the handler
// found, so the host's own handler keeps working while a trap is live.
#pragma once

#include <X11/Xlib.h>

namespace platform {

class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap() { Release(); }
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // True once an error of this connection arrived on this thread. Errors
  // arrive when Xlib reads from the server: call XSync first to see them all.
  bool Failed() const { return m_failed; }
  unsigned char LastError() const { return m_lastError; }
  // Ends the trap before the scope does.
  void Release();

 private:
  static int Handler(Display* display, XErrorEvent* error);
  Display* m_display;
  XErrorTrap* m_outer;
  bool m_failed = false;
  unsigned char m_lastError = 0;
  bool m_live = true;
};

}  // namespace platform
