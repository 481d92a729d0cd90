// The base of the batched renderers the manager draws after the element tree
// (static text, textured-control renderers, ripples). Effects belong to the
// manager's effect list and are deleted with it. Every operation runs on the
// render thread with the view's GL context current.
#pragma once

namespace OD {

class Manager;

class Effect {
 public:
  explicit Effect(Manager* manager) : m_manager(manager) {}
  virtual ~Effect() = default;
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  virtual void Update() {}  // once per frame, before drawing
  virtual void Render2d() {}
  virtual void Render3d() const {}
  virtual void InitialiseRendering() {}
  virtual void ShutdownRendering() {}

 protected:
  Manager* m_manager;
};

}  // namespace OD
