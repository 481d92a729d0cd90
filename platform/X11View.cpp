// The view on Xlib and GLX. See View.h for the contract.
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/GlxVisual.h"
#include "platform/View.h"
#include "platform/XErrorTrap.h"

namespace platform {

// ---- Event targets ---------------------------------------------------------

void EventTarget::Install(ViewEventHandler* handler, uint32_t kinds) {
  for (Entry& entry : m_entries) {
    if (entry.handler == handler) {
      entry.kinds |= kinds;
      return;
    }
  }
  m_entries.push_back({handler, kinds});
}

void EventTarget::Remove(ViewEventHandler* handler) {
  std::erase_if(m_entries, [handler](const Entry& entry) { return entry.handler == handler; });
}

bool EventTarget::Dispatch(const ViewEvent& event) {
  const uint32_t bit = static_cast<uint32_t>(event.kind);
  // A handler may install or remove handlers while it runs: walk a copy.
  const std::vector<Entry> entries = m_entries;
  for (const Entry& entry : entries) {
    if ((entry.kinds & bit) != 0 && entry.handler->OnViewEvent(event)) return true;
  }
  return false;
}

// ---- The X11 view ----------------------------------------------------------

namespace {

constexpr long kViewEventMask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                                EnterWindowMask | LeaveWindowMask | KeyPressMask |
                                KeyReleaseMask | ExposureMask | StructureNotifyMask |
                                FocusChangeMask | VisibilityChangeMask;
// On the host's window and every window above it we only listen (mapping,
// unmapping, reparenting); their other events stay the host's. X tells a
// window nothing when a window above it is unmapped: only these say that the
// view cannot be seen.
constexpr long kAncestorEventMask = StructureNotifyMask;

uint32_t ModifiersFromState(unsigned int state) {
  uint32_t mask = 0;
  if (state & ControlMask) mask |= kModifierCommand;
  if (state & ShiftMask) mask |= kModifierShift;
  if (state & Mod1Mask) mask |= kModifierOption;
  return mask;
}

// The modifier a key press or release changes, or 0 for other keys.
uint32_t ModifierOfKey(KeySym sym) {
  switch (sym) {
    case XK_Control_L:
    case XK_Control_R:
      return kModifierCommand;
    case XK_Shift_L:
    case XK_Shift_R:
      return kModifierShift;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
      return kModifierOption;
    default:
      return 0;
  }
}

// The character codes of the arrow keys, as the toolkit's key handlers know
// them; 0 for other keys.
unsigned char ArrowCharacter(KeySym sym) {
  switch (sym) {
    case XK_Left:
    case XK_KP_Left:
      return 28;
    case XK_Right:
    case XK_KP_Right:
      return 29;
    case XK_Up:
    case XK_KP_Up:
      return 30;
    case XK_Down:
    case XK_KP_Down:
      return 31;
    default:
      return 0;
  }
}

// A window of the GL visual, with the colormap it needs: the visual is
// rarely the parent's, and X then wants a colormap and a border pixel of the
// window's own.
struct ViewWindow {
  Window window;
  Colormap colormap;
};

ViewWindow MakeViewWindow(Display* display, int screen, Window parent, const XVisualInfo* visual,
                          int x, int y, unsigned width, unsigned height) {
  const Colormap colormap =
      XCreateColormap(display, RootWindow(display, screen), visual->visual, AllocNone);
  XSetWindowAttributes attributes{};
  attributes.colormap = colormap;
  attributes.border_pixel = 0;
  attributes.background_pixel = 0;
  attributes.event_mask = kViewEventMask;
  const Window window =
      XCreateWindow(display, parent, x, y, width, height, 0, visual->depth, InputOutput,
                    visual->visual, CWColormap | CWBorderPixel | CWBackPixel | CWEventMask,
                    &attributes);
  return {window, colormap};
}

// Waits until the server has made the window (another connection may use it
// as soon as the view exists) and ends the trap. On an error, takes the
// window, its colormap and the connection down again and says false.
bool Created(Display* display, const ViewWindow& made, XErrorTrap& trap) {
  XSync(display, False);
  if (!trap.Failed()) {
    trap.Release();
    return true;
  }
  XDestroyWindow(display, made.window);
  XSync(display, False);
  trap.Release();
  XFreeColormap(display, made.colormap);
  XCloseDisplay(display);
  return false;
}

}  // namespace

class X11View final : public View {
 public:
  X11View(Display* display, Window parent, Window window, Colormap colormap, VisualID visual,
          const WindowRect& rect, int parentWidth, int parentHeight, Atom closeAtom = 0)
      : m_display(display),
        m_parent(parent),
        m_window(window),
        m_colormap(colormap),
        m_visual(visual),
        m_rect(rect),
        m_parentWidth(parentWidth),
        m_parentHeight(parentHeight),
        m_topLevel(closeAtom != 0),
        m_closeAtom(closeAtom) {}

