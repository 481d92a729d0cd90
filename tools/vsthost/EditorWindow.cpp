#include "tools/vsthost/EditorWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace vsthost {

namespace {
Display* AsDisplay(void* display) {
  return static_cast<Display*>(display);
}
}  // namespace

std::unique_ptr<EditorWindow> EditorWindow::Create(int width, int height, std::string* error) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    if (error != nullptr) *error = "cannot open the X display";
    return nullptr;
  }
  std::unique_ptr<EditorWindow> window(new EditorWindow);
  window->m_display = display;
  window->m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0,
                                         std::max(1, width), std::max(1, height), 0,
                                         BlackPixel(display, DefaultScreen(display)),
                                         BlackPixel(display, DefaultScreen(display)));
  XStoreName(display, window->m_window, "Veltrane test host");
  XSelectInput(display, window->m_window, StructureNotifyMask);
  XMapWindow(display, window->m_window);
  XSync(display, False);
  return window;
}

EditorWindow::~EditorWindow() {
  Display* display = AsDisplay(m_display);
  XDestroyWindow(display, m_window);
  XSync(display, False);
  XCloseDisplay(display);
}

void EditorWindow::Resize(int width, int height) {
  Display* display = AsDisplay(m_display);
  XResizeWindow(display, m_window, std::max(1, width), std::max(1, height));
  XSync(display, False);
}

void EditorWindow::Pump() {
  Display* display = AsDisplay(m_display);
  for (int n = XPending(display); n > 0; --n) {
    XEvent event;
    XNextEvent(display, &event);
  }
}

}  // namespace vsthost
