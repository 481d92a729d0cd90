// The interactive elements: knobs, sliders, a bank of sliders, buttons,
// drop-down lists, numeric text fields and a read-only display of engine
// values. Parameter-bound controls show their parameter normalised to 0..1,
// change it through their descriptor (which tells the host: begin edit,
// automate, end edit) and follow every change that reaches the editor's
// parameter listener, whoever made it.
//
// These draw themselves with plain primitives (outlines, points, text); the
// textured controls derive from them, keep the mouse behaviour and replace
// the drawing.
//
// Threads: constructors, the mouse, key, hover, focus and parameter
// operations run on the user-interface thread; Render, RenderPass2 and
// DrawLabel on the render thread. Everything the render thread reads while
// the other thread writes it (values, states, the open list, the cursor and
// the edit buffer) is atomic or copied under a short spin lock. Nothing here
// blocks or waits for the user.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "gui/Geometry.h"
#include "gui/UIElement.h"
#include "platform/Sync.h"
#include "gui/EditorOwner.h"

struct DataToGui;

namespace OD {

// A box in a group's coordinates, a hit test on it, and the conversions
// between a parameter's real value and the control's 0..1.
class ControlBase : public UIElement {
 public:
  // The box runs from (x, y) to (x + width, y + height) in the coordinates of
  // the group the control is added to.
  ControlBase(Manager* manager, float x, float y, float width, float height);

  void ExtendBounds(Bounds& box) const override;
  // The control itself when point (group coordinates) lies in its box, edges
  // included; its own visibility is not consulted.
  UIElement* HitTest(const Point& point) override;

  // The parameter's current value on the 0..1 scale.
  static float NormalisedFromParam(const ParameterHandle& parameter);
  // The whole real value nearest to normalised; normalised becomes its
  // position on the 0..1 scale.
  static float GetNormalisedAsIntegerValued(const ParameterHandle& parameter, float& normalised);
  // Sets the parameter (and tells the host) from a 0..1 value; an
  // integer-valued control sets whole values only, and normalised follows.
  void SetParamFromNormalised(const ParameterHandle& parameter, float& normalised);

  bool IsIntegerValued() const { return m_integerValued; }
  const Bounds& LocalBox() const { return m_box; }

 protected:
  Bounds WorldBox() const;
  // The local box as a line loop in the current colour (render thread).
  void DrawOutline(float r, float g, float b) const;

  Bounds m_box;
  bool m_integerValued = false;
};

// A control bound to no parameter, with a help text the banner shows while
// the pointer is over it.
class HelpedControl : public ControlBase {
 public:
  HelpedControl(Manager* manager, float x, float y, float width, float height, int helpId)
      : ControlBase(manager, x, y, width, height), m_helpId(helpId) {}

  void MouseEntered() override;
  void MouseExited() override;
  void CreateTrackingRegions() override;
  int HelpId() const { return m_helpId; }

 protected:
  int m_helpId;
};

// A control bound to one parameter.
class Control : public ControlBase {
 public:
  Control(Manager* manager, int parameterId, float x, float y, float width, float height);

  // Begin and end the host's edit of the parameter.
  void MouseDown(const Point& point, unsigned modifiers) override;
  void MouseUp(const Point& point, unsigned modifiers) override;
  // Show the parameter in the banner while the pointer is over the control.
  void MouseEntered() override;
  void MouseExited() override;
  // Re-reads the parameter's value from the plug-in; the notified value is
  // not used.
  void ParameterChange(const ParameterHandle& parameter, float value) override;
  void CreateTrackingRegions() override;

  float Value() const { return m_value.load(std::memory_order_relaxed); }
  const ParameterHandle& Parameter() const { return m_parameter; }

 protected:
  void SetValueAtomically(float value) { m_value.store(value, std::memory_order_relaxed); }

  ParameterHandle m_parameter;
  std::atomic<float> m_value{0.0f};
};

// Controls bound to count consecutive parameters.
class MultiControl : public ControlBase {
 public:
  MultiControl(Manager* manager, int firstParameterId, int count, float x, float y, float width,
               float height);

  // Takes the notified value (real units) for the parameter it names.
  void ParameterChange(const ParameterHandle& parameter, float value) override;

  int Count() const { return m_count; }
  float Value(int index) const { return m_values[index].load(std::memory_order_relaxed); }
  const ParameterHandle& Parameter(int index) const { return m_parameters[index]; }

