/*
 * Keeps the editor's rectangle and owns the platform view inside the host window. SetEditorSize
 * fixes the rectangle, and open reads it back through getRect to create the view there. idle pumps
 * the view's events, and close or destruction release it. EmbedControl moves the existing view,
 * and only when the requested rectangle differs from its current one.
 */
#include "shell/OdrkEditor.h"

#include <algorithm>
#include <cstdio>

OdrkEditor::OdrkEditor(AudioEffect* effect) : AEffEditor(effect) {}

OdrkEditor::~OdrkEditor() {
  m_view.reset();
}

bool OdrkEditor::getRect(ERect** rect) {
  *rect = &m_rect;
  return true;
}

// The fields are filled as top, left, bottom, right, so height goes to bottom and width to right.
// For example, SetEditorSize(0, 40000) stores a right of 1 and a bottom of 32767.
void OdrkEditor::SetEditorSize(int width, int height) {
  // ERect holds 16-bit edges; a view has at least one pixel.
  m_rect = {0, 0, static_cast<VstInt16>(std::clamp(height, 1, 32767)),
            static_cast<VstInt16>(std::clamp(width, 1, 32767))};
}

bool OdrkEditor::open(void* window) {
  // Reopening closes the existing view first, so only one view exists at a time.
  if (m_view) close();
  ERect* rect = nullptr;
  getRect(&rect);
  // The size the view is opened with is recorded here, so a later SetEditorSize leaves these
  // values unchanged until the next open.
  m_editorHeight = rect->bottom;
  m_editorWidth = rect->right;
  m_view = platform::View::Create(reinterpret_cast<uintptr_t>(window),
                                  {rect->left, rect->top, rect->right, rect->bottom},
                                  &m_openError);
  if (!m_view) {
    std::fprintf(stderr, "Veltrane: cannot open the editor: %s\n", m_openError.c_str());
    return false;
  }
  // The base open runs only on success, so after a failed open the editor stays closed and
  // m_openError holds the reason.
  AEffEditor::open(window);
  return true;
}

platform::View* OdrkEditor::EmbedControl(const platform::WindowRect& rect) {
  if (!m_view) return nullptr;
  const platform::WindowRect current = m_view->Rect();
  if (rect.left != current.left || rect.top != current.top || rect.right != current.right ||
      rect.bottom != current.bottom) {
    m_view->SetRect(rect);
  }
  return m_view.get();
}

void OdrkEditor::idle() {
  if (m_view) m_view->Pump();
}

void OdrkEditor::close() {
  m_view.reset();
  AEffEditor::close();
}
