/*
 * Implements the mouse behaviour and plain OpenGL drawing of the controls. ControlBase holds the
 * box and converts between real and 0..1 values. Control and MultiControl register with the
 * manager's listener and keep normalised values in relaxed atomics that Render reads on the render
 * thread. Parameter-bound presses tell the manager a parameter is being edited before its value
 * changes. Slider and CallbackSlider share SliderPosition, and each MouseDown stores the press
 * point and value before calling MouseDrag, so shift-drags measure from the press. Hover puts a
 * parameter or help id into the manager's banner, and leaving clears only that same id.
 */
#include "gui/Controls.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "gui/Manager.h"

namespace OD {

namespace {

float Clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

// A control whose unit is listed here sets whole real values only, through SetParamFromNormalised.
bool UnitIsIntegerValued(ParamUnit unit) {
  // Code 11 is a MIDI note number, which the table has no name for.
  constexpr int kMidiNoteNumber = 11;
  return unit == ParamUnit::Indexed || unit == ParamUnit::Boolean || unit == ParamUnit::Beats ||
         static_cast<int>(unit) == kMidiNoteNumber;
}

// The banner shows id while the pointer is over element; leaving clears it
// unless something else has taken the banner since.
void ClearMouseOver(Manager* manager, int id) {
  // The element passed back is the banner's current one, so only the id changes, to -1.
  if (manager->MouseOverParam() == id) manager->SetMouseOverParam(-1, manager->MouseOverElement());
}

void DrawPoint(float x, float y) {
  // The caller sets the colour first; the point size stays set in GL state after this call.
  glPointSize(3.0f);
  glBegin(GL_POINTS);
  glVertex2f(x, y);
  glEnd();
}

// The absolute slider law: where point lies across box, or the fine law
// from the press, or nothing with command held (false).
bool SliderPosition(const Bounds& box, bool horizontal, const Point& point, unsigned modifiers,
                    const Point& downPoint, float downValue, float& v) {
  // Callers return without setting anything, so a command-drag leaves the value where a
  // command-click put it.
  if (modifiers & platform::kModifierCommand) return false;
  if (modifiers & platform::kModifierShift) {
    const float moved = horizontal ? point.x - downPoint.x : point.y - downPoint.y;
    // Example: value 0.4 at the press and 200 pixels of travel gives 0.4 + 0.0005 * 200 = 0.5.
    v = downValue + Slider::kFineSensitivity * moved;
  } else if (horizontal) {
    // Absolute law: with a box from x 100 to 300 and point.x 150, v = 50 / 200 = 0.25.
    v = (point.x - box.min.x) / (box.max.x - box.min.x);
  } else {
    v = (point.y - box.min.y) / (box.max.y - box.min.y);
  }
  // The clamp applies to all three laws, so dragging past either end pins the value at 0 or 1.
  v = Clamp01(v);
  return true;
}

}  // namespace

// ---- ControlBase -----------------------------------------------------------

ControlBase::ControlBase(Manager* manager, float x, float y, float width, float height)
    : UIElement(manager) {
  m_box.min = {x, y, 0.0f};
  m_box.max = {x + width, y + height, 0.0f};
}

void ControlBase::ExtendBounds(Bounds& box) const {
  box.Expand(m_box);
}

UIElement* ControlBase::HitTest(const Point& point) {
  // Only x and y are compared; the z of point plays no part.
  const bool inside = m_box.min.x <= point.x && point.x <= m_box.max.x &&
                      m_box.min.y <= point.y && point.y <= m_box.max.y;
  return inside ? this : nullptr;
}

float ControlBase::NormalisedFromParam(const ParameterHandle& parameter) {
  return parameter.ToNormalised(parameter.GetValue());
}

float ControlBase::GetNormalisedAsIntegerValued(const ParameterHandle& parameter,
                                                float& normalised) {
  const float lo = parameter.Minimum(), hi = parameter.Maximum();
  // Adding 0.5 before floor rounds to the nearest whole value, halves upward. Example: range 0..4
  // and normalised 0.6 give floor(2.4 + 0.5) = 2, and normalised becomes 0.5.
  const float v = std::floor((hi - lo) * normalised + lo + 0.5f);
  // A parameter without a range has one value only.
  normalised = hi > lo ? (v - lo) / (hi - lo) : 0.0f;
  return v;
}

void ControlBase::SetParamFromNormalised(const ParameterHandle& parameter, float& normalised) {
  // The integer branch writes the snapped position back into normalised, so callers that then
  // store normalised show the snapped position. The other branch leaves it unchanged.
  const float real = m_integerValued ? GetNormalisedAsIntegerValued(parameter, normalised)
                                     : parameter.FromNormalised(normalised);
  parameter.SetValue(real);
}

Bounds ControlBase::WorldBox() const {
  Bounds box;
  GetWorldBounds(box);
  return box;
}

void ControlBase::DrawOutline(float r, float g, float b) const {
  glColor3f(r, g, b);
  glBegin(GL_LINE_LOOP);
  glVertex2f(m_box.min.x, m_box.min.y);
  glVertex2f(m_box.max.x, m_box.min.y);
  glVertex2f(m_box.max.x, m_box.max.y);
  glVertex2f(m_box.min.x, m_box.max.y);
  glEnd();
}

// ---- Control ---------------------------------------------------------------

Control::Control(Manager* manager, int parameterId, float x, float y, float width, float height)
    : ControlBase(manager, x, y, width, height),
      m_parameter(manager->Parameters()[parameterId]) {
  // The unit decides integer rounding once, here, for the life of the control.
  m_integerValued = UnitIsIntegerValued(m_parameter.Unit());
  // Registers this control for the parameter's changes; ParameterChange then keeps the shown value
  // in step with edits from the host as well as from this control.
  manager->AddToListener(this, m_parameter);
}

void Control::MouseDown(const Point&, unsigned) {
  m_manager->SetEditingParam(m_parameter.ParameterID());
}

void Control::MouseUp(const Point&, unsigned) {
  m_manager->UnsetEditingParam(m_parameter.ParameterID());
}

void Control::MouseEntered() {
  m_manager->SetMouseOverParam(m_parameter.ParameterID(), this);
}

void Control::MouseExited() {
  ClearMouseOver(m_manager, m_parameter.ParameterID());
}

void Control::ParameterChange(const ParameterHandle&, float) {
  // A relaxed store is enough: the render thread needs only the latest value, not any ordering
  // with other fields.
  SetValueAtomically(NormalisedFromParam(m_parameter));
}

void Control::CreateTrackingRegions() {
  m_manager->CreateTrackingRegion(this, nullptr);
}

// ---- MultiControl ----------------------------------------------------------

MultiControl::MultiControl(Manager* manager, int firstParameterId, int count, float x, float y,
                           float width, float height)
    : ControlBase(manager, x, y, width, height),
      m_count(count),
      m_values(std::make_unique<std::atomic<float>[]>(count)) {
  // The ids are consecutive from firstParameterId; ParameterChange depends on this to find an
  // index by subtraction.
  for (int i = 0; i < count; ++i) {
    m_parameters.push_back(manager->Parameters()[firstParameterId + i]);
    // Each value shows 0 until the first ParameterChange for it arrives.
    m_values[i].store(0.0f, std::memory_order_relaxed);
    manager->AddToListener(this, m_parameters.back());
  }
  // Only the first parameter's unit is checked, and only Indexed counts here. The count > 0 test
  // keeps an empty bank from reading m_parameters[0].
  m_integerValued = count > 0 && m_parameters[0].Unit() == ParamUnit::Indexed;
}

void MultiControl::ParameterChange(const ParameterHandle& parameter, float value) {
  // Example: first id 40 and a notification for id 43 give index 3. Any id outside the bank is
  // ignored.
  const int index = parameter.ParameterID() - m_parameters[0].ParameterID();
  if (index < 0 || index >= m_count) return;
  // Unlike Control, uses the notified real value, converted to 0..1, without re-reading the
  // parameter.
  m_values[index].store(parameter.ToNormalised(value), std::memory_order_relaxed);
}

// ---- Controls with a help text -------------------------------------------

void HelpedControl::MouseEntered() {
  m_manager->SetMouseOverParam(m_helpId, this);
}

void HelpedControl::MouseExited() {
  ClearMouseOver(m_manager, m_helpId);
}

void HelpedControl::CreateTrackingRegions() {
  m_manager->CreateTrackingRegion(this, nullptr);
}

// ---- Buttons ---------------------------------------------------------------

Button::Button(Manager* manager, const std::string& label, Callback callback, void* userData,
               float x, float y, float width, float height, int helpId)
    : HelpedControl(manager, x, y, width, height, helpId),
      m_label(label),
      m_callback(callback),
      m_userData(userData) {}

void Button::Render() const {
  DrawOutline(0.0f, 1.0f, 0.0f);
}

void Button::MouseUp(const Point&, unsigned) {
  // A null callback leaves the button drawing and hovering but doing nothing on release.
  if (m_callback != nullptr) m_callback(this, m_userData);
}


StatefulButton::StatefulButton(Manager* manager, const std::string& label, Callback callback,
                               void* userData, float x, float y, float width, float height,
                               int helpId, Type type)
    : Button(manager, label, callback, userData, x, y, width, height, helpId),
      m_state(type == kMomentary),
      m_type(type) {}

void StatefulButton::MouseDown(const Point&, unsigned) {
  // The state is set before the callback runs, so the callback can read the new state with
  // getState.
  setState(m_type == kToggle ? !getState() : false);
  if (m_callback != nullptr) m_callback(this, m_userData);
}

void StatefulButton::MouseUp(const Point&, unsigned) {
  // A momentary button comes back at the release, wherever the pointer is.
  if (m_type == kMomentary) setState(true);
}

// ---- Knob ------------------------------------------------------------------

Knob::Knob(Manager* manager, int parameterId, float x, float y, float size)
    : Control(manager, parameterId, x, y, size, size) {}

void Knob::MouseDown(const Point& point, unsigned modifiers) {
  // The edit begins before the click changes anything, so that a host
  // recording automation sees the reset or the flip inside it.
  Control::MouseDown(point, modifiers);
  if (modifiers & platform::kModifierCommand) {
    m_parameter.SetValue(m_parameter.Default());
    SetValueAtomically(NormalisedFromParam(m_parameter));
  } else if (m_integerValued && m_parameter.Minimum() == 0.0f && m_parameter.Maximum() == 1.0f) {
    m_parameter.SetValue(1.0f - m_parameter.GetValue());
    SetValueAtomically(NormalisedFromParam(m_parameter));
  }
  // These are recorded after any reset or flip, so a drag continuing this press starts from the
  // new value.
  m_downPoint = point;
  m_downValue = Value();
}

void Knob::MouseDrag(const Point& point, unsigned modifiers) {
  const float sensitivity = (modifiers & platform::kModifierShift) ? kFineSensitivity : kCoarseSensitivity;
  // Example: value 0.5 at the press and point.y 40 above the press point give 0.5 + 40 * 0.005 =
  // 0.7, or 0.52 with shift.
  float v = Clamp01(m_downValue + (point.y - m_downPoint.y) * sensitivity);
  // Option snaps even on a control that is not integer-valued: v is replaced by the position of
  // the nearest whole real value.
  if (modifiers & platform::kModifierOption) GetNormalisedAsIntegerValued(m_parameter, v);
  SetParamFromNormalised(m_parameter, v);
  SetValueAtomically(v);
}

void Knob::Render() const {
  DrawOutline(0.0f, 1.0f, 0.0f);
  const float cx = (m_box.min.x + m_box.max.x) * 0.5f;
  const float cy = (m_box.min.y + m_box.max.y) * 0.5f;
  // Value 0 gives -kHalfSweep, 0.5 gives 0 (straight up), and 1 gives +kHalfSweep; sin drives x
  // and cos drives y, so the angle is measured from the y axis.
  const float a = (2.0f * Value() - 1.0f) * kHalfSweep;
  glColor3f(1.0f, 1.0f, 0.0f);
  glBegin(GL_LINES);
  glVertex2f(cx, cy);
  glVertex2f(cx + (m_box.max.x - cx) * std::sin(a), cy + (m_box.max.y - cy) * std::cos(a));
  glEnd();
}

// ---- Slider ----------------------------------------------------------------

Slider::Slider(Manager* manager, int parameterId, float x, float y, float width, float height,
               Orientation orientation)
    : Control(manager, parameterId, x, y, width, height), m_orientation(orientation) {}

void Slider::MouseDown(const Point& point, unsigned modifiers) {
  Control::MouseDown(point, modifiers);
  if (modifiers & platform::kModifierCommand) {
    m_parameter.SetValue(m_parameter.Default());
    SetValueAtomically(NormalisedFromParam(m_parameter));
  }
  m_downPoint = point;
  m_downValue = Value();
  // Running the drag law at once makes a click jump the value to the pointer. With command held,
  // SliderPosition returns false, so only the reset above happens.
  MouseDrag(point, modifiers);
}

void Slider::MouseDrag(const Point& point, unsigned modifiers) {
  float v = 0.0f;
  // The world box is used because the pointer arrives in view coordinates, while m_box is in the
  // group's.
  if (!SliderPosition(WorldBox(), m_orientation == kHorizontal, point, modifiers, m_downPoint,
                      m_downValue, v)) {
    return;
  }
  if (modifiers & platform::kModifierOption) {
    const float lo = m_parameter.Minimum(), hi = m_parameter.Maximum();
    // Example: range 0..10 and v 0.34 give floor(3.4 + 0.5) = 3, so v becomes 0.3. A range with hi
    // not above lo leaves v as it is.
    if (hi > lo) v = (std::floor(v * (hi - lo) + lo + 0.5f) - lo) / (hi - lo);
  }
  SetParamFromNormalised(m_parameter, v);
  SetValueAtomically(v);
}

void Slider::Render() const {
  DrawOutline(0.0f, 1.0f, 0.0f);
  glColor3f(1.0f, 1.0f, 0.0f);
  const float v = Value();
  if (m_orientation == kHorizontal) {
    DrawPoint(m_box.min.x + (m_box.max.x - m_box.min.x) * v, (m_box.min.y + m_box.max.y) * 0.5f);
  } else {
    DrawPoint((m_box.min.x + m_box.max.x) * 0.5f, m_box.min.y + (m_box.max.y - m_box.min.y) * v);
  }
}

// ---- MultiSlider -----------------------------------------------------------

MultiSlider::RegionReceiver::RegionReceiver(Manager* manager, MultiSlider* bank, int index)
    : UIElement(manager), m_bank(bank), m_index(index) {}

void MultiSlider::RegionReceiver::MouseEntered() {
  m_bank->MouseEntered(m_index);
}

void MultiSlider::RegionReceiver::MouseExited() {
  m_bank->MouseExited(m_index);
}

MultiSlider::MultiSlider(Manager* manager, int firstParameterId, int count, float x, float y,
                         float width, float height)
    : MultiControl(manager, firstParameterId, count, x, y, width, height) {
  // One receiver per slider; each receiver forwards hover over its own region to the bank with its
  // index.
  for (int i = 0; i < count; ++i) m_receivers.push_back(new RegionReceiver(manager, this, i));
}

int MultiSlider::MouseIndex(const Point& point, float& fx, float& fy) const {
  const Bounds box = WorldBox();
  fx = Clamp01((point.x - box.min.x) / (box.max.x - box.min.x));
  fy = Clamp01((point.y - box.min.y) / (box.max.y - box.min.y));
  // Example: with 4 sliders, fx 0.6 gives slider 2. fx 1.0 would give 4, which min holds to 3.
  return std::min(m_count - 1, static_cast<int>(static_cast<float>(m_count) * fx));
}

void MultiSlider::MouseDown(const Point& point, unsigned modifiers) {
  float fx, fy;
  const int i = MouseIndex(point, fx, fy);
  // Only the slider under the pointer is reset; the MouseDrag call below returns at once for
  // command.
  if (modifiers & platform::kModifierCommand) {
    m_parameters[i].SetValue(m_parameters[i].Default());
    m_values[i].store(NormalisedFromParam(m_parameters[i]), std::memory_order_relaxed);
  }
  // Kept for later drags: shift offsets from m_downValue, and option stays on m_downIndex.
  m_downY = point.y;
  m_downValue = Value(i);
  m_downIndex = i;
  MouseDrag(point, modifiers);
}

void MultiSlider::MouseDrag(const Point& point, unsigned modifiers) {
  if (modifiers & platform::kModifierCommand) return;
  float fx, fy;
  int i = MouseIndex(point, fx, fy);
  // Option keeps the pressed slider but still takes its value from the pointer's height or the
  // shift law.
  if (modifiers & platform::kModifierOption) i = m_downIndex;
  // Without shift, the pointer's height fraction over the bank becomes the value directly.
  float v = (modifiers & platform::kModifierShift) ? Clamp01(m_downValue + kFineSensitivity * (point.y - m_downY))
                                    : fy;
  // One edit per parameter touched: moving on to another slider ends the
  // edit of the last one; the click loop ends the edit of the one touched
  // last. The edit begins before the value changes.
  const int id = m_parameters[i].ParameterID();
  if (m_manager->EditingParam() != id) {
    m_manager->UnsetEditingParam(m_manager->EditingParam());
    m_manager->SetEditingParam(id);
  }
  SetParamFromNormalised(m_parameters[i], v);
  // Stored directly so the bank shows v without waiting for the listener's ParameterChange.
  m_values[i].store(v, std::memory_order_relaxed);
}

void MultiSlider::CreateTrackingRegions() {
  const Bounds box = WorldBox();
  const float w = box.max.x - box.min.x;
  for (int i = 0; i < m_count; ++i) {
    Rect rect;
    // Example: a bank 200 wide with 4 sliders gives slider 1 the strip from min.x + 50 to min.x +
    // 100, over the full height.
    m_manager->BoundsToRect(box.min.x + static_cast<float>(i) * w / static_cast<float>(m_count),
                            box.min.x + static_cast<float>(i + 1) * w / static_cast<float>(m_count),
                            box.min.y, box.max.y, rect);
    m_manager->CreateTrackingRegion(m_receivers[i], &rect);
  }
}

void MultiSlider::MouseEntered(int index) {
  m_manager->SetMouseOverParam(m_parameters[index].ParameterID(), this);
}

void MultiSlider::MouseExited(int index) {
  ClearMouseOver(m_manager, m_parameters[index].ParameterID());
}

void MultiSlider::Render() const {
  DrawOutline(0.0f, 1.0f, 0.0f);
  glColor3f(1.0f, 1.0f, 0.0f);
  const float width = m_box.max.x - m_box.min.x, height = m_box.max.y - m_box.min.y;
  for (int i = 0; i < m_count; ++i) {
    // Each point sits at its slider's centre: a width of 200 with 4 sliders gives x offsets of 25,
    // 75, 125 and 175.
    DrawPoint(m_box.min.x + (static_cast<float>(i) + 0.5f) / static_cast<float>(m_count) * width,
              m_box.min.y + Value(i) * height);
  }
}

// ---- CallbackSlider --------------------------------------------------------

CallbackSlider::CallbackSlider(Manager* manager, Callback callback, void* userData, float x,
                               float y, float width, float height, int orientation, int helpId)
    : HelpedControl(manager, x, y, width, height, helpId),
      m_callback(callback),
      m_userData(userData),
      m_orientation(orientation) {}

void CallbackSlider::MouseDown(const Point& point, unsigned modifiers) {
  m_downPoint = point;
  // Press state for the shift law, taken before MouseDrag moves the position.
  m_downPosition = Position();
  MouseDrag(point, modifiers);
}

void CallbackSlider::MouseDrag(const Point& point, unsigned modifiers) {
  float v = 0.0f;
  if (!SliderPosition(WorldBox(), m_orientation == Slider::kHorizontal, point, modifiers,
                      m_downPoint, m_downPosition, v)) {
    return;
  }
  // The callback gets the same v that is now shown; a command-drag reaches neither line.
  SetPosition(v);
  if (m_callback != nullptr) m_callback(this, v, m_userData);
}

void CallbackSlider::SetPosition(float position) {
  // A relaxed store that Render reads on the render thread.
  m_position.store(position, std::memory_order_relaxed);
  // The thumb moves along its track: the next frame is drawn whole.
  if (m_manager != nullptr) m_manager->NoteSceneChange();
}


void CallbackSlider::Render() const {
  DrawOutline(0.0f, 1.0f, 0.0f);
  glColor3f(1.0f, 1.0f, 0.0f);
  const float v = Position();
  if (m_orientation == Slider::kHorizontal) {
    DrawPoint(m_box.min.x + (m_box.max.x - m_box.min.x) * v, (m_box.min.y + m_box.max.y) * 0.5f);
  } else {
    DrawPoint((m_box.min.x + m_box.max.x) * 0.5f, m_box.min.y + (m_box.max.y - m_box.min.y) * v);
  }
}

}  // namespace OD