 protected:
  int m_count;
  std::vector<ParameterHandle> m_parameters;
  std::unique_ptr<std::atomic<float>[]> m_values;
};

// A push button that calls its callback at the release, wherever the pointer
// is then.
class Button : public HelpedControl {
 public:
  using Callback = void (*)(Button* button, void* userData);

  Button(Manager* manager, const std::string& label, Callback callback, void* userData, float x,
         float y, float width, float height, int helpId);

  void Render() const override;
  void MouseUp(const Point& point, unsigned modifiers) override;

  const std::string& Label() const { return m_label; }

 protected:
  std::string m_label;
  Callback m_callback;
  void* m_userData;
};

// A button with a state. A toggle flips at each press; a momentary button
// is false while held and true otherwise. The callback runs at the press.
class StatefulButton : public Button {
 public:
  enum Type { kMomentary = 0, kToggle = 1 };

  StatefulButton(Manager* manager, const std::string& label, Callback callback, void* userData,
                 float x, float y, float width, float height, int helpId, Type type);

  void MouseDown(const Point& point, unsigned modifiers) override;
  void MouseUp(const Point& point, unsigned modifiers) override;

  bool getState() const { return m_state.load(std::memory_order_relaxed); }
  void setState(bool state) { m_state.store(state, std::memory_order_relaxed); }
  Type GetType() const { return m_type; }

 protected:
  std::atomic<bool> m_state;
  Type m_type;
};

// A round control moved by vertical drags: 0.005 per pixel, 0.0005 with
// shift, snapped to whole values with option. Command-click resets to the
// default; a click on an on/off parameter flips it.
class Knob : public Control {
 public:
  static constexpr float kCoarseSensitivity = 0.005f;  // per pixel
  static constexpr float kFineSensitivity = 0.0005f;   // per pixel, with shift
  // The pointer spans +-135 degrees around straight up.
  static constexpr float kHalfSweep = 2.3561926f;

  Knob(Manager* manager, int parameterId, float x, float y, float size);

  void Render() const override;
  void MouseDown(const Point& point, unsigned modifiers) override;
  void MouseDrag(const Point& point, unsigned modifiers) override;

 protected:
  Point m_downPoint;
  float m_downValue = 0.0f;
};

// A slider whose value jumps to the pointer; with shift it moves by 0.0005
// per pixel from where it was, with option it snaps to whole values of the
// parameter's range; command-click resets to the default and nothing more.
class Slider : public Control {
 public:
  enum Orientation { kVertical = 0, kHorizontal = 1 };
  static constexpr float kFineSensitivity = 0.0005f;  // per pixel, with shift

  Slider(Manager* manager, int parameterId, float x, float y, float width, float height,
         Orientation orientation);

  void Render() const override;
  void MouseDown(const Point& point, unsigned modifiers) override;
  void MouseDrag(const Point& point, unsigned modifiers) override;

  Orientation GetOrientation() const { return m_orientation; }

 protected:
  Orientation m_orientation;
  Point m_downPoint;
  float m_downValue = 0.0f;
};

// count vertical sliders side by side over one box, bound to count
// consecutive parameters. A drag paints across the sliders (with option it
// stays on the one pressed); each step marks its parameter as the one
// being edited.
class MultiSlider : public MultiControl {
 public:
  static constexpr float kFineSensitivity = 0.0005f;  // per pixel, with shift

  // Receives hover for one slider of the bank.
  class RegionReceiver : public UIElement {
   public:
    RegionReceiver(Manager* manager, MultiSlider* bank, int index);
    void MouseEntered() override;
    void MouseExited() override;

   private:
    MultiSlider* m_bank;
    int m_index;
  };

  MultiSlider(Manager* manager, int firstParameterId, int count, float x, float y, float width,
              float height);

  void Render() const override;
  void MouseDown(const Point& point, unsigned modifiers) override;
  void MouseDrag(const Point& point, unsigned modifiers) override;
  void CreateTrackingRegions() override;
  virtual void MouseEntered(int index);
  virtual void MouseExited(int index);

  // The slider under point (view coordinates); fx and fy are point's
  // fractions across the bank, each held to 0..1.
  int MouseIndex(const Point& point, float& fx, float& fy) const;