  ~X11View() override {
    for (Region* region : m_regions) delete region;
    {
      XErrorTrap trap(m_display);
      if (m_tracking) XUngrabPointer(m_display, CurrentTime);
      // The host may have destroyed its window, and ours with it, already.
      if (!m_windowGone) XDestroyWindow(m_display, m_window);
      XSync(m_display, False);
    }
    XFreeColormap(m_display, m_colormap);
    XCloseDisplay(m_display);
  }

  uintptr_t WindowId() const override { return m_window; }
  uintptr_t ParentWindowId() const override { return m_parent; }
  std::string DisplayName() const override { return DisplayString(m_display); }
  unsigned long VisualId() const override { return m_visual; }

  WindowRect Rect() const override { return m_rect; }

  void SetRect(const WindowRect& rect) override {
    m_rect = rect;
    if (m_windowGone) return;
    XErrorTrap trap(m_display);
    XMoveResizeWindow(m_display, m_window, rect.left, rect.top,
                      static_cast<unsigned>(std::max(1, rect.Width())),
                      static_cast<unsigned>(std::max(1, rect.Height())));
    XSync(m_display, False);
  }

  bool ScreenOrigin(int* x, int* y) override {
    if (m_windowGone) return false;
    XErrorTrap trap(m_display);
    Window child;
    const bool ok = XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), 0,
                                          0, x, y, &child) != 0;
    return ok && !trap.Failed();
  }

  uint32_t CurrentModifiers() override {
    if (m_windowGone) return 0;
    XErrorTrap trap(m_display);
    Window root, child;
    int rootX, rootY, x, y;
    unsigned int state = 0;
    XQueryPointer(m_display, m_window, &root, &child, &rootX, &rootY, &x, &y, &state);
    return trap.Failed() ? 0 : ModifiersFromState(state);
  }

  bool IsTracking() const override { return m_tracking; }
  bool IsHidden() const override { return m_hidden; }

  // Listens to the windows above the view and works out whether it can be
  // seen, once the server has made the window.
  void Start() {
    WatchAncestors();
    m_hidden = ComputeHidden();
  }

  void Pump() override {
    XErrorTrap trap(m_display);
    // Only what has arrived: the host's thread never waits here.
    for (int n = XPending(m_display); n > 0; --n) {
      XEvent event;
      XNextEvent(m_display, &event);
      Handle(event);
    }
    if (m_requestsSent) {
      m_requestsSent = false;
      XSync(m_display, False);  // errors of this pump's requests end up in the trap
    }
  }

  Region* CreateRegion(const WindowRect& rect, uint32_t id, void* tag) override {
    Region* region = new Region(rect, id, tag);
    m_regions.push_back(region);
    return region;
  }

  void SetRegionEnabled(Region* region, bool enabled) override {
    region->m_enabled = enabled;
    // Re-enabled, it reports the pointer from the next motion on.
    if (!enabled) region->m_inside = false;
  }

  void ReleaseRegion(Region* region) override {
    std::erase(m_regions, region);
    delete region;
  }

  void TakeKeyboardFocus() override {
    if (m_windowGone) return;
    // The keys typed into a text field come to this window until the host or
    // the user moves the focus elsewhere.
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    XFlush(m_display);
  }

  void Beep() override {
    if (m_windowGone) return;
    XBell(m_display, 0);
    XFlush(m_display);
  }

 private:
  void Handle(XEvent& event);
  void HandleKey(XKeyEvent& key, bool press);
  void UpdateRegions(int windowX, int windowY);
  void LeaveAllRegions();
  // Listens to the windows from the parent up to the root (the root itself
  // excepted), and to no window that left that line.
  void WatchAncestors();
  bool IsAncestor(Window window) const {
    return std::find(m_ancestors.begin(), m_ancestors.end(), window) != m_ancestors.end();
  }
  // Whether the view can be seen now: viewable (it and every window above it
  // mapped) and not fully covered. A round trip to the server.
  bool ComputeHidden();
  // Announces a change of ComputeHidden(); with mapped (the view or the host
  // window itself was mapped), kShowing also when nothing changed.
  void UpdateHidden(bool mapped);
  void Deliver(EventTarget& target, ViewEvent event) { target.Dispatch(event); }
  void DeliverWindow(ViewEventKind kind, bool sizeChanged = false) {
    ViewEvent event{kind};
    event.sizeChanged = sizeChanged;
    m_windowTarget.Dispatch(event);
  }

  Display* m_display;
  Window m_parent;
  Window m_window;
  Colormap m_colormap;
  VisualID m_visual;
  WindowRect m_rect;
  int m_parentWidth;
  int m_parentHeight;
  // A top-level view: the window manager's "delete window" message means
  // close, and keys go nowhere else.
  bool m_topLevel;
  Atom m_closeAtom;
  bool m_windowGone = false;
  bool m_requestsSent = false;

  // The windows above the view that are listened to, parent first; whether
  // the last visibility event said the view is fully covered; and the
  // result.
  std::vector<Window> m_ancestors;
  bool m_obscured = false;
  bool m_hidden = false;

  bool m_tracking = false;
  uint32_t m_trackModifiers = 0;
  int m_lastRootX = 0;
  int m_lastRootY = 0;

  std::vector<Region*> m_regions;
};

