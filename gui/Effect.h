// The base of the batched renderers the manager draws after the element
// tree. Only what the static text needs is declared here; the manager's side
// of the toolkit owns this contract.
#pragma once

namespace OD {

class Manager;

class Effect {
 public:
  explicit Effect(Manager* manager) : m_manager(manager) {}
  virtual ~Effect() = default;
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  // Render thread, in this order each frame: Update, then Render2d in the 2D
  // pass (Render3d in the 3D pass). InitialiseRendering and ShutdownRendering
  // run once with the GL context current, at GL start-up and shut-down.
  virtual void Update() {}
  virtual void Render2d() {}
  virtual void Render3d() const {}
  virtual void InitialiseRendering() {}
  virtual void ShutdownRendering() {}

 protected:
  Manager* m_manager;
};

}  // namespace OD