 protected:
  std::vector<RegionReceiver*> m_receivers;
  float m_downY = 0.0f;
  float m_downValue = 0.0f;
  int m_downIndex = 0;
};

// A slider that moves its own position and calls a function with it.
class CallbackSlider : public HelpedControl {
 public:
  using Callback = void (*)(CallbackSlider* slider, float position, void* userData);
  static constexpr float kFineSensitivity = 0.0005f;  // per pixel, with shift

  CallbackSlider(Manager* manager, Callback callback, void* userData, float x, float y,
                 float width, float height, int orientation, int helpId);

  void Render() const override;
  void MouseDown(const Point& point, unsigned modifiers) override;
  void MouseDrag(const Point& point, unsigned modifiers) override;
  // Shows position (0..1) without calling the callback.
  virtual void SetPosition(float position);

  float Position() const { return m_position.load(std::memory_order_relaxed); }

 protected:
  Callback m_callback;
  void* m_userData;
  int m_orientation;
  Point m_downPoint;
  float m_downPosition = 0.0f;
  std::atomic<float> m_position{0.0f};
};

// A list of the parameter's value strings that opens at the press with the
// current item under the pointer; the item under the pointer at the release
// becomes the value, a release outside the list changes nothing.
class DropDown : public Control {
 public:
  // The 128-byte conversion buffer each value string goes through.
  static constexpr int kItemBytes = 128;

  DropDown(Manager* manager, int parameterId, float x, float y, float width, float height);

  void Render() const override;
  void RenderPass2() const override;
  void MouseDown(const Point& point, unsigned modifiers) override;
  void MouseDrag(const Point& point, unsigned modifiers) override;
  void MouseUp(const Point& point, unsigned modifiers) override;

  const std::vector<std::string>& Items() const { return m_items; }
  // The highlighted item while open, -1 when closed.
  int OpenIndex() const { return m_openIndex.load(std::memory_order_relaxed); }
  // The open list in view coordinates, and its origin in the group's.
  float ListLeft() const { return m_listLeft.load(std::memory_order_relaxed); }
  float ListBottom() const { return m_listBottom.load(std::memory_order_relaxed); }
  float ListWidth() const { return m_listWidth.load(std::memory_order_relaxed); }
  float ListHeight() const { return m_listHeight.load(std::memory_order_relaxed); }
  float ListGroupLeft() const { return m_listGroupLeft.load(std::memory_order_relaxed); }
  float ListGroupBottom() const { return m_listGroupBottom.load(std::memory_order_relaxed); }
  float RowHeight() const { return m_rowHeight.load(std::memory_order_relaxed); }

 protected:
  // The parameter's value as an item index (0 for an empty list).
  int CurrentItem() const;
  // The list's quad and its texts in the given colours (render thread).
  void DrawList(const Vec4& face, const Vec3& open, const Vec3& other) const;

  std::vector<std::string> m_items;
  std::atomic<int> m_openIndex{-1};
  std::atomic<float> m_listLeft{0.0f}, m_listBottom{0.0f}, m_listWidth{0.0f},
      m_listHeight{0.0f};
  std::atomic<float> m_listGroupLeft{0.0f}, m_listGroupBottom{0.0f};
  std::atomic<float> m_rowHeight{0.0f};
};

// The drop-down of skins with artwork: grey face, dark text, nothing drawn
// while hidden.
class VTDropDown : public DropDown {
 public:
  using DropDown::DropDown;
  void Render() const override;
  void RenderPass2() const override;
  void DrawLabel(const Font* font) override;
};

// A field that shows the parameter's value as text and takes a typed number:
// digits, one '.', a leading '-', backspace, and enter or return to set it.
class TextField : public Control {
 public:
  static constexpr int kBufferBytes = 16;   // 15 characters and the terminator
  static constexpr int kMaxCursor = 13;     // the last position a digit may follow
  static constexpr float kNotShown = 1e30f;

  TextField(Manager* manager, int parameterId, float x, float y, float width, float height,
            const std::string& format);

  void Render() const override;
  void MouseDown(const Point& point, unsigned modifiers) override;
  bool Keypress(unsigned char key) override;
  void LostFocus() override;
  // Draws the box and the text (render thread).
  virtual void DoRender() const;