void X11View::Handle(XEvent& event) {
  const bool onParent = event.xany.window == m_parent;
  switch (event.type) {
    case ButtonPress: {
      const XButtonEvent& button = event.xbutton;
      if (button.button != Button1 || m_tracking) return;
      m_tracking = true;
      // The press grabbed the pointer already; this grab says so explicitly
      // and keeps the motion coming when the pointer leaves the view.
      XGrabPointer(m_display, m_window, False,
                   ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                   GrabModeAsync, None, None, button.time);
      m_requestsSent = true;
      m_trackModifiers = ModifiersFromState(button.state);
      m_lastRootX = button.x_root;
      m_lastRootY = button.y_root;
      ViewEvent down{ViewEventKind::kMouseDown, button.x_root, button.y_root, m_trackModifiers};
      m_controlTarget.Dispatch(down);
      return;
    }
    case MotionNotify: {
      const XMotionEvent& motion = event.xmotion;
      UpdateRegions(motion.x, motion.y);
      if (!m_tracking) return;
      m_trackModifiers = ModifiersFromState(motion.state);
      m_lastRootX = motion.x_root;
      m_lastRootY = motion.y_root;
      ViewEvent drag{ViewEventKind::kMouseDragged, motion.x_root, motion.y_root,
                     m_trackModifiers};
      m_controlTarget.Dispatch(drag);
      return;
    }
    case ButtonRelease: {
      const XButtonEvent& button = event.xbutton;
      if (button.button != Button1 || !m_tracking) return;
      m_tracking = false;
      XUngrabPointer(m_display, button.time);
      m_requestsSent = true;
      // The state is the one before the release; the buttons do not count.
      m_trackModifiers = ModifiersFromState(button.state);
      ViewEvent up{ViewEventKind::kMouseUp, button.x_root, button.y_root, m_trackModifiers};
      m_controlTarget.Dispatch(up);
      UpdateRegions(button.x, button.y);
      return;
    }
    case KeyPress:
    case KeyRelease:
      HandleKey(event.xkey, event.type == KeyPress);
      return;
    case EnterNotify:
      if (event.xcrossing.mode == NotifyNormal) UpdateRegions(event.xcrossing.x, event.xcrossing.y);
      return;
    case LeaveNotify:
      if (event.xcrossing.mode == NotifyNormal && !m_tracking) LeaveAllRegions();
      return;
    case Expose:
      if (event.xexpose.count == 0) DeliverWindow(ViewEventKind::kContentDrawn);
      return;
    case FocusIn:
      if (event.xfocus.detail != NotifyPointer) DeliverWindow(ViewEventKind::kActivated);
      return;
    case FocusOut:
      if (event.xfocus.detail != NotifyPointer && event.xfocus.detail != NotifyInferior)
        DeliverWindow(ViewEventKind::kFocusLost);
      return;
    case MapNotify:
      if (event.xmap.window != m_window && !IsAncestor(event.xmap.window)) return;
      UpdateHidden(event.xmap.window == m_window || onParent);
      return;
    case UnmapNotify:
      if (event.xunmap.window != m_window && !IsAncestor(event.xunmap.window)) return;
      UpdateHidden(false);
      return;
    case VisibilityNotify:
      if (event.xvisibility.window != m_window) return;
      m_obscured = event.xvisibility.state == VisibilityFullyObscured;
      UpdateHidden(false);
      return;
    case ReparentNotify:
      // A window manager framing the host's top-level window, or a host
      // moving the editor into another window: other windows are above.
      if (event.xreparent.window != m_window && !IsAncestor(event.xreparent.window)) return;
      WatchAncestors();
      UpdateHidden(false);
      return;
    case ConfigureNotify: {
      const XConfigureEvent& configure = event.xconfigure;
      if (configure.window == m_window) {
        const bool sized = configure.width != m_rect.Width() || configure.height != m_rect.Height();
        // A top-level window is its own frame of reference, wherever the
        // window manager moves it.
        const int x = m_topLevel ? 0 : configure.x;
        const int y = m_topLevel ? 0 : configure.y;
        m_rect = {x, y, x + configure.width, y + configure.height};
        DeliverWindow(ViewEventKind::kBoundsChanged, sized);
      } else if (onParent) {
        const bool sized = configure.width != m_parentWidth || configure.height != m_parentHeight;
        m_parentWidth = configure.width;
        m_parentHeight = configure.height;
        DeliverWindow(ViewEventKind::kBoundsChanged, sized);
      }
      return;
    }
    case ClientMessage:
      if (m_topLevel && event.xclient.window == m_window && event.xclient.format == 32 &&
          static_cast<Atom>(event.xclient.data.l[0]) == m_closeAtom) {
        DeliverWindow(ViewEventKind::kCloseRequested);
      }
      return;
    case DestroyNotify:
      if (event.xdestroywindow.window == m_window) {
        m_windowGone = true;
        m_tracking = false;
      }
      return;
    default:
      return;
  }
}

