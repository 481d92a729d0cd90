// The element tree: every control, group and display of an editor is a
// UIElement. Constructing one registers it with its manager, which owns it
// from then on and deletes it when the manager goes; elements are never
// deleted one by one.
//
// Elements are reached two ways. The tree below the manager's root group
// renders and hit-tests; the manager's element list positions, labels and
// hover-tracks. An element never added to a group is therefore positioned,
// labelled and hover-tracked, but neither rendered by the tree nor clicked.
//
// Threads: the user-interface thread builds the tree and calls the mouse,
// key, hover, parameter and visibility operations; the render thread calls
// FinalPosition, InitialiseRendering, DrawLabel, Render and RenderPass2.
// State the render thread reads while the other thread writes it (visibility,
// colours, a group's offset) is kept in relaxed atomics. The tree itself
// (which elements exist, which group holds which) is fixed once the render
// thread has started: it walks the lists without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/Geometry.h"

namespace platform {
class Region;
}

namespace OD {

class Manager;
class Group;
class Font;
class ParameterHandle;

class UIElement {
 public:
  explicit UIElement(Manager* manager);
  virtual ~UIElement() = default;
  UIElement(const UIElement&) = delete;
  UIElement& operator=(const UIElement&) = delete;

  virtual void Render() const {}
  virtual void RenderPass2() const {}
  // Expands box by the element's extent in its group's coordinates.
  virtual void ExtendBounds(Bounds& box) const {}
  // Points are in view coordinates, whatever the element's group.
  virtual void MouseDown(const Point& point, unsigned modifiers) {}
  virtual void MouseDrag(const Point& point, unsigned modifiers) {}
  virtual void MouseUp(const Point& point, unsigned modifiers) {}
  virtual void MouseEntered() {}
  virtual void MouseExited() {}
  virtual void ParameterChange(const ParameterHandle& parameter, float value) {}
  // The element hit at point (in the coordinates of the element's group), or null.
  virtual UIElement* HitTest(const Point& point) { return nullptr; }
  virtual void CreateTrackingRegions() {}
  virtual void FinalPosition() {}
  virtual void InitialiseRendering() {}
  virtual void DrawLabel(const Font* font) {}
  // True when the key was used.
  virtual bool Keypress(unsigned char key) { return false; }
  virtual void LostFocus() {}
  // Stores the flag and switches the element's tracking region on or off; a
  // change redraws the label layer (a hidden element has no label there).
  virtual void SetVisible(bool visible);

  // Drawing between frames that only redraw what moves (see Manager::Draw).
  // A live element draws from data that changes without the editor hearing
  // of it (the engine's display block): it is drawn in every frame, over the
  // label layer restored under its area, and draws in Render only.
  virtual bool IsLive() const { return false; }
  // Appends the view-pixel boxes that the element's own Render draws into:
  // its world box unless it draws elsewhere or not at all (controls drawn by
  // a batched renderer leave that to the renderer).
  virtual void DrawnArea(std::vector<Bounds>& area) const;
  // True while its picture changes from frame to frame on its own.
  virtual bool Animating() const { return false; }
  // What a live element would draw now, as a number that differs whenever
  // the picture would (the engine's data moved on by at least what the view
  // can show: a pixel, a character): any thread, atomics read only, never
  // blocks or allocates. The manager takes it as each frame begins, and its
  // render thread rests while no live element's key moves. kKeepsMoving: a
  // live element that cannot tell, which keeps the frames coming.
  static constexpr uint64_t kKeepsMoving = ~uint64_t{0};
  virtual uint64_t LiveKey() const { return kKeepsMoving; }
  // After a change of its parameter: when all that changed is a picture a
  // batched renderer draws in a fixed box (a knob's cap turned), marks it, so
  // that the next frame redraws only that box, and returns true; false when
  // the next frame must be drawn whole.
  virtual bool MarkForRedraw() { return false; }
  // Render, for live elements only (groups pass it on to their children).
  virtual void RenderLive() const {
    if (IsLive()) Render();
  }

