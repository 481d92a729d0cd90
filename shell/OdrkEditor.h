// The editor as the effect sees it: an AEffEditor that also hears of every
// parameter change, and that embeds the editor's view in the host's window.
//
// Threads: getRect, open, idle and close come on the host's user-interface
// thread, and so do EmbedControl and everything the view delivers. The
// exception is setParameter, which follows the effect's setParameter and so
// may run on the audio thread: overrides only queue the change and must not
// block or allocate.
//
// The view: open creates a child window of the editor's size in the host's
// window, on a display connection of the editor's own; idle handles the
// events that have arrived (it never waits); close destroys the window.
// Subclasses that draw must stop drawing (their render thread) before
// calling OdrkEditor::close.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/View.h"
#include "shell/AudioEffect.h"

class OdrkEditor : public AEffEditor {
 public:
  explicit OdrkEditor(AudioEffect* effect = nullptr);
  ~OdrkEditor() override;

  virtual void setParameter(int id, float value) {}
  // The effect switched programs (any thread): every parameter may have
  // changed. The editor shows the new values at its next idle call.
  void NoteProgramChange() { m_programChanged.store(true, std::memory_order_release); }

  // {top 0, left 0, bottom height, right width}, before open too.
  bool getRect(ERect** rect) override;
  // Creates the view in the host window (an X11 Window id). False, with
  // nothing open, when there is no display or no such window.
  bool open(void* window) override;
  void close() override;
  // Delivers the view's events that have arrived.
  void idle() override;

  // The editor's size; 1 x 1 until set. Takes effect at the next open.
  void SetEditorSize(int width, int height);
  // Puts the view at rect in the host window and returns it; null when the
  // editor is not open.
  platform::View* EmbedControl(const platform::WindowRect& rect);
  platform::View* GetView() const { return m_view.get(); }
  // Why the last open failed.
  const std::string& OpenError() const { return m_openError; }

 protected:
  ERect m_rect{0, 0, 1, 1};
  // The size the view was opened with (from getRect at open).
  int16_t m_editorHeight = 0;
  int16_t m_editorWidth = 0;
  std::unique_ptr<platform::View> m_view;
  std::string m_openError;
  std::atomic<bool> m_programChanged{false};
};
