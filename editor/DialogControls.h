// The controls of the editor's dialogs, drawn in the editor's dark panel
// look: light grey text on charcoal, amber for what is switched on. Each is
// made from its description in the window layout and found by its
// four-character code; a click that changes a control (or presses a button)
// calls the dialog's command handler with the control, which reads its value
// and acts.
//
// Values follow the toolkit's convention: a check box is 0 or 1, a choice of
// n (radio or pop-up) is 1..n.
//
// Threads: made, clicked, typed into and changed on the user-interface
// thread; drawn by the manager's render thread. What the render thread reads
// while the other writes it is atomic, or copied under a spin lock (the
// field's text). Texts, items and labels are set before drawing starts.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "editor/WindowLayout.h"
#include "gui/Controls.h"
#include "platform/Sync.h"

namespace platform {
class View;
}

namespace OD {

class DialogControl;
// Called on the user-interface thread after a control changed or was pressed.
using CommandHandler = std::function<void(DialogControl& control)>;

class DialogControl : public ControlBase {
 public:
  // windowHeight turns the layout's top-down rectangle into view coordinates.
  DialogControl(Manager* manager, const ControlLayout& layout, int windowHeight,
                CommandHandler* handler);

  const std::string& Code() const { return m_code; }
  const std::string& Kind() const { return m_kind; }
  const std::string& Label() const { return m_label; }

  int Value() const { return m_value.load(std::memory_order_relaxed); }
  // Held to 0..Maximum() (1..Maximum() for choices).
  virtual void SetValue(int value);
  int Maximum() const { return m_maximum; }
  void SetMaximum(int maximum) { m_maximum = maximum; }
  bool IsEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
  // A disabled control is drawn dimmed and takes no clicks.
  void SetEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_relaxed); }

  // The control's centre in view coordinates (y up), for whoever clicks it.
  Point Centre() const;

  UIElement* HitTest(const Point& point) override;

 protected:
  bool Inside(const Point& point) const;
  void Command();

  std::string m_code;
  std::string m_kind;
  std::string m_label;
  std::atomic<int> m_value{0};
  int m_minimum = 0;
  int m_maximum = 1;
  std::atomic<bool> m_enabled{true};
  std::atomic<bool> m_pressed{false};
  CommandHandler* m_handler;
};

// Fixed text, or text the dialog fills in before it shows ("label", "text").
class DialogText : public DialogControl {
 public:
  using DialogControl::DialogControl;
  void SetText(const std::string& text) { m_label = text; }
  void Render() const override;
  UIElement* HitTest(const Point&) override { return nullptr; }
};

// A box with a label that flips at a click released inside it.
class CheckBox : public DialogControl {
 public:
  using DialogControl::DialogControl;
  void Render() const override;
  void MouseDown(const Point& point, unsigned modifiers) override;
  void MouseUp(const Point& point, unsigned modifiers) override;
};

// One of several choices, one row each, picked by a click released on it.
class RadioGroup : public DialogControl {
 public:
  RadioGroup(Manager* manager, const ControlLayout& layout, int windowHeight,
             CommandHandler* handler);
  void Render() const override;
  void MouseDown(const Point& point, unsigned modifiers) override;
  void MouseUp(const Point& point, unsigned modifiers) override;
  // The centre of choice (1..n), view coordinates.
  Point ChoiceCentre(int choice) const;
  const std::vector<std::string>& Choices() const { return m_choices; }

 private:
  // The choice (1..n) at point, or 0.
  int ChoiceAt(const Point& point) const;
  std::vector<std::string> m_choices;
};

// A button that commands at a release inside it.
class PushButton : public DialogControl {
 public:
  using DialogControl::DialogControl;
  void Render() const override;
  void MouseDown(const Point& point, unsigned modifiers) override;
  void MouseUp(const Point& point, unsigned modifiers) override;
};

