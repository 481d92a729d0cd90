// The user and the host, for editor tests: a display connection of the
// test's own that makes host windows and moves the real pointer and keys
// through the XTEST extension, so the view under test receives genuine X
// events. No X header here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace xtest {

class Driver {
 public:
  // Null when no display opens or it lacks XTEST; *why says which.
  static std::unique_ptr<Driver> Open(std::string* why);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // A mapped top-level window, as a host makes for an editor, at (x, y) on
  // the screen. Destroyed with the driver unless destroyed before.
  uintptr_t CreateHostWindow(int x, int y, int width, int height);
  void DestroyWindow(uintptr_t window);
  void MapWindow(uintptr_t window);
  void UnmapWindow(uintptr_t window);
  void ResizeWindow(uintptr_t window, int width, int height);
  // Width and height of any window, or false if it does not exist.
  bool Geometry(uintptr_t window, int* width, int* height);
  // The parent of any window, or 0 if it does not exist.
  uintptr_t Parent(uintptr_t window);
  void Focus(uintptr_t window);
  // Keys pressed in window that arrived as events sent by another client.
  int ForwardedKeys(uintptr_t window);

  // The pointer to (x, y) in window's coordinates (y downwards).
  void MoveTo(uintptr_t window, int x, int y);
  void Button(int button, bool press);
  // A key by its name ("Shift_L", "a").
  void Key(const char* name, bool press);
  // Moves a top-level window to (x, y) on the screen.
  void MoveWindow(uintptr_t window, int x, int y);
  // Asks a top-level window to close, as a window manager's close button
  // does (WM_DELETE_WINDOW).
  void RequestClose(uintptr_t window);
  // Bells any client rang on the display since the driver opened (XKB).
  int BellsRung();

  // Waits until the server has carried out every request so far.
  void Sync();

 private:
  Driver() = default;
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace xtest
