/*
 * Opens an X display and keeps one plain window on it, which can be resized, read back as packed
 * RGB bytes and have its queued events drained. Create must succeed before any other call. The
 * object owns both the display connection and the window and releases them in its destructor.
 */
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
  // Sizes are clamped to at least 1 because X rejects zero-sized windows.
  window->m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0,
                                         std::max(1, width), std::max(1, height), 0,
                                         BlackPixel(display, DefaultScreen(display)),
                                         BlackPixel(display, DefaultScreen(display)));
  XStoreName(display, window->m_window, "Veltrane test host");
  XSelectInput(display, window->m_window, StructureNotifyMask);
  XMapWindow(display, window->m_window);
  // XSync waits until the server has handled the create and map requests, so the window exists
  // when the caller first uses it.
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

bool EditorWindow::Capture(std::vector<uint8_t>* rgb, int* width, int* height) {
  Display* display = AsDisplay(m_display);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, m_window, &attributes) == 0) return false;
  XImage* image = XGetImage(display, m_window, 0, 0, attributes.width, attributes.height,
                            AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  *width = attributes.width;
  *height = attributes.height;
  // Three bytes per pixel, row by row from the top, with no padding.
  rgb->resize(static_cast<size_t>(*width) * *height * 3);
  const unsigned long redMask = image->red_mask, greenMask = image->green_mask,
                      blueMask = image->blue_mask;
  // The channel's value in 0..255, from its mask.
  auto channel = [](unsigned long pixel, unsigned long mask) {
    if (mask == 0) return uint8_t{0};
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    const unsigned long top = mask >> shift;
    return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / top);
  };
  size_t at = 0;
  for (int y = 0; y < *height; ++y) {
    for (int x = 0; x < *width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      (*rgb)[at++] = channel(pixel, redMask);
      (*rgb)[at++] = channel(pixel, greenMask);
      (*rgb)[at++] = channel(pixel, blueMask);
    }
  }
  XDestroyImage(image);
  return true;
}

void EditorWindow::Pump() {
  Display* display = AsDisplay(m_display);
  // The count is taken once, so XNextEvent only reads events already queued and never blocks; they
  // are discarded.
  for (int n = XPending(display); n > 0; --n) {
    XEvent event;
    XNextEvent(display, &event);
  }
}

}  // namespace vsthost
