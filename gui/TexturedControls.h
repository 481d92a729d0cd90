// The controls of skins with artwork: knobs with rotating caps, buttons with
// an off and an on picture, indicators, sliders with a moving thumb. Each is
// one of the plain controls (it keeps that class's mouse behaviour) that no
// longer draws itself: it owns one slot in a batched renderer and writes its
// position there once (FinalPosition), its angle, state or thumb position
// whenever its value changes, and its visibility when it is shown or hidden.
//
// Threads: as for every control, constructors and the mouse, parameter and
// visibility operations run on the user-interface thread; FinalPosition,
// Render and DrawLabel on the render thread. The renderers' entries are
// atomic; where both threads place one thumb (FinalPosition from the track,
// ParameterChange or SetPosition from the value), a spin lock around the few
// stores makes the later placement win with the latest value.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "gui/Controls.h"
#include "gui/Renderers.h"
#include "platform/Sync.h"

namespace OD {

// The track of a textured slider, into the label layer: a blended dark quad
// over box, two pixels narrower across the direction of travel on each side.
void CommonDrawLabel(const Bounds& box, int orientation);

// A knob whose cap turns 270 degrees clockwise over the range, upright at
// mid-range. Integer-valued also for semitone parameters, so a drag steps
// by whole semitones. A label, if any, adds 5 pixels on top of the knob's
// square and sits below it in the label layer; the cap then moves up by 5.
class QwilKnob : public Knob {
 public:
  // The cap's angle for a 0..1 value, in double precision: pi / 2 +
  // (2 value - 1) 3 pi / 4, from -pi / 4 at 0 to 5 pi / 4 at 1.
  static constexpr double kHalfSweep = 2.356194490192345;
  static constexpr double kUpright = 1.5707963267948966;
  static constexpr float kLabelRoom = 5.0f;
  static float AngleFor(float value) {
    return static_cast<float>(kUpright + (2.0 * value - 1.0) * kHalfSweep);
  }

  QwilKnob(Manager* manager, TexturedKnobRenderer* renderer, int parameterId,
           const std::string& label, float x, float y, float size);

  void Render() const override {}
  // Drawn by its renderer; a new value only turns the cap.
  void DrawnArea(std::vector<Bounds>&) const override {}
  bool MarkForRedraw() override;
  void ExtendBounds(Bounds& box) const override;
  void ParameterChange(const ParameterHandle& parameter, float value) override;
  void FinalPosition() override;
  void DrawLabel(const Font* font) override;
  void SetVisible(bool visible) override;

  int Slot() const { return m_slot; }
  const std::string& Label() const { return m_label; }

 protected:
  TexturedKnobRenderer* m_renderer;
  int m_slot;
  std::string m_label;
};

// A button bound to a parameter: a press flips it between its minimum and
// maximum; the picture shows whether it is at its maximum.
class TexturedButton : public Control {
 public:
  TexturedButton(Manager* manager, TexturedButtonRenderer* renderer, float x, float y, float width,
                 float height, float u, float v, int parameterId);

  void MouseDown(const Point& point, unsigned modifiers) override;
  void ParameterChange(const ParameterHandle& parameter, float value) override;
  void FinalPosition() override;
  void SetVisible(bool visible) override;
  // Drawn by its renderer; a new value only changes the picture in its box.
  void DrawnArea(std::vector<Bounds>&) const override {}
  bool MarkForRedraw() override;

  int Slot() const { return m_slot; }

 protected:
  // Flips the value between 0 and 1 and sets the parameter from it.
  void Flip();

  TexturedButtonRenderer* m_renderer;
  int m_slot;
};

// A parameter button that holds the other extreme only while pressed: the
// release flips it back, wherever the pointer is then.
class TexturedHoldButton : public TexturedButton {
 public:
  using TexturedButton::TexturedButton;
  void MouseUp(const Point& point, unsigned modifiers) override;
};

// A picture that shows a flag of the engine's; no mouse behaviour.
class TexturedIndicator : public ControlBase {
 public:
  // flag is read every frame on the render thread; not owned.
  TexturedIndicator(Manager* manager, TexturedButtonRenderer* renderer, float x, float y,
                    float width, float height, float u, float v,
                    const std::atomic<uint8_t>* flag);

  // Copies the flag into the picture's state (every frame: the flag is the
  // engine's, so the indicator is live).
  void Render() const override;
  bool IsLive() const override { return true; }
  // The flag, and whether the lamp is shown at all.
  uint64_t LiveKey() const override;
  // Drawn by its renderer, which indicators make live.
  void DrawnArea(std::vector<Bounds>&) const override {}

  void FinalPosition() override;
  void SetVisible(bool visible) override;

  int Slot() const { return m_slot; }

