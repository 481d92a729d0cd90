/*
 * Implements the xtest::Driver declared in the header over a display connection of its own, with
 * the X types kept in State. Open needs XTEST and, when the server also has XKB, subscribes to
 * bell notifications. Nearly every call sends one request and then XSync, so the server has
 * applied it before the test looks at the view. Windows made by CreateHostWindow are recorded, so
 * the destructor can release held buttons and modifiers, destroy those windows and close the
 * display. Geometry and Parent install an error handler that ignores errors around a sync, so a
 * missing window gives false or 0 instead of reaching Xlib's default handler.
 */
#include "tests/support/XTestDriver.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <vector>

namespace xtest {

struct Driver::State {
  Display* display = nullptr;
  std::vector<Window> windows;
  int xkbEvent = -1;  // the XKB event base, -1 without XKB
  // Running total across calls to BellsRung, since each call removes the bell events it counts
  // from the queue.
  int bells = 0;
};

std::unique_ptr<Driver> Driver::Open(std::string* why) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    *why = "no X display (set DISPLAY, e.g. run-tests.sh starts Xvfb)";
    return nullptr;
  }
  int event, error, major, minor;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    XCloseDisplay(display);
    *why = "the X display has no XTEST extension";
    return nullptr;
  }
  std::unique_ptr<Driver> driver(new Driver);
  driver->m_state = std::make_unique<State>();
  driver->m_state->display = display;
  // The version numbers go in as the ones compiled against and come back as the server's; event is
  // reused to receive XKB's event base.
  int opcode = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
  if (XkbQueryExtension(display, &opcode, &event, &xkbError, &xkbMajor, &xkbMinor)) {
    driver->m_state->xkbEvent = event;
    // Only bell notifications from the core keyboard are selected; the sync puts the selection in
    // effect before any test rings a bell.
    XkbSelectEvents(display, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
    XSync(display, False);
  }
  return driver;
}

Driver::~Driver() {
  if (!m_state) return;
  Display* display = m_state->display;
  // Leave no button or modifier held for the next test.
  for (int button = 1; button <= 3; ++button) XTestFakeButtonEvent(display, button, False, 0);
  for (const char* key : {"Shift_L", "Control_L", "Alt_L"}) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XStringToKeysym(key)), False, 0);
  }
  // Only windows still recorded: DestroyWindow has already removed the ones it destroyed.
  for (Window window : m_state->windows) XDestroyWindow(display, window);
  XSync(display, False);
  XCloseDisplay(display);
}

uintptr_t Driver::CreateHostWindow(int x, int y, int width, int height) {
  Display* display = m_state->display;
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, width, height, 0,
                          BlackPixel(display, 0), WhitePixel(display, 0));
  // Key presses are selected so that ForwardedKeys can take them from this window's queue.
  XSelectInput(display, window, KeyPressMask);
  XMapWindow(display, window);
  XSync(display, False);
  m_state->windows.push_back(window);
  return window;
}

void Driver::DestroyWindow(uintptr_t window) {
  XDestroyWindow(m_state->display, window);
  XSync(m_state->display, False);
  // Removed so the destructor does not destroy it a second time.
  std::erase(m_state->windows, static_cast<Window>(window));
}

void Driver::MapWindow(uintptr_t window) {
  XMapWindow(m_state->display, window);
  XSync(m_state->display, False);
}

void Driver::UnmapWindow(uintptr_t window) {
  XUnmapWindow(m_state->display, window);
  XSync(m_state->display, False);
}

void Driver::ResizeWindow(uintptr_t window, int width, int height) {
  XResizeWindow(m_state->display, window, width, height);
  XSync(m_state->display, False);
}

bool Driver::Geometry(uintptr_t window, int* width, int* height) {
  XWindowAttributes attributes;
  // A missing window is a BadWindow error: trap it for this call.
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Status ok = XGetWindowAttributes(m_state->display, window, &attributes);
  // X errors arrive asynchronously; the sync makes a BadWindow reach the ignoring handler before
  // the previous one is restored.
  XSync(m_state->display, False);
  XSetErrorHandler(previous);
  if (ok == 0) return false;
  *width = attributes.width;
  *height = attributes.height;
  return true;
}

uintptr_t Driver::Parent(uintptr_t window) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Status ok = XQueryTree(m_state->display, window, &root, &parent, &children, &count);
  XSync(m_state->display, False);
  XSetErrorHandler(previous);
  // Freed on success and failure alike, whenever the call handed back a list.
  if (children != nullptr) XFree(children);
  return ok != 0 ? parent : 0;
}

void Driver::Focus(uintptr_t window) {
  XSetInputFocus(m_state->display, window, RevertToPointerRoot, CurrentTime);
  XSync(m_state->display, False);
}

int Driver::ForwardedKeys(uintptr_t window) {
  Display* display = m_state->display;
  // Syncing first queues every key event the server has delivered so far.
  XSync(display, False);
  int count = 0;
  XEvent event;
  while (XCheckWindowEvent(display, window, KeyPressMask, &event)) {
    // Only events carrying send_event, which XSendEvent sets, are counted; keys faked through
    // XTEST arrive without it.
    if (event.xkey.send_event) ++count;
  }
  return count;
}

void Driver::MoveTo(uintptr_t window, int x, int y) {
  Display* display = m_state->display;
  int rootX = 0, rootY = 0;
  Window child;
  // XTestFakeMotionEvent with screen -1 takes root coordinates, so the window point is translated
  // first.
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
  XTestFakeMotionEvent(display, -1, rootX, rootY, 0);
  XSync(display, False);
}

void Driver::Button(int button, bool press) {
  XTestFakeButtonEvent(m_state->display, button, press ? True : False, 0);
  XSync(m_state->display, False);
}

void Driver::Key(const char* name, bool press) {
  Display* display = m_state->display;
  const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name));
  XTestFakeKeyEvent(display, code, press ? True : False, 0);
  XSync(display, False);
}

void Driver::Sync() {
  XSync(m_state->display, False);
}

void Driver::MoveWindow(uintptr_t window, int x, int y) {
  XMoveWindow(m_state->display, static_cast<Window>(window), x, y);
  XSync(m_state->display, False);
}

void Driver::RequestClose(uintptr_t window) {
  Display* display = m_state->display;
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = static_cast<Window>(window);
  message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  message.xclient.format = 32;
  // The WM_PROTOCOLS message names the protocol in l[0] and a timestamp in l[1].
  message.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  message.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window.
  XSendEvent(display, static_cast<Window>(window), False, NoEventMask, &message);
  XSync(display, False);
}

int Driver::BellsRung() {
  Display* display = m_state->display;
  XSync(display, False);
  // Without XKB no bell events were selected, so the count stays 0.
  if (m_state->xkbEvent < 0) return 0;
  // Only XKB's events are taken: others stay queued for whoever asks.
  XEvent event;
  while (XCheckTypedEvent(display, m_state->xkbEvent, &event)) {
    // XKB events share one event code, so xkb_type tells a bell apart from other XKB events.
    if (reinterpret_cast<XkbAnyEvent*>(&event)->xkb_type == XkbBellNotify) ++m_state->bells;
  }
  return m_state->bells;
}

}  // namespace xtest
