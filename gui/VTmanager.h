// The plug-in's manager: the view's background is a texture tiled behind
// the labels.
#pragma once

#include "gui/Manager.h"
#include "gui/Texture.h"

class VTmanager : public OD::Manager {
 public:
  using OD::Manager::Manager;
  // The render thread calls RenderBackground: it stops while this part of
  // the object still exists.
  ~VTmanager() override { DestroyRenderTask(); }
  // User-interface thread, while the skin builds the tree. The texture is
  // loaded by RenderBackground, in the context that draws the label layer,
  // so the manager's LoadTextures leaves it alone.
  void SetBackgroundTexture(OD::Texture* texture) {
    if (texture != nullptr) texture->SetBackground(true);
    m_backgroundTexture = texture;
  }
  OD::Texture* BackgroundTexture() const { return m_backgroundTexture; }

  // Tiles the background texture at one texel per pixel below the banner,
  // darkening towards the bottom (render thread, label layer bound).
  void RenderBackground() override;

 private:
  OD::Texture* m_backgroundTexture = nullptr;
};