void X11View::WatchAncestors() {
  if (m_windowGone) return;
  XErrorTrap trap(m_display);
  std::vector<Window> chain;
  Window current = m_window;
  for (;;) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(m_display, current, &root, &parent, &children, &count) == 0) break;
    if (children != nullptr) XFree(children);
    if (parent == 0 || parent == root) break;
    chain.push_back(parent);
    current = parent;
  }
  // The host's window keeps its mask even where the tree cannot be read.
  if (chain.empty() && !m_topLevel) chain.push_back(m_parent);
  for (Window window : m_ancestors) {
    if (std::find(chain.begin(), chain.end(), window) == chain.end()) {
      XSelectInput(m_display, window, NoEventMask);
    }
  }
  for (Window window : chain) XSelectInput(m_display, window, kAncestorEventMask);
  m_ancestors = std::move(chain);
  XSync(m_display, False);
}

bool X11View::ComputeHidden() {
  if (m_windowGone) return true;
  XErrorTrap trap(m_display);
  XWindowAttributes attributes;
  const bool read = XGetWindowAttributes(m_display, m_window, &attributes) != 0;
  if (!read || trap.Failed()) return true;
  return attributes.map_state != IsViewable || m_obscured;
}

void X11View::UpdateHidden(bool mapped) {
  const bool hidden = ComputeHidden();
  if (hidden == m_hidden && (hidden || !mapped)) return;
  m_hidden = hidden;
  if (hidden) {
    DeliverWindow(ViewEventKind::kHiding);
    DeliverWindow(ViewEventKind::kHidden);
  } else {
    DeliverWindow(ViewEventKind::kShowing);
    DeliverWindow(ViewEventKind::kShown);
  }
}

