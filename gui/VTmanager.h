// The plug-in's manager: the view's background is a texture tiled behind
// the labels.
#pragma once

#include "gui/Manager.h"

class VTmanager : public OD::Manager {
 public:
  using OD::Manager::Manager;
  // User-interface thread, while the skin builds the tree.
  void SetBackgroundTexture(OD::Texture* texture) { m_backgroundTexture = texture; }
  OD::Texture* BackgroundTexture() const { return m_backgroundTexture; }

 private:
  OD::Texture* m_backgroundTexture = nullptr;
};
