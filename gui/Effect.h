// The base of the batched renderers the manager draws after the element tree
// (static text, textured-control renderers, ripples). Effects belong to the
// manager's effect list and are deleted with it. Every operation runs on the
// render thread with the view's GL context current.
#pragma once

#include <cstdint>
#include <vector>

#include "gui/Geometry.h"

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

  // Drawing between frames that only redraw what moves (see Manager::Draw).
  // A live effect draws from data that changes without the editor hearing of
  // it (the engine's display block): it is drawn in every frame, over the
  // label layer restored under its area, and never in 3D.
  virtual bool IsLive() const { return false; }
  // Appends the view-pixel boxes this effect draws into, beyond what its
  // elements report for themselves.
  virtual void DrawnArea(std::vector<Bounds>& area) const {}
  // True while its picture changes from frame to frame on its own (an
  // animation): every frame is then drawn whole.
  virtual bool Animating() const { return false; }
  // What a live effect would draw now, as UIElement::LiveKey (any thread,
  // never blocks); kKeepsMoving when it cannot tell.
  static constexpr uint64_t kKeepsMoving = ~uint64_t{0};
  virtual uint64_t LiveKey() const { return kKeepsMoving; }
  // Appends, and forgets, the boxes of the pictures marked for redrawing
  // since the last call (see UIElement::MarkForRedraw). The render thread,
  // as each frame begins.
  virtual void TakeRedrawnArea(std::vector<Bounds>& area) {}

 protected:
  Manager* m_manager;
};

}  // namespace OD