// A pop-up menu: the press opens the list of items below it, the item under
// the pointer at the release becomes the value and commands; a release
// outside the list changes nothing.
class PopupMenu : public DialogControl {
 public:
  PopupMenu(Manager* manager, const ControlLayout& layout, int windowHeight,
            CommandHandler* handler);
  void RemoveAllItems() { m_items.clear(); }
  void AddItem(const std::string& text) { m_items.push_back(text); }
  const std::vector<std::string>& Items() const { return m_items; }
  // The item (1..n) as text; empty when there is none.
  std::string ItemText(int item) const;
  bool IsOpen() const { return m_highlight.load(std::memory_order_relaxed) >= 0; }
  // The centre of item (1..n) of the open list, view coordinates.
  Point ItemCentre(int item) const;

  void Render() const override;
  void RenderPass2() const override;
  void MouseDown(const Point& point, unsigned modifiers) override;
  void MouseDrag(const Point& point, unsigned modifiers) override;
  void MouseUp(const Point& point, unsigned modifiers) override;

 private:
  float RowHeight() const { return m_box.max.y - m_box.min.y; }
  // The item (1..n) of the open list at point, or 0.
  int ItemAt(const Point& point) const;
  std::vector<std::string> m_items;
  std::atomic<int> m_highlight{-1};    // 0-based while open, -1 closed
  std::atomic<float> m_listTop{0.0f};  // view coordinates
};

// A one-line field of typed text. A click gives it the keyboard; each key
// goes through the key filter first, which may refuse it (and beep).
class TextEntry : public DialogControl {
 public:
  using KeyFilter = bool (*)(platform::View* view, int key, char character, unsigned modifiers);
  static constexpr int kMaxLength = 15;
  // The toolkit's codes of the keys the field handles besides characters.
  static constexpr unsigned char kBackspace = 8, kLeft = 28, kRight = 29;

  TextEntry(Manager* manager, const ControlLayout& layout, int windowHeight,
            CommandHandler* handler);

  void SetText(const std::string& text);
  std::string Text() const;
  void SetKeyFilter(KeyFilter filter) { m_filter = filter; }
  bool HasFocus() const { return m_focus.load(std::memory_order_relaxed); }
  int Cursor() const { return m_cursor.load(std::memory_order_relaxed); }

  void Render() const override;
  void MouseDown(const Point& point, unsigned modifiers) override;
  bool Keypress(unsigned char key) override;
  void LostFocus() override;

 private:
  KeyFilter m_filter = nullptr;
  mutable platform::SpinLock m_textLock;  // guards m_text
  std::string m_text;
  std::atomic<int> m_cursor{0};
  std::atomic<bool> m_focus{false};
};

// A line the dialog shows when it has something to tell; it lights up in
// amber each time and fades to the text colour.
class NoteLine : public DialogControl {
 public:
  using DialogControl::DialogControl;
  void Show(const std::string& text);
  int TimesShown() const { return m_shown.load(std::memory_order_relaxed); }
  bool IsShown() const { return m_shown.load(std::memory_order_relaxed) > 0; }
  // The text shown (user-interface thread).
  const std::string& Text() const { return m_text; }
  void Render() const override;
  UIElement* HitTest(const Point&) override { return nullptr; }
  // While it glows (render thread).
  bool Animating() const override {
    return m_glow > 0.0f || m_shown.load(std::memory_order_relaxed) != m_drawnFor;
  }

 private:
  mutable platform::SpinLock m_textLock;  // guards m_text against the render thread
  std::string m_text;
  std::atomic<int> m_shown{0};
  mutable int m_drawnFor = 0;   // render thread: the showing the glow belongs to
  mutable float m_glow = 0.0f;  // render thread: 1 just shown, fading to 0
};

// Makes the control a layout entry describes; null for an unknown kind.
DialogControl* MakeDialogControl(Manager* manager, const ControlLayout& layout, int windowHeight,
                                 CommandHandler* handler);

}  // namespace OD
