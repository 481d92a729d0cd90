#include "platform/XErrorTrap.h"

#include <atomic>
#include <mutex>

namespace platform {

namespace {
std::mutex g_handlerLock;
int g_liveTraps = 0;  // guarded by g_handlerLock
// The handler that was installed before the first live trap; read by the
// handler, which may run while another thread installs or restores.
std::atomic<XErrorHandler> g_previousHandler{nullptr};
thread_local XErrorTrap* tl_innermost = nullptr;
}  // namespace

XErrorTrap::XErrorTrap(Display* display) : m_display(display), m_outer(tl_innermost) {
  tl_innermost = this;
  std::lock_guard<std::mutex> guard(g_handlerLock);
  if (g_liveTraps++ == 0) g_previousHandler.store(XSetErrorHandler(&XErrorTrap::Handler));
}

void XErrorTrap::Release() {
  if (!m_live) return;
  m_live = false;
  tl_innermost = m_outer;
  std::lock_guard<std::mutex> guard(g_handlerLock);
  if (--g_liveTraps == 0) {
    // Only when nobody replaced ours meanwhile: theirs stays theirs.
    XErrorHandler current = XSetErrorHandler(g_previousHandler.load());
    if (current != &XErrorTrap::Handler) XSetErrorHandler(current);
    g_previousHandler.store(nullptr);
  }
}

int XErrorTrap::Handler(Display* display, XErrorEvent* error) {
  for (XErrorTrap* trap = tl_innermost; trap != nullptr; trap = trap->m_outer) {
    if (trap->m_display == display) {
      trap->m_failed = true;
      trap->m_lastError = error->error_code;
      return 0;
    }
  }
  // No lock here: Xlib calls this with the connection locked.
  const XErrorHandler previous = g_previousHandler.load();
  return previous != nullptr ? previous(display, error) : 0;
}

}  // namespace platform
