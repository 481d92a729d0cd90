// The editor's view as the window system gives it: a child window inside the
// host's window, on a display connection of the editor's own, with the events
// the editor reacts to. A view may also be a top-level window of its own (the
// editor's dialogs), which the window manager decorates and can ask to close.
//
// Threads: a View is created, pumped and destroyed on the host's
// user-interface thread (effEditOpen, effEditIdle, effEditClose). Nothing
// here is called from another thread; the render thread opens a connection
// of its own and binds its context to WindowId().
//
// Nothing blocks: Pump() handles the events already received and returns.
// A click is tracked across pumps: the press grabs the pointer, every later
// motion, modifier change and the release arrive through later pumps, and the
// release ends the grab.
//
// This header includes no X11 header; window ids travel as uintptr_t.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A rectangle in the host window's coordinates: x to the right, y downwards,
// from the top-left corner of the host window. right and bottom are outside.
struct WindowRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// The toolkit's modifier mask.
enum ModifierMask : uint32_t {
  kModifierCommand = 0x0100,  // Control
  kModifierShift = 0x0200,
  kModifierOption = 0x0800,  // Alt
};

// What a view reports. Each kind is one bit, so handlers can ask for sets.
enum class ViewEventKind : uint32_t {
  kMouseDown = 1u << 0,       // button 1 pressed in the view; tracking starts
  kMouseDragged = 1u << 1,    // while tracking: the pointer moved
  kMouseModifiers = 1u << 2,  // while tracking: modifier keys changed, pointer still
  kMouseUp = 1u << 3,         // while tracking: button 1 released; tracking ends
  kMouseEntered = 1u << 4,    // the pointer entered an enabled region
  kMouseExited = 1u << 5,     // the pointer left an enabled region
  kKeyDown = 1u << 6,         // a key with a character, while the view has the keyboard
  kContentDrawn = 1u << 7,    // the view was exposed
  kActivated = 1u << 8,       // the view got the keyboard focus
  // The view became visible: its window and every window above it mapped,
  // and not all of it covered. Also when the view or its host window is
  // mapped again while visible.
  kShowing = 1u << 9,
  kShown = 1u << 10,
  // The view became hidden: it, the host window or any window above that
  // unmapped (a host that hides its top-level window instead of closing the
  // editor), or all of it covered by other windows.
  kHiding = 1u << 11,
  kHidden = 1u << 12,
  kBoundsChanged = 1u << 13,  // the view or the host window moved or changed size
  kFocusLost = 1u << 14,      // the view lost the keyboard focus
  kCloseRequested = 1u << 15,  // top-level: the window manager's close button
};

constexpr uint32_t operator|(ViewEventKind a, ViewEventKind b) {
  return static_cast<uint32_t>(a) | static_cast<uint32_t>(b);
}
constexpr uint32_t operator|(uint32_t a, ViewEventKind b) { return a | static_cast<uint32_t>(b); }

class Region;

struct ViewEvent {
  ViewEventKind kind;
  int screenX = 0;  // mouse events: the pointer in screen coordinates (y down)
  int screenY = 0;
  uint32_t modifiers = 0;      // mouse and key events: ModifierMask bits
  // kKeyDown: the character typed; the arrow keys come as 28 (left), 29
  // (right), 30 (up) and 31 (down).
  unsigned char character = 0;
  Region* region = nullptr;     // kMouseEntered / kMouseExited
  bool sizeChanged = false;     // kBoundsChanged
};

class ViewEventHandler {
 public:
  // True when the event was handled. A key that no handler takes goes on to
  // the host's window.
  virtual bool OnViewEvent(const ViewEvent& event) = 0;

 protected:
  ~ViewEventHandler() = default;
};