void X11View::HandleKey(XKeyEvent& key, bool press) {
  char text[8] = {};
  KeySym sym = NoSymbol;
  const int length = XLookupString(&key, text, sizeof text, &sym, nullptr);
  if (const uint32_t modifier = ModifierOfKey(sym); modifier != 0 && m_tracking) {
    // The state of a key event is the one before it: apply the key itself.
    uint32_t mask = ModifiersFromState(key.state);
    mask = press ? (mask | modifier) : (mask & ~modifier);
    if (mask != m_trackModifiers) {
      m_trackModifiers = mask;
      ViewEvent change{ViewEventKind::kMouseModifiers, m_lastRootX, m_lastRootY, mask};
      m_controlTarget.Dispatch(change);
    }
    return;
  }
  if (!press) return;
  bool handled = false;
  const unsigned char arrow = length == 0 ? ArrowCharacter(sym) : 0;
  if (length == 1 || arrow != 0) {
    ViewEvent down{ViewEventKind::kKeyDown};
    down.modifiers = ModifiersFromState(key.state);
    down.character = arrow != 0 ? arrow : static_cast<unsigned char>(text[0]);
    handled = m_windowTarget.Dispatch(down);
  }
  if (!handled && !m_windowGone && !m_topLevel) {
    // Not ours: the host's window gets it, as if the view were not there.
    XEvent forward{};
    forward.xkey = key;
    forward.xkey.window = m_parent;
    XSendEvent(m_display, m_parent, True, KeyPressMask, &forward);
    m_requestsSent = true;
  }
}

void X11View::UpdateRegions(int windowX, int windowY) {
  // Regions are in the host window's coordinates; the event is in ours.
  const int x = windowX + m_rect.left;
  const int y = windowY + m_rect.top;
  // Exits first, then entries, so that moving between two neighbours
  // reports leaving one before entering the other.
  std::vector<Region*> entered;
  const std::vector<Region*> regions = m_regions;
  for (Region* region : regions) {
    if (!region->m_enabled) continue;
    const bool inside = region->m_rect.Contains(x, y);
    if (inside == region->m_inside) continue;
    region->m_inside = inside;
    if (inside) {
      entered.push_back(region);
    } else {
      ViewEvent exited{ViewEventKind::kMouseExited};
      exited.region = region;
      m_controlTarget.Dispatch(exited);
    }
  }
  for (Region* region : entered) {
    ViewEvent enter{ViewEventKind::kMouseEntered};
    enter.region = region;
    m_controlTarget.Dispatch(enter);
  }
}

void X11View::LeaveAllRegions() {
  const std::vector<Region*> regions = m_regions;
  for (Region* region : regions) {
    if (!region->m_enabled || !region->m_inside) continue;
    region->m_inside = false;
    ViewEvent exited{ViewEventKind::kMouseExited};
    exited.region = region;
    m_controlTarget.Dispatch(exited);
  }
}

