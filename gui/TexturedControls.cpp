/*
 * Implements the textured controls as adapters between the plain control classes and their batched
 * renderers. Each constructor reserves a slot with Add and seeds it with a starting angle, picture
 * cell or thumb setup; each override runs the base behaviour, then mirrors the result into that
 * slot. FinalPosition writes the world box once the layout is known, and ParameterChange,
 * SetPosition or Render push the latest value as an angle, an on/off state or a thumb offset.
 * Sliders place their thumb only through a ThumbTrack, so the track's geometry and the value are
 * read together under its lock. CommonDrawLabel draws the track shared by both slider kinds.
 */
#include "gui/TexturedControls.h"

#include <GL/gl.h>

#include "gui/Font.h"
#include "gui/Manager.h"

namespace OD {

namespace {

// The colour of knob labels in the label layer.
constexpr float kLabelColour[3] = {0.52f, 0.55f, 0.5f};
// The dark, see-through track of the textured sliders.
constexpr float kTrackColour[4] = {0.0f, 0.0f, 0.1f, 0.4f};
// Pixels trimmed from each side across the direction of travel: a horizontal box 20 pixels tall
// gives a track 16 pixels tall.
constexpr float kTrackInset = 2.0f;

}  // namespace

void CommonDrawLabel(const Bounds& box, int orientation) {
  float x0 = box.min.x, y0 = box.min.y, x1 = box.max.x, y1 = box.max.y;
  // Only the sides across travel are trimmed, so the track keeps the box's full length, the same
  // length the thumb's centre runs along.
  if (orientation == Slider::kHorizontal) {
    y0 += kTrackInset;
    y1 -= kTrackInset;
  } else {
    x0 += kTrackInset;
    x1 -= kTrackInset;
  }
  // Blending lets the 0.4 alpha darken what is already in the label layer rather than replace it;
  // it is disabled again as soon as the quad is drawn.
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(kTrackColour[0], kTrackColour[1], kTrackColour[2], kTrackColour[3]);
  glBegin(GL_QUADS);
  glVertex2f(x0, y0);
  glVertex2f(x1, y0);
  glVertex2f(x1, y1);
  glVertex2f(x0, y1);
  glEnd();
  glDisable(GL_BLEND);
}

// ---- QwilKnob --------------------------------------------------------------

QwilKnob::QwilKnob(Manager* manager, TexturedKnobRenderer* renderer, int parameterId,
                   const std::string& label, float x, float y, float size)
    : Knob(manager, parameterId, x, y, size),
      m_renderer(renderer),
      m_slot(renderer->Add()),
      m_label(label) {
  // A placeholder until the first ParameterChange; AngleFor gives exactly 0 only for value 1/6,
  // since pi/2 + (1/3 - 1) 3pi/4 = 0.
  m_renderer->SetAngle(m_slot, 0.0f);
  // Semitones step whole, as indexed values do: a drag never lands between.
  if (m_parameter.Unit() == ParamUnit::RelativeSemiTones) m_integerValued = true;
}

void QwilKnob::ExtendBounds(Bounds& box) const {
  Bounds own = m_box;
  // Room is added only for a labelled knob: a 40-pixel square knob with a label reports a box 40
  // wide and 45 tall.
  if (!m_label.empty()) own.max.y += kLabelRoom;
  box.Expand(own);
}

void QwilKnob::ParameterChange(const ParameterHandle& parameter, float value) {
  Control::ParameterChange(parameter, value);
  // Value 0.5 gives pi/2 (upright), 0 gives -pi/4 and 1 gives 5pi/4.
  m_renderer->SetAngle(m_slot, AngleFor(Value()));
}

bool QwilKnob::MarkForRedraw() {
  // Only the cap's slot is marked, and true tells the manager that redrawing that box is enough; a
  // turn of the knob never forces a whole frame.
  m_renderer->MarkForRedraw(m_slot);
  return true;
}

void QwilKnob::FinalPosition() {
  const Bounds world = WorldBox();
  const float cx = 0.5f * (world.min.x + world.max.x);
  float cy = 0.5f * (world.min.y + world.max.y);
  // The label's room is on top of the box: the cap goes up with it, 5 pixels
  // above the centre of the knob's own square.
  if (!m_label.empty()) cy += 0.5f * kLabelRoom;
  // The renderer takes the cap's centre and a radius of half the box's width: for a box from x 100
  // to 140, the centre x is 120 and the radius 20.
  m_renderer->SetPosition(m_slot, cx, cy, 0.5f * (world.max.x - world.min.x));
}

void QwilKnob::DrawLabel(const Font* font) {
  // A knob with no label, or a call before any font exists, draws nothing.
  if (m_label.empty() || font == nullptr) return;
  const Bounds world = WorldBox();
  const float cx = 0.5f * (world.min.x + world.max.x);
  const float cy = 0.5f * (world.min.y + world.max.y);
  const float halfHeight = 0.5f * (world.max.y - world.min.y);
  glColor3f(kLabelColour[0], kLabelColour[1], kLabelColour[2]);
  // x centres the text by taking off half its width; y is a quarter of the box's height below its
  // centre, less one line height. For a box 40 high centred at y 200, that is 200 - 10 - line
  // height.
  font->Draw(m_label.c_str(), cx - 0.5f * font->GetStringWidth(m_label.c_str()),
             cy - 0.5f * halfHeight - font->LineHeight());
}

void QwilKnob::SetVisible(bool visible) {
  Knob::SetVisible(visible);
  // The renderer, not the tree, draws the cap, so it must be told separately or a hidden knob
  // would keep its cap on screen.
  m_renderer->SetVisible(m_slot, visible);
}

// ---- TexturedButton --------------------------------------------------------

TexturedButton::TexturedButton(Manager* manager, TexturedButtonRenderer* renderer, float x, float y,
                               float width, float height, float u, float v, int parameterId)
    : Control(manager, parameterId, x, y, width, height),
      m_renderer(renderer),
      m_slot(renderer->Add()) {
  // u, v pick the button's cell in the texture; the on/off state is written later, by
  // ParameterChange.
  m_renderer->SetUV(m_slot, u, v);
}

void TexturedButton::Flip() {
  // Any non-zero value counts as on, so 0.3 flips to 0 and 0 flips to 1.
  float value = Value() == 0.0f ? 1.0f : 0.0f;
  SetParamFromNormalised(m_parameter, value);
  SetValueAtomically(value);
}

void TexturedButton::MouseDown(const Point& point, unsigned modifiers) {
  // The edit begins before the flip, so that a host recording automation
  // sees the change inside it.
  Control::MouseDown(point, modifiers);
  Flip();
}

void TexturedButton::ParameterChange(const ParameterHandle& parameter, float value) {
  Control::ParameterChange(parameter, value);
  // On for any non-zero value, the same test Flip uses.
  m_renderer->SetState(m_slot, Value() != 0.0f);
}

bool TexturedButton::MarkForRedraw() {
  m_renderer->MarkForRedraw(m_slot);
  return true;
}

void TexturedButton::FinalPosition() {
  const Bounds world = WorldBox();
  // The renderer takes the box's min corner plus its width and height in view pixels.
  m_renderer->SetPosition(m_slot, world.min.x, world.min.y, world.max.x - world.min.x,
                          world.max.y - world.min.y);
}

void TexturedButton::SetVisible(bool visible) {
  Control::SetVisible(visible);
  m_renderer->SetVisible(m_slot, visible);
}

void TexturedHoldButton::MouseUp(const Point& point, unsigned modifiers) {
  // Flipping before the base's MouseUp mirrors MouseDown's order: the value changes before the
  // base handles the release.
  Flip();
  TexturedButton::MouseUp(point, modifiers);
}

// ---- TexturedIndicator -----------------------------------------------------

TexturedIndicator::TexturedIndicator(Manager* manager, TexturedButtonRenderer* renderer, float x,
                                     float y, float width, float height, float u, float v,
                                     const std::atomic<uint8_t>* flag)
    : ControlBase(manager, x, y, width, height),
      m_renderer(renderer),
      m_slot(renderer->Add()),
      m_flag(flag) {
  m_renderer->SetUV(m_slot, u, v);
  m_renderer->SetLive();
}

void TexturedIndicator::Render() const {
  // With no flag, this never writes the picture's state.
  if (m_flag != nullptr) {
    m_renderer->SetState(m_slot, m_flag->load(std::memory_order_relaxed) != 0);
  }
}

uint64_t TexturedIndicator::LiveKey() const {
  // Three keys: 2 when hidden, 1 lit, 0 dark. Hiding the lamp changes its key too, so a frame is
  // drawn that removes it.
  if (!m_renderer->GetEntry(m_slot).visible.load(std::memory_order_relaxed)) return 2;
  return m_flag != nullptr && m_flag->load(std::memory_order_relaxed) != 0 ? 1 : 0;
}

void TexturedIndicator::FinalPosition() {
  const Bounds world = WorldBox();
  m_renderer->SetPosition(m_slot, world.min.x, world.min.y, world.max.x - world.min.x,
                          world.max.y - world.min.y);
}

void TexturedIndicator::SetVisible(bool visible) {
  ControlBase::SetVisible(visible);
  m_renderer->SetVisible(m_slot, visible);
}

// ---- TexturedStatefulButton ------------------------------------------------

TexturedStatefulButton::TexturedStatefulButton(Manager* manager, TexturedButtonRenderer* renderer,
                                               Callback callback, void* userData, float x, float y,
                                               float width, float height, float u, float v,
                                               int helpId, Type type)
    : StatefulButton(manager, "", callback, userData, x, y, width, height, helpId, type),
      m_renderer(renderer),
      m_slot(renderer->Add()) {
  // u, v select the button's pictures; Render copies getState into the slot every frame.
  m_renderer->SetUV(m_slot, u, v);
}

void TexturedStatefulButton::Render() const {
  m_renderer->SetState(m_slot, getState());
}

void TexturedStatefulButton::FinalPosition() {
  const Bounds world = WorldBox();
  m_renderer->SetPosition(m_slot, world.min.x, world.min.y, world.max.x - world.min.x,
                          world.max.y - world.min.y);
}

void TexturedStatefulButton::SetVisible(bool visible) {
  StatefulButton::SetVisible(visible);
  m_renderer->SetVisible(m_slot, visible);
}

// ---- Thumbs ----------------------------------------------------------------

void ThumbTrack::Place(float p) {
  const float originX = m_originX.load(std::memory_order_relaxed);
  const float originY = m_originY.load(std::memory_order_relaxed);
  // along is the thumb's leading edge, the value's point minus half the thumb: travel 100, p 0.5
  // and half thumb 6 give 44, so the thumb spans 44 to 56 around 50.
  const float along = m_travel.load(std::memory_order_relaxed) * p - m_halfThumb;
  // Only the coordinate along travel moves; the other stays at the track's origin.
  if (m_orientation == Slider::kHorizontal) {
    m_renderer->SetPosition(m_slot, originX + along, originY);
  } else {
    m_renderer->SetPosition(m_slot, originX, originY + along);
  }
}

TexturedSlider::TexturedSlider(Manager* manager, TexturedSliderRenderer* renderer, float u, float v,
                               float thumbWidth, float thumbHeight, int parameterId, float x,
                               float y, float width, float height, Orientation orientation)
    : Slider(manager, parameterId, x, y, width, height, orientation),
      m_renderer(renderer),
      m_slot(renderer->Add()),
      m_track(renderer, m_slot, orientation,
              0.5f * (orientation == kHorizontal ? thumbWidth : thumbHeight)) {
  // The thumb's cell and size; its position comes later, from FinalPosition and from value
  // changes.
  m_renderer->Setup(m_slot, u, v, thumbWidth, thumbHeight);
}

void TexturedSlider::ParameterChange(const ParameterHandle& parameter, float value) {
  Control::ParameterChange(parameter, value);
  // Value() is read inside Follow's lock, so a SetTrack running on the render thread cannot place
  // the thumb with an older value after this placement.
  m_track.Follow([this] { return Value(); });
}

void TexturedSlider::FinalPosition() {
  m_track.SetTrack(WorldBox(), [this] { return Value(); });
}

void TexturedSlider::DrawLabel(const Font*) {
  // The font is unused: this slider's label is its track quad.
  CommonDrawLabel(WorldBox(), m_orientation);
}

void TexturedSlider::SetVisible(bool visible) {
  Slider::SetVisible(visible);
  m_renderer->SetVisible(m_slot, visible);
}

TexturedCallbackSlider::TexturedCallbackSlider(Manager* manager, TexturedSliderRenderer* renderer,
                                               float u, float v, float thumbWidth,
                                               float thumbHeight, Callback callback, void* userData,
                                               int editingParameterId, float x, float y,
                                               float width, float height, int orientation,
                                               int helpId)
    : CallbackSlider(manager, callback, userData, x, y, width, height, orientation, helpId),
      m_renderer(renderer),
      m_slot(renderer->Add()),
      m_track(renderer, m_slot, orientation,
              0.5f * (orientation == Slider::kHorizontal ? thumbWidth : thumbHeight)),
      m_editingParameterId(editingParameterId) {
  m_renderer->Setup(m_slot, u, v, thumbWidth, thumbHeight);
}

void TexturedCallbackSlider::MouseDown(const Point& point, unsigned modifiers) {
  // A negative id marks nothing. Marking comes before the base handles the press, so the parameter
  // is already the edited one as the drag starts.
  if (m_editingParameterId >= 0) m_manager->SetEditingParam(m_editingParameterId);
  CallbackSlider::MouseDown(point, modifiers);
}

void TexturedCallbackSlider::MouseUp(const Point&, unsigned) {
  // Unmarks the parameter marked in MouseDown, if any.
  if (m_editingParameterId >= 0) m_manager->UnsetEditingParam(m_editingParameterId);
}

void TexturedCallbackSlider::SetPosition(float position) {
  CallbackSlider::SetPosition(position);
  // Position() is re-read under the lock rather than taken from the argument, so the thumb shows
  // whatever position is stored when it is placed.
  m_track.Follow([this] { return Position(); });
}

void TexturedCallbackSlider::FinalPosition() {
  // The track first, then the thumb at the current position; the position
  // itself is not stored again, so a drag meanwhile is not undone.
  m_track.SetTrack(WorldBox(), [this] { return Position(); });
}

void TexturedCallbackSlider::DrawLabel(const Font*) {
  CommonDrawLabel(WorldBox(), m_orientation);
}

void TexturedCallbackSlider::SetVisible(bool visible) {
  CallbackSlider::SetVisible(visible);
  m_renderer->SetVisible(m_slot, visible);
}

}  // namespace OD
