/*
 * Implements the element tree's shared behaviour: registration with the manager, visibility, world
 * bounds, and the group and titled-group classes. A group applies its offset as a GL translation
 * while its children render and subtracts it from points in HitTest, so children work in local
 * coordinates; world bounds add each enclosing group's offset back. NamedGroup works out its frame
 * and the title's place in FinalPosition. Each Render then eases its colour towards the target
 * that MouseEntered or MouseExited set and draws the frame, while the manager's static text draws
 * the title in the colour Render copies.
 */
#include "gui/UIElement.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "gui/Font.h"
#include "gui/Manager.h"
#include "gui/StaticText.h"

namespace OD {
namespace {

// A frame colour this close to its target in every component is the target.
constexpr float kColourSettled = 1.0f / 1024.0f;
// Clear space between a group's title and the ends of the frame's line on
// either side of it: a line that reaches the letters reads as striking them
// through.
constexpr float kTitleClearance = 4.0f;

}  // namespace

// ---- UIElement -------------------------------------------------------------

UIElement::UIElement(Manager* manager) : m_manager(manager) {
  // From here on the element is in the manager's list, before any group holds it.
  manager->AddElement(this);
}

void UIElement::SetVisible(bool visible) {
  // exchange returns the old flag, so the label layer is redrawn only on a real change, and only
  // once a render task exists to redraw it.
  const bool was = m_visible.exchange(visible, std::memory_order_relaxed);
  if (m_trackingRegion != nullptr) m_manager->SetTrackingRegionEnabled(m_trackingRegion, visible);
  if (m_manager == nullptr) return;
  // Every call notes a scene change, even one that leaves the flag as it was.
  m_manager->NoteSceneChange();
  if (was != visible && m_manager->RenderTaskExists()) m_manager->RequestRedrawLabels();
}

void UIElement::DrawnArea(std::vector<Bounds>& area) const {
  Bounds world;
  GetWorldBounds(world);
  // Only a box whose min is not above its max on both axes is reported.
  if (world.min.x <= world.max.x && world.min.y <= world.max.y) area.push_back(world);
}

void UIElement::GetWorldBounds(Bounds& box) const {
  // This expands whatever box the caller passes. Each group's offset is then added, innermost
  // first: x 10 in a group at offset 100 inside one at 50 ends at x 160.
  ExtendBounds(box);
  for (const Group* group = m_parent; group != nullptr; group = group->Parent()) {
    box.Shift(group->Offset());
  }
}

float UIElement::GetWidth() const {
  Bounds box;
  ExtendBounds(box);
  // For a group, ExtendBounds has already shifted the box by its offset; the shift cancels in the
  // difference.
  return box.max.x - box.min.x;
}

float UIElement::GetHeight() const {
  Bounds box;
  ExtendBounds(box);
  return box.max.y - box.min.y;
}

// ---- Group -----------------------------------------------------------------

void Group::Render() const {
  glPushMatrix();
  // The offset is read once, so the translation matches one value even while the user-interface
  // thread moves the group.
  const Vec3 offset = m_offset.Load();
  glTranslatef(offset.x, offset.y, offset.z);
  for (const UIElement* child : m_children) child->Render();
  glPopMatrix();
}

void Group::RenderLive() const {
  glPushMatrix();
  const Vec3 offset = m_offset.Load();
  glTranslatef(offset.x, offset.y, offset.z);
  for (const UIElement* child : m_children) child->RenderLive();
  glPopMatrix();
}

void Group::RenderPass2() const {
  glPushMatrix();
  const Vec3 offset = m_offset.Load();
  glTranslatef(offset.x, offset.y, offset.z);
  for (const UIElement* child : m_children) child->RenderPass2();
  glPopMatrix();
}

UIElement* Group::HitTest(const Point& point) {
  // A hidden group takes its whole subtree out of hit-testing, even though Render still visits it.
  if (!IsVisible()) return nullptr;
  const Vec3 offset = m_offset.Load();
  // Moves the point into the children's coordinates: (150, 80) in a group at offset (100, 50)
  // becomes (50, 30).
  const Point local{point.x - offset.x, point.y - offset.y};
  for (UIElement* child : m_children) {
    // The first hit in insertion order wins, so an earlier child covers a later one where they
    // overlap.
    if (UIElement* hit = child->HitTest(local)) return hit;
  }
  return nullptr;
}

Bounds Group::ChildBounds() const {
  Bounds children;
  // The children's extents are in this group's coordinates; the offset shifts them into the
  // parent's.
  for (const UIElement* child : m_children) child->ExtendBounds(children);
  children.Shift(m_offset.Load());
  return children;
}

void Group::ExtendBounds(Bounds& box) const {
  box.Expand(ChildBounds());
}

void Group::SetVisible(bool visible) {
  UIElement::SetVisible(visible);
  // Every child gets the same flag, so hiding a group hides its whole subtree.
  for (UIElement* child : m_children) child->SetVisible(visible);
}

void Group::AddChild(UIElement* child) {
  m_children.push_back(child);
  child->m_parent = this;
  // A child added to a hidden group starts hidden.
  child->SetVisible(IsVisible());
}

void Group::SetOffset(const Vec3& offset) {
  m_offset.Store(offset);
  m_manager->NoteLayoutChange();
}

void Group::TransformBounds(Bounds& box) const {
  // Starts with this group's own offset, whereas GetWorldBounds starts at an element's parent.
  for (const Group* group = this; group != nullptr; group = group->Parent()) {
    box.Shift(group->Offset());
  }
}

// ---- NamedGroup ------------------------------------------------------------

SharedColour NamedGroup::ms_activeTargetColour;
SharedColour NamedGroup::ms_inactiveTargetColour;

// Both colours start at the inactive target, so a new group does not ease until the pointer first
// enters.
NamedGroup::NamedGroup(Manager* manager, const std::string& title, float margin)
    : Group(manager),
      m_title(title),
      m_margin(margin),
      m_currentColour(ms_inactiveTargetColour.Load()),
      m_targetColour(ms_inactiveTargetColour.Load()) {}

void NamedGroup::ExtendBounds(Bounds& box) const {
  Bounds frame;
  for (const UIElement* child : m_children) child->ExtendBounds(frame);
  // The margin pads the children's union on all four sides before the group's offset is applied.
  frame.min.x -= m_margin;
  frame.min.y -= m_margin;
  frame.max.x += m_margin;
  frame.max.y += m_margin;
  frame.Shift(m_offset.Load());
  box.Expand(frame);
}

void NamedGroup::FinalPosition() {
  Bounds world;
  GetWorldBounds(world);
  const float x0 = world.min.x, y0 = world.min.y, x1 = world.max.x, y1 = world.max.y;
  // The title sits in a gap of the frame's top edge, centred on it, with
  // clear space either side; without a title there is no gap.
  float gapLeft = x0 + m_margin, gapRight = x0 + m_margin;
  if (const Font* font = m_manager->MainFont(); font != nullptr) {
    // y centres the title's line on the frame's top edge y1, adjusted by the font's descender.
    const float x = x0 + m_margin, y = y1 - 0.5f * font->LineHeight() - font->Descender();
    StaticText& text = *m_manager->GetStaticText();
    // The first call adds the title to the static text, hidden if the group already is; later
    // calls, after a move, only reposition it.
    if (m_titleLabel < 0) {
      m_titleColour = m_currentColour.Load();
      m_titleLabel = text.Add(m_title, x, y, &m_titleColour);
      if (!IsVisible()) text.SetVisible(m_titleLabel, false);
    } else {
      text.Move(m_titleLabel, x, y);
    }
    if (!m_title.empty()) {
      // The gap runs from 4 pixels left of the title to 4 past its end, clamped to the frame's
      // right edge: x 110 and width 50 give 106 to 164.
      gapLeft = x - kTitleClearance;
      gapRight = std::min(x + font->GetStringWidth(m_title.c_str()) + kTitleClearance, x1);
    }
  }
  // From the gap's left, the strip goes along the top to the top-left corner, down, across the
  // bottom, up, and back along the top to the gap's right. With no title, both ends are at x0 +
  // margin.
  const float strip[12] = {gapLeft, y1, x0, y1, x0, y0, x1, y0, x1, y1, gapRight, y1};
  std::copy(std::begin(strip), std::end(strip), m_frame);
}

void NamedGroup::Render() const {
  // The title is drawn by the static text, after the tree: it follows the
  // group's visibility as the user-interface thread last set it.
  if (m_titleLabel >= 0) m_manager->GetStaticText()->SetVisible(m_titleLabel, IsVisible());
  // A hidden group neither draws nor eases; when shown again, its colour resumes from where it
  // stopped.
  if (!IsVisible()) return;
  Group::Render();
  const Vec4 target = m_targetColour.Load();
  Vec4 current = m_currentColour.Load();
  // Each frame covers 15% of the remaining distance: from 0 towards 1, that is 0.15, then 0.2775,
  // then about 0.386.
  current.x = 0.85f * current.x + 0.15f * target.x;
  current.y = 0.85f * current.y + 0.15f * target.y;
  current.z = 0.85f * current.z + 0.15f * target.z;
  current.w = 0.85f * current.w + 0.15f * target.w;
  // The last step lands on the target, so that a settled frame stays still.
  if (std::fabs(current.x - target.x) < kColourSettled &&
      std::fabs(current.y - target.y) < kColourSettled &&
      std::fabs(current.z - target.z) < kColourSettled &&
      std::fabs(current.w - target.w) < kColourSettled) {
    current = target;
  }
  m_currentColour.Store(current);
  // The title is drawn by the static text in this same colour, so frame and title fade together.
  m_titleColour = current;

  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(current.x, current.y, current.z, current.w);
  glBegin(GL_LINE_STRIP);
  for (int i = 0; i < 6; ++i) glVertex2f(m_frame[2 * i], m_frame[2 * i + 1]);
  glEnd();
}

void NamedGroup::RenderLive() const {
  if (IsVisible()) Group::RenderLive();
}

void NamedGroup::DrawnArea(std::vector<Bounds>& area) const {
  // The frame is drawn in its parent's coordinates: a one-pixel line strip
  // along the box of its points.
  Bounds box;
  for (int i = 0; i < 6; ++i) {
    Bounds point;
    point.min = point.max = {m_frame[2 * i], m_frame[2 * i + 1], 0.0f};
    box.Expand(point);
  }
  // The parent chain's offsets carry the box into view pixels, which DrawnArea must report.
  if (m_parent != nullptr) m_parent->TransformBounds(box);
  const float x0 = box.min.x, y0 = box.min.y, x1 = box.max.x, y1 = box.max.y;
  auto edge = [&area](float left, float bottom, float right, float top) {
    // Each edge's box is padded one pixel all round, so the one-pixel line lies wholly inside it.
    area.push_back(MakeBounds(left - 1.0f, bottom - 1.0f, right + 1.0f, top + 1.0f));
  };
  edge(x0, y0, x1, y0);
  edge(x0, y1, x1, y1);
  edge(x0, y0, x0, y1);
  edge(x1, y0, x1, y1);
}

bool NamedGroup::Animating() const {
  const Vec4 current = m_currentColour.Load(), target = m_targetColour.Load();
  // Exact comparison is enough: Render snaps to the target once every component is within 1/1024.
  return current.x != target.x || current.y != target.y || current.z != target.z ||
         current.w != target.w;
}

void NamedGroup::MouseEntered() {
  // Only the target changes; Render eases towards it over the following frames.
  m_targetColour.Store(ms_activeTargetColour.Load());
}

void NamedGroup::MouseExited() {
  m_targetColour.Store(ms_inactiveTargetColour.Load());
}

void NamedGroup::CreateTrackingRegions() {
  // Registers the group for hover tracking, so that MouseEntered and MouseExited reach it.
  m_manager->CreateTrackingRegion(this, nullptr);
}

void NamedGroup::SetVisible(bool visible) {
  // The title follows in the next frame (Render, on the render thread).
  Group::SetVisible(visible);
}

}  // namespace OD