  // -1 when not editing; else the position of the last character typed.
  int Cursor() const { return m_cursor.load(std::memory_order_relaxed); }
  std::string Buffer() const;
  bool HasFocus() const { return m_hasFocus.load(std::memory_order_relaxed); }
  // The text the last frame drew (render thread, or after it has stopped).
  std::string ShownText() const { return m_shown; }

 protected:
  std::string m_format;
  mutable platform::SpinLock m_bufferLock;  // guards m_buffer
  char m_buffer[kBufferBytes] = {};
  std::atomic<int> m_cursor{-1};
  std::atomic<bool> m_hasFocus{false};
  // Render-thread state; LostFocus resets the first two so that the next
  // frame rebuilds the text.
  mutable std::atomic<float> m_lastShownValue{kNotShown};
  mutable std::atomic<int> m_lastCursor{-1};
  mutable char m_shown[kBufferBytes] = {};
  mutable char m_formatted[kBufferBytes] = {};
  mutable float m_textWidth = 0.0f;
};

// A text field on a face of its own with a label below it.
class LabelledTextField : public TextField {
 public:
  static constexpr float kLabelRoom = 10.0f;  // below the box
  // The face and the text of every labelled field, set by the skin
  // (setTextFieldColours) and read by the render thread every frame; a light
  // face with dark text until then. Shared by every editor. A field with the
  // focus tints its face green, red while a value is typed.
  static SharedColour ms_faceColour;
  static SharedColour ms_textColour;

  LabelledTextField(Manager* manager, const std::string& label, int parameterId, float x, float y,
                    float width, float height, const std::string& format);

  void ExtendBounds(Bounds& box) const override;
  void DrawLabel(const Font* font) override;
  void DoRender() const override;

  const std::string& Label() const { return m_label; }

 protected:
  std::string m_label;
};

// Four texts the engine reports: tempo, delay time, the delay in bars, beats
// and ticks at the host's tempo, and the envelope level.
class Display : public UIElement {
 public:
  enum Slot { kTempo = 0, kDelayTime, kDelayBeats, kEnvLevel, kSlotCount };
  static constexpr int kTextBytes = 16;
  static constexpr int kTicksPerBeat = 480;

  explicit Display(Manager* manager, const DataToGui* data);

  void Render() const override;
  void DrawLabel(const Font* font) override;
  // The texts are the engine's.
  bool IsLive() const override { return true; }
  // The four texts as they would read now: a value that moves by less than
  // its last digit shows nothing new.
  uint64_t LiveKey() const override;
  // The four slots.
  void DrawnArea(std::vector<Bounds>& area) const override;

  // Where the slot's text goes; also while the view is drawn (a skin's Lua
  // button), which the next frame and the label layer show.
  void SetSlot(Slot slot, float x, float y, float width, float height);
  void SetColour(const Vec4& colour) { m_colour.Store(colour); }
  // The slot's text as the last frame drew it (render thread).
  std::string Text(Slot slot) const { return m_slots[slot].text; }

  // The delay as bar * 16384 + beat * 512 + ticks, all counted from 0; 0
  // without a time signature.
  static uint32_t PackedBarPosition(const DataToGui& data);
  // "%4d:%2d:%03d" of the packed position's bar, beat and ticks.
  static void FormatBarPosition(uint32_t packed, char* text, int size);
  // The text of the tempo, the delay time or the envelope level.
  static void FormatValue(Slot slot, float value, char* text, int size);

 private:
  struct SlotBox {
    float x, y, width, height;
  };
  struct SlotState {
    // Set by the user-interface thread, read by the render thread.
    std::atomic<float> x{0.0f}, y{0.0f}, width{0.0f}, height{0.0f};
    float textWidth = 0.0f;
    char text[kTextBytes] = {};
    SlotBox Box() const {
      return {x.load(std::memory_order_relaxed), y.load(std::memory_order_relaxed),
              width.load(std::memory_order_relaxed), height.load(std::memory_order_relaxed)};
    }
  };
  void SetText(SlotState& slot, const char* text, const Font& font) const;

  const DataToGui* m_data;
  SharedColour m_colour;
  mutable SlotState m_slots[kSlotCount];
  // What the texts were built from (render thread); NaN forces the first build.
  mutable float m_lastTempo, m_lastDelayTime, m_lastEnvLevel;
  mutable uint32_t m_lastPacked = 0xffffffffu;
};

}  // namespace OD