// A place to install handlers: the view has one for its window (window
// notifications, keys) and one for its control (clicks, regions).
class EventTarget {
 public:
  // Installs handler for the kinds, or adds the kinds to its installation.
  void Install(ViewEventHandler* handler, uint32_t kinds);
  void Remove(ViewEventHandler* handler);
  // Calls the handlers that want the kind, in installation order, until one
  // handles it.
  bool Dispatch(const ViewEvent& event);
  bool Empty() const { return m_entries.empty(); }

 private:
  struct Entry {
    ViewEventHandler* handler;
    uint32_t kinds;
  };
  std::vector<Entry> m_entries;
};

class View {
 public:
  // Opens a connection to the display, creates a child window with a visual
  // that OpenGL can draw to (with its own colormap) inside parentWindow at
  // rect, maps it and waits until the server has done so. Null, with the
  // cause in *error, when the display, the parent or a GL visual is missing.
  static std::unique_ptr<View> Create(uintptr_t parentWindow, const WindowRect& rect,
                                      std::string* error);
  // A top-level window of width x height titled title, on a connection of its
  // own, with an OpenGL visual, a fixed size and the window manager's close
  // button reported as kCloseRequested (the window stays until the view is
  // destroyed). Mapped, and known to the server, when this returns. Its
  // rectangle is {0, 0, width, height} wherever the window manager puts it.
  // Null, with the cause in *error, without a display or a GL visual.
  static std::unique_ptr<View> CreateTopLevel(const std::string& title, int width, int height,
                                              std::string* error);
  virtual ~View() = default;  // destroys the window and closes the connection
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // For the render thread: the display to connect to, the window to draw
  // into and the visual it was made with. A top-level view's parent is the
  // root window.
  virtual uintptr_t WindowId() const = 0;
  virtual uintptr_t ParentWindowId() const = 0;
  virtual std::string DisplayName() const = 0;
  virtual unsigned long VisualId() const = 0;

  // The view's rectangle in the host window; moving it takes effect at once.
  virtual WindowRect Rect() const = 0;
  virtual void SetRect(const WindowRect& rect) = 0;
  // The view's top-left corner on the screen (a round trip to the server).
  virtual bool ScreenOrigin(int* x, int* y) = 0;
  // The modifier keys held now (a round trip to the server).
  virtual uint32_t CurrentModifiers() = 0;

  // Whether the view is hidden (see kHiding), as of the last Pump (or the
  // view's creation).
  virtual bool IsHidden() const = 0;

  // Handles every event already received, without waiting, and delivers it
  // to the targets below.
  virtual void Pump() = 0;
  // True between a press and its release.
  virtual bool IsTracking() const = 0;

  // Regions of the host window that report the pointer entering and leaving
  // (kMouseEntered / kMouseExited on the control target). A region starts
  // enabled; a disabled one reports nothing. Each carries an id and a tag
  // for the caller.
  virtual Region* CreateRegion(const WindowRect& rect, uint32_t id, void* tag) = 0;
  virtual void SetRegionEnabled(Region* region, bool enabled) = 0;
  virtual void ReleaseRegion(Region* region) = 0;

  // Makes the view's window the one that receives the keyboard.
  virtual void TakeKeyboardFocus() = 0;
  virtual void Beep() = 0;

  EventTarget& WindowTarget() { return m_windowTarget; }
  EventTarget& ControlTarget() { return m_controlTarget; }

 protected:
  View() = default;
  EventTarget m_windowTarget;
  EventTarget m_controlTarget;
};

// What a region is, as the caller sees it.
class Region {
 public:
  Region(const WindowRect& rect, uint32_t id, void* tag) : m_rect(rect), m_id(id), m_tag(tag) {}
  uint32_t Id() const { return m_id; }
  void* Tag() const { return m_tag; }
  const WindowRect& Rect() const { return m_rect; }
  bool Enabled() const { return m_enabled; }

 private:
  friend class X11View;
  WindowRect m_rect;
  uint32_t m_id;
  void* m_tag;
  bool m_enabled = true;
  bool m_inside = false;
};

}  // namespace platform
