#include "editor/PluginEditor.h"

#include "gui/Manager.h"
#include "shell/OdrkAuBase.h"

PluginEditor::PluginEditor(AudioEffect* effect)
    : OdrkEditor(effect),
      OD::Editor(&m_owner),
      m_owner(dynamic_cast<OdrkAuBase*>(effect), this) {}

PluginEditor::~PluginEditor() {
  // The manager ends its edit and stops drawing through the owner.
  PluginEditor::close();
}

void PluginEditor::PostConstructor(bool useScript, int width, int height) {
  // Only now is the whole object there: the effect's threads may call it as
  // soon as it is the effect's editor.
  if (m_effect != nullptr) m_effect->setEditor(this);
  LoadSkin(useScript, width, height);
  SetEditorSize(ViewWidth(), ViewHeight());
}

bool PluginEditor::getRect(ERect** rect) {
  if (GetManager() != nullptr) SetEditorSize(ViewWidth(), ViewHeight());
  return OdrkEditor::getRect(rect);
}

bool PluginEditor::open(void* window) {
  if (GetManager() != nullptr || GetView() != nullptr) close();
  CreateUI(0.0f, 0.0f);
  if (!OdrkEditor::open(window)) {
    close();
    return false;
  }
  FinaliseUI(0.0f, 0.0f);
  return true;
}

void PluginEditor::close() {
  CloseView();
  OdrkEditor::close();
}

void PluginEditor::idle() {
  if (m_programChanged.exchange(false, std::memory_order_acq_rel)) ProgramChanged();
  Idle();
  OdrkEditor::idle();
}

VstInt32 PluginEditor::mouse(VstInt32 x, VstInt32 y) {
  platform::View* view = GetView();
  if (view == nullptr) return 0;
  return Click(x, y, view->CurrentModifiers()) ? 1 : 0;
}

void PluginEditor::setParameter(int id, float value) {
  ParameterChanged(id, value);
}