  // ExtendBounds, then the offset of every enclosing group, innermost first.
  void GetWorldBounds(Bounds& box) const;
  // Extent of the element's own box (no group offsets).
  float GetWidth() const;
  float GetHeight() const;

  bool IsVisible() const { return m_visible.load(std::memory_order_relaxed); }
  Group* Parent() const { return m_parent; }
  Manager* GetManager() const { return m_manager; }
  platform::Region* TrackingRegion() const { return m_trackingRegion; }
  void SetTrackingRegion(platform::Region* region) { m_trackingRegion = region; }

 protected:
  Manager* m_manager;
  Group* m_parent = nullptr;
  std::atomic<bool> m_visible{true};
  platform::Region* m_trackingRegion = nullptr;

 private:
  friend class Group;
};

class Group : public UIElement {
 public:
  explicit Group(Manager* manager) : UIElement(manager) {}

  // Children are drawn whether or not the group itself is visible: each
  // element decides whether it draws when hidden.
  void Render() const override;
  void RenderPass2() const override;
  void RenderLive() const override;
  // A group draws nothing of its own; its children report theirs.
  void DrawnArea(std::vector<Bounds>& area) const override {}
  // Nothing when hidden; otherwise the first child hit, in insertion order.
  UIElement* HitTest(const Point& point) override;
  void ExtendBounds(Bounds& box) const override;
  void SetVisible(bool visible) override;

  // Appends child (which stays owned by the manager) and gives it this
  // group's visibility.
  void AddChild(UIElement* child);
  // Adds the offsets of this group and of every group above it.
  void TransformBounds(Bounds& box) const;

  Vec3 Offset() const { return m_offset.Load(); }
  // User-interface thread, also while the view is drawn: everything below
  // the group moves, with its positions, labels and tracking regions
  // (Manager::NoteLayoutChange).
  void SetOffset(const Vec3& offset);
  const std::vector<UIElement*>& Children() const { return m_children; }

 protected:
  // The children's union, shifted by the offset.
  Bounds ChildBounds() const;

  std::vector<UIElement*> m_children;
  SharedVec3 m_offset;
};

// A titled frame around its children that lights up while the pointer is
// over it: its colour eases towards the active colour on entry and back to
// the inactive one on exit.
class NamedGroup : public Group {
 public:
  // Set by the skin; (0, 0, 0, 0) until then. Shared by every editor.
  static SharedColour ms_activeTargetColour;
  static SharedColour ms_inactiveTargetColour;

  NamedGroup(Manager* manager, const std::string& title, float margin);

  void ExtendBounds(Bounds& box) const override;
  // Places the frame and the title (again after the group or one above it
  // moved).
  void FinalPosition() override;
  // Shows or hides the title with the group, draws the children, eases the colour one step (current = 0.85 current +
  // 0.15 target, the target itself once every component is within 1/1024 of
  // it) and draws the frame in it.
  void Render() const override;
  void RenderLive() const override;
  // The frame's four edges.
  void DrawnArea(std::vector<Bounds>& area) const override;
  // While the colour is still easing.
  bool Animating() const override;
  void MouseEntered() override;
  void MouseExited() override;
  void CreateTrackingRegions() override;
  void SetVisible(bool visible) override;

  const std::string& Title() const { return m_title; }
  float Margin() const { return m_margin; }
  Vec4 CurrentColour() const { return m_currentColour.Load(); }
  Vec4 TargetColour() const { return m_targetColour.Load(); }
  // The frame as a line strip of six (x, y) points, set by FinalPosition:
  // from the left of the title's gap round to its right.
  const float* FrameVertices() const { return m_frame; }

 private:
  std::string m_title;
  float m_margin;
  // Eased by the render thread, read by anyone.
  mutable SharedColour m_currentColour;
  SharedColour m_targetColour;
  int m_titleLabel = -1;  // index in the manager's static text, -1 if none
  // The colour the title is drawn in: the frame's, copied by Render on the
  // render thread, which also draws the static text.
  mutable Vec4 m_titleColour;
  float m_frame[12] = {};
};

}  // namespace OD