 protected:
  TexturedButtonRenderer* m_renderer;
  int m_slot;
  const std::atomic<uint8_t>* m_flag;
};

// A stateful button with pictures: a momentary one shows the lower picture
// at rest and its cell's own while held.
class TexturedStatefulButton : public StatefulButton {
 public:
  TexturedStatefulButton(Manager* manager, TexturedButtonRenderer* renderer, Callback callback,
                         void* userData, float x, float y, float width, float height, float u,
                         float v, int helpId, Type type);

  // Copies the button's state into the picture's (every frame).
  void Render() const override;
  // Drawn by its renderer.
  void DrawnArea(std::vector<Bounds>&) const override {}

  void FinalPosition() override;
  void SetVisible(bool visible) override;

  int Slot() const { return m_slot; }

 protected:
  TexturedButtonRenderer* m_renderer;
  int m_slot;
};

// Where a thumb goes along its track: the track's origin and travel come
// from FinalPosition (render thread), the position from the value (either
// thread); whichever places the thumb last uses both as they are then.
class ThumbTrack {
 public:
  ThumbTrack(TexturedSliderRenderer* renderer, int slot, int orientation, float halfThumb)
      : m_renderer(renderer), m_slot(slot), m_orientation(orientation), m_halfThumb(halfThumb) {}

  // Takes the track from the world box, then places the thumb at position().
  template <typename Position>
  void SetTrack(const Bounds& world, Position position) {
    std::lock_guard<platform::SpinLock> lock(m_lock);
    m_originX.store(world.min.x, std::memory_order_relaxed);
    m_originY.store(world.min.y, std::memory_order_relaxed);
    m_travel.store(m_orientation == Slider::kHorizontal ? world.max.x - world.min.x
                                                        : world.max.y - world.min.y,
                   std::memory_order_relaxed);
    Place(position());
  }
  // Places the thumb at position(), read under the lock.
  template <typename Position>
  void Follow(Position position) {
    std::lock_guard<platform::SpinLock> lock(m_lock);
    Place(position());
  }

  float OriginX() const { return m_originX.load(std::memory_order_relaxed); }
  float OriginY() const { return m_originY.load(std::memory_order_relaxed); }
  float Travel() const { return m_travel.load(std::memory_order_relaxed); }
  float HalfThumb() const { return m_halfThumb; }

 private:
  void Place(float p);

  TexturedSliderRenderer* m_renderer;
  int m_slot;
  int m_orientation;
  float m_halfThumb;
  // Held while placing, so that a placement reads the track and the value
  // as they are when it writes.
  platform::SpinLock m_lock;
  std::atomic<float> m_originX{0.0f}, m_originY{0.0f}, m_travel{0.0f};
};

// A parameter slider with a textured thumb centred on the value's point of
// the track; at 0 and 1 half the thumb hangs past the track's end.
class TexturedSlider : public Slider {
 public:
  TexturedSlider(Manager* manager, TexturedSliderRenderer* renderer, float u, float v,
                 float thumbWidth, float thumbHeight, int parameterId, float x, float y,
                 float width, float height, Orientation orientation);

  void Render() const override {}
  // Drawn by its renderer.
  void DrawnArea(std::vector<Bounds>&) const override {}
  void ParameterChange(const ParameterHandle& parameter, float value) override;
  void FinalPosition() override;
  void DrawLabel(const Font* font) override;
  void SetVisible(bool visible) override;

  int Slot() const { return m_slot; }
  const ThumbTrack& Track() const { return m_track; }

 protected:
  TexturedSliderRenderer* m_renderer;
  int m_slot;
  ThumbTrack m_track;
};

// A callback slider with a textured thumb. While dragged it can mark a
// parameter as the one being edited, so the banner shows that parameter.
class TexturedCallbackSlider : public CallbackSlider {
 public:
  TexturedCallbackSlider(Manager* manager, TexturedSliderRenderer* renderer, float u, float v,
                         float thumbWidth, float thumbHeight, Callback callback, void* userData,
                         int editingParameterId, float x, float y, float width, float height,
                         int orientation, int helpId);

  void Render() const override {}
  // Drawn by its renderer.
  void DrawnArea(std::vector<Bounds>&) const override {}
  void MouseDown(const Point& point, unsigned modifiers) override;
  void MouseUp(const Point& point, unsigned modifiers) override;
  void FinalPosition() override;
  void DrawLabel(const Font* font) override;
  void SetVisible(bool visible) override;
  // Stores the position and moves the thumb there; calls nothing.
  void SetPosition(float position) override;

  int Slot() const { return m_slot; }
  int EditingParameterId() const { return m_editingParameterId; }
  const ThumbTrack& Track() const { return m_track; }

 protected:
  TexturedSliderRenderer* m_renderer;
  int m_slot;
  ThumbTrack m_track;
  int m_editingParameterId;  // -1: none
};

}  // namespace OD
