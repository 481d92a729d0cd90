// The window a host gives a plug-in's editor: a top-level X window on the
// host's own display connection, mapped before the editor opens in it. No X
// header here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vsthost {

class EditorWindow {
 public:
  // Null, with the cause in *error, when no display opens.
  static std::unique_ptr<EditorWindow> Create(int width, int height, std::string* error);
  ~EditorWindow();  // destroys the window and closes the connection
  EditorWindow(const EditorWindow&) = delete;
  EditorWindow& operator=(const EditorWindow&) = delete;

  uintptr_t Id() const { return m_window; }
  // Fits the window to the editor's rectangle.
  void Resize(int width, int height);
  // Takes the host connection's own events (the host's part of an idle).
  void Pump();
  // What the window shows now, the editor's view inside it included: RGB
  // bytes, rows top to bottom. False when the server gives no image.
  bool Capture(std::vector<uint8_t>* rgb, int* width, int* height);

 private:
  EditorWindow() = default;
  void* m_display = nullptr;
  uintptr_t m_window = 0;
};

}  // namespace vsthost
