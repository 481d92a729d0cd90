// An image resource as an OpenGL texture. Created by the skin on the
// user-interface thread; loaded, bound and unloaded on the render thread with
// the GL context current. Texture images have their first row at the top:
// texture coordinate (0, 0) is the top-left texel.
#pragma once

#include <optional>
#include <string>

#include "midi/ScriptDiscovery.h"  // OD::Bundle

namespace OD {

class Texture;

// Whoever owns the textures of an editor (the manager) and deletes them with
// itself; every texture adds itself on construction.
class TextureRegistry {
 public:
  virtual void AddTexture(Texture* texture) = 0;

 protected:
  ~TextureRegistry() = default;
};

class Texture {
 public:
  // Stores the name (with its extension) and the bundle (a copy; null means
  // the plug-in's own) and adds the texture to its owner, if any. Loads
  // nothing.
  Texture(TextureRegistry* owner, const std::string& name, const Bundle* bundle = nullptr);
  ~Texture() = default;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  // Decodes the image and creates the GL texture; only the first call does
  // anything, so a failed load is not retried. Prints
  //   "ERROR: can't find URL for <name>" when the bundle has no such file,
  //   "ERROR: texture <name> not power of 2 sized" when a side is not a power
  //   of two;
  // an image that cannot be decoded stays unloaded silently.
  void Load();
  // Deletes the GL texture; the id becomes 0.
  void Unload();
  // Binds the texture (0 when not loaded) to GL_TEXTURE_2D.
  void Bind() const;

  const std::string& GetName() const { return m_name; }
  unsigned GetId() const { return m_id; }
  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  bool LoadAttempted() const { return m_loadAttempted; }
  // A background texture is loaded by its user in the label context, not by
  // the manager's LoadTextures.
  bool IsBackground() const { return m_background; }
  void SetBackground(bool background) { m_background = background; }

 private:
  std::string m_name;
  std::optional<Bundle> m_bundle;  // none: the plug-in's own
  unsigned m_id = 0;
  bool m_loadAttempted = false;
  bool m_background = false;
  int m_width = 0, m_height = 0;
};

}  // namespace OD
