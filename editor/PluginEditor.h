// A skin-built editor as the VST host sees it: the OdrkEditor (the
// AEffEditor whose view lives in the host's window) and the toolkit's
// OD::Editor in one object, the toolkit talking to the effect through an
// EffectEditorOwner. The host's calls reach the toolkit here: open builds the
// tree, opens the view and starts drawing; close destroys the tree and the
// view; idle shows every value after a program change, delivers the queued
// parameter changes and then the view's events.
//
// Threads: as OdrkEditor's. setParameter may come on any thread, the audio
// thread too, and only queues the change.
#pragma once

#include "editor/EffectEditorOwner.h"
#include "gui/Editor.h"
#include "shell/OdrkEditor.h"

class OdrkAuBase;

class PluginEditor : public OdrkEditor, public OD::Editor {
 public:
  explicit PluginEditor(AudioEffect* effect);
  ~PluginEditor() override;

  // Right after construction: becomes the effect's editor (the effect's
  // threads call it from then on), then loads the skin (OD::Editor::LoadSkin)
  // and takes the view's size from it.
  void PostConstructor(bool useScript, int width, int height);

  // {0, 0, height, width}: the open manager's size, else the skin's.
  bool getRect(ERect** rect) override;
  // False, with nothing open, when the view cannot be made.
  bool open(void* window) override;
  void close() override;
  void idle() override;
  // A click at (x, y) in the host window's coordinates.
  VstInt32 mouse(VstInt32 x, VstInt32 y) override;
  void setParameter(int id, float value) override;

  OdrkAuBase* Plugin() const { return m_owner.Plugin(); }
  EffectEditorOwner& EffectOwner() { return m_owner; }

 private:
  // Made before the toolkit's editor uses it (LoadSkin), and outlived by
  // it: the destructor closes the view first.
  EffectEditorOwner m_owner;
};