std::unique_ptr<View> View::Create(uintptr_t parentWindow, const WindowRect& rect,
                                   std::string* error) {
  auto fail = [error](const char* why) -> std::unique_ptr<View> {
    if (error != nullptr) *error = why;
    return nullptr;
  };
  if (parentWindow == 0) return fail("no host window");
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return fail("cannot open the X display");
  const Window parent = static_cast<Window>(parentWindow);

  XErrorTrap trap(display);
  XWindowAttributes parentAttributes;
  if (XGetWindowAttributes(display, parent, &parentAttributes) == 0 || trap.Failed()) {
    trap.Release();
    XCloseDisplay(display);
    return fail("the host window does not exist");
  }
  const int screen = XScreenNumberOfScreen(parentAttributes.screen);
  XVisualInfo* visual = ChooseGlVisual(display, screen);
  if (visual == nullptr) {
    trap.Release();
    XCloseDisplay(display);
    return fail("no OpenGL visual");
  }
  const ViewWindow made = MakeViewWindow(display, screen, parent, visual, rect.left, rect.top,
                                         static_cast<unsigned>(std::max(1, rect.Width())),
                                         static_cast<unsigned>(std::max(1, rect.Height())));
  const Window window = made.window;
  const Colormap colormap = made.colormap;
  const VisualID visualId = visual->visualid;
  XFree(visual);
  XMapWindow(display, window);
  // Another connection may bind a GL context to the window as soon as this
  // returns: the server must know the window by then.
  if (!Created(display, made, trap)) return fail("cannot create the view window");
  WindowRect actual = rect;
  actual.right = rect.left + std::max(1, rect.Width());
  actual.bottom = rect.top + std::max(1, rect.Height());
  auto view = std::make_unique<X11View>(display, parent, window, colormap, visualId, actual,
                                        parentAttributes.width, parentAttributes.height);
  view->Start();
  return view;
}

std::unique_ptr<View> View::CreateTopLevel(const std::string& title, int width, int height,
                                           std::string* error) {
  auto fail = [error](const char* why) -> std::unique_ptr<View> {
    if (error != nullptr) *error = why;
    return nullptr;
  };
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return fail("cannot open the X display");
  const int screen = DefaultScreen(display);
  XVisualInfo* visual = ChooseGlVisual(display, screen);
  if (visual == nullptr) {
    XCloseDisplay(display);
    return fail("no OpenGL visual");
  }
  XErrorTrap trap(display);
  const Window root = RootWindow(display, screen);
  const unsigned w = static_cast<unsigned>(std::max(1, width));
  const unsigned h = static_cast<unsigned>(std::max(1, height));
  const ViewWindow made = MakeViewWindow(display, screen, root, visual, 0, 0, w, h);
  const Window window = made.window;
  const Colormap colormap = made.colormap;
  const VisualID visualId = visual->visualid;
  XFree(visual);

  XStoreName(display, window, title.c_str());
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  // A dialog of one size: the layout does not stretch.
  XSizeHints* hints = XAllocSizeHints();
  if (hints != nullptr) {
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = hints->max_width = static_cast<int>(w);
    hints->min_height = hints->max_height = static_cast<int>(h);
    XSetWMNormalHints(display, window, hints);
    XFree(hints);
  }
  Atom closeAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &closeAtom, 1);
  XMapRaised(display, window);
  // The render thread's connection binds its context as soon as this returns.
  if (!Created(display, made, trap)) return fail("cannot create the window");
  const WindowRect rect{0, 0, static_cast<int>(w), static_cast<int>(h)};
  auto view = std::make_unique<X11View>(display, root, window, colormap, visualId, rect,
                                        DisplayWidth(display, screen),
                                        DisplayHeight(display, screen), closeAtom);
  view->Start();
  return view;
}

}  // namespace platform
