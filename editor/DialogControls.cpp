/*
 * Draws and drives the editor's dialog controls with immediate-mode OpenGL: captions and filled-in
 * texts, check boxes, radio groups, push buttons, popup menus, text fields and a note line.
 * MakeDialogControl picks the class from the layout's kind string. The shared DialogControl base
 * turns the layout's top-down position into bottom-up window coordinates, clamps values into the
 * control's range and passes each change to the common command handler. Mouse and key handlers
 * write the pressed state, value, highlight, list position, text and cursor, which Render reads
 * back; these are held in atomics or behind a spin lock. A popup draws its open list in
 * RenderPass2, apart from the closed box that Render draws.
 */
#include "editor/DialogControls.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "gui/Font.h"
#include "gui/Manager.h"

namespace OD {

namespace {

// The editor's panel colours.
constexpr Vec3 kText{0.86f, 0.86f, 0.86f};
constexpr Vec3 kDimText{0.47f, 0.47f, 0.48f};
constexpr Vec3 kFace{0.23f, 0.23f, 0.25f};
constexpr Vec3 kPressedFace{0.31f, 0.31f, 0.33f};
constexpr Vec3 kEdge{0.42f, 0.42f, 0.45f};
constexpr Vec3 kAmber{0.949f, 0.643f, 0.227f};  // #f2a43a
constexpr Vec3 kListFace{0.19f, 0.19f, 0.2f};

void Colour(const Vec3& c) {
  glColor3f(c.x, c.y, c.z);
}

// A circle of sixteen sides around (cx, cy): outlined or filled, as mode says.
void Circle(GLenum mode, float cx, float cy, float radius) {
  glBegin(mode);
  for (int k = 0; k < 16; ++k) {
    // 0.3926991 is a sixteenth of a full turn, so the sixteen vertices step 22.5 degrees apart and
    // close the circle.
    const float a = static_cast<float>(k) * 0.3926991f;
    glVertex2f(cx + radius * std::cos(a), cy + radius * std::sin(a));
  }
  glEnd();
}

void Fill(float x0, float y0, float x1, float y1, const Vec3& c) {
  // Texturing and blending are switched off so that the rectangle covers its area in the flat
  // colour alone.
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  Colour(c);
  glRectf(x0, y0, x1, y1);
}

void Frame(float x0, float y0, float x1, float y1, const Vec3& c) {
  glDisable(GL_TEXTURE_2D);
  Colour(c);
  // Half-pixel insets put each edge on one row of pixels.
  glBegin(GL_LINE_LOOP);
  glVertex2f(x0 + 0.5f, y0 + 0.5f);
  glVertex2f(x1 - 0.5f, y0 + 0.5f);
  glVertex2f(x1 - 0.5f, y1 - 0.5f);
  glVertex2f(x0 + 0.5f, y1 - 0.5f);
  glEnd();
}

// Text with its baseline placed so that it sits in the middle of the band
// from bottom to top.
void TextIn(const Font& font, const std::string& text, float x, float bottom, float top,
            const Vec3& c) {
  Colour(c);
  const float ascent = font.Ascender();
  const float descent = font.Descender();
  // With bottom 10, top 30, ascent 12 and descent -3: 0.5 * (10 + 30 - 12 + 3) + 1 = 16.5, floored
  // to 16, so the glyphs span 13 to 28 around the band's middle at 20, on a whole pixel.
  const float baseline = std::floor(0.5f * (bottom + top - ascent - descent) + 1.0f);
  font.Draw(text.c_str(), x, baseline);
}

float TextWidth(const Font& font, const std::string& text) {
  return font.GetStringWidth(text.c_str());
}

// A small box of side size with its bottom-left corner at (x, y), filled in
// amber when on.
void Tick(float x, float y, float size, bool on, bool enabled) {
  Fill(x, y, x + size, y + size, kFace);
  Frame(x, y, x + size, y + size, enabled ? kEdge : kDimText);
  // The mark is inset 3 pixels on every side, so a 14-pixel box shows an 8-pixel amber square
  // inside its edge.
  if (on) Fill(x + 3.0f, y + 3.0f, x + size - 3.0f, y + size - 3.0f, enabled ? kAmber : kDimText);
}

// Radio marks use the same box size, and every label starts kTickSize + kTickGap, 24 pixels, to
// the right of its box's left edge.
constexpr float kTickSize = 14.0f;
constexpr float kTickGap = 10.0f;  // from the box to its label

}  // namespace

// ---- DialogControl -----------------------------------------------------------

DialogControl::DialogControl(Manager* manager, const ControlLayout& layout, int windowHeight,
                             CommandHandler* handler)
    : ControlBase(manager, static_cast<float>(layout.left),
                  static_cast<float>(windowHeight - layout.top - layout.height),
                  static_cast<float>(layout.width), static_cast<float>(layout.height)),
      m_code(layout.code),
      m_kind(layout.kind),
      m_label(layout.label),
      m_enabled(layout.enabled),
      m_handler(handler) {}

// Taking the larger of minimum and maximum keeps the range non-empty: a radio group with no
// choices has maximum 0 and minimum 1, and any value becomes 1.
void DialogControl::SetValue(int value) {
  m_value.store(std::clamp(value, m_minimum, std::max(m_minimum, m_maximum)),
                std::memory_order_relaxed);
}

Point DialogControl::Centre() const {
  const Bounds box = WorldBox();
  return {0.5f * (box.min.x + box.max.x), 0.5f * (box.min.y + box.max.y)};
}

// A disabled control hands back no element, so mouse presses on it reach none of the handlers
// below.
UIElement* DialogControl::HitTest(const Point& point) {
  return IsEnabled() ? ControlBase::HitTest(point) : nullptr;
}

// Edges count as inside. The mouse-up handlers use this test so that releasing the button outside
// the control cancels the click.
bool DialogControl::Inside(const Point& point) const {
  const Bounds box = WorldBox();
  return point.x >= box.min.x && point.x <= box.max.x && point.y >= box.min.y &&
         point.y <= box.max.y;
}

// The handler is called only when the pointer is set and the function it holds is non-empty.
void DialogControl::Command() {
  if (m_handler != nullptr && *m_handler) (*m_handler)(*this);
}

// ---- DialogText --------------------------------------------------------------

void DialogText::Render() const {
  const Font* font = m_manager->MainFont();
  if (font == nullptr) return;
  // Captions are dimmer than the texts the dialog fills in.
  TextIn(*font, m_label, m_box.min.x, m_box.min.y, m_box.max.y,
         m_kind == "label" ? kDimText : kText);
}

// ---- CheckBox ----------------------------------------------------------------

void CheckBox::Render() const {
  // The tick is centred on the box's height and floored to a whole pixel: a box from 100 to 120
  // puts the 14-pixel tick at 103 to 117.
  const float y = std::floor(0.5f * (m_box.min.y + m_box.max.y - kTickSize));
  Tick(m_box.min.x, y, kTickSize, Value() != 0, IsEnabled());
  if (const Font* font = m_manager->MainFont()) {
    TextIn(*font, m_label, m_box.min.x + kTickSize + kTickGap, m_box.min.y, m_box.max.y,
           IsEnabled() ? kText : kDimText);
  }
}

void CheckBox::MouseDown(const Point&, unsigned) {
  m_pressed = true;
}

void CheckBox::MouseUp(const Point& point, unsigned) {
  m_pressed = false;
  if (!Inside(point)) return;
  // A press followed by a release inside the box flips the value between 0 and 1 and then reports
  // it.
  SetValue(Value() != 0 ? 0 : 1);
  Command();
}

// ---- RadioGroup --------------------------------------------------------------

RadioGroup::RadioGroup(Manager* manager, const ControlLayout& layout, int windowHeight,
                       CommandHandler* handler)
    : DialogControl(manager, layout, windowHeight, handler), m_choices(layout.choices) {
  // Choices are numbered from 1, top row first; ChoiceAt keeps 0 to mean no choice.
  m_minimum = 1;
  m_maximum = static_cast<int>(m_choices.size());
  m_value = 1;
}

Point RadioGroup::ChoiceCentre(int choice) const {
  const Bounds box = WorldBox();
  const float row = (box.max.y - box.min.y) / static_cast<float>(m_choices.size());
  // Choice 1 sits in the top row. With a box 60 high and three choices, each row is 20, and choice
  // 2 is centred 30 below the top.
  return {box.min.x + 0.5f * kTickSize, box.max.y - (static_cast<float>(choice) - 0.5f) * row};
}

int RadioGroup::ChoiceAt(const Point& point) const {
  if (!Inside(point)) return 0;
  const Bounds box = WorldBox();
  const float row = (box.max.y - box.min.y) / static_cast<float>(m_choices.size());
  // Rows are counted down from the top. In a 60-high box with three rows, a point 15 below the top
  // gives 1 + 0 = 1. A point on the bottom edge gives 4, which the clamp brings back to 3.
  const int choice = 1 + static_cast<int>((box.max.y - point.y) / row);
  return std::clamp(choice, 1, static_cast<int>(m_choices.size()));
}

void RadioGroup::Render() const {
  const Font* font = m_manager->MainFont();
  const float row = (m_box.max.y - m_box.min.y) / static_cast<float>(m_choices.size());
  for (size_t i = 0; i < m_choices.size(); ++i) {
    const float top = m_box.max.y - static_cast<float>(i) * row;
    const float bottom = top - row;
    const float y = std::floor(0.5f * (bottom + top - kTickSize));
    const bool on = Value() == static_cast<int>(i) + 1;
    // A round mark: the box with its corners cut, the choice filled in amber.
    Fill(m_box.min.x, y, m_box.min.x + kTickSize, y + kTickSize, kFace);
    const float cx = m_box.min.x + 0.5f * kTickSize, cy = y + 0.5f * kTickSize;
    Colour(kEdge);
    // The ring has radius 6.5 inside the 14-pixel box, and the chosen one gets a filled dot of
    // radius 3.5.
    Circle(GL_LINE_LOOP, cx, cy, 6.5f);
    if (on) {
      Colour(kAmber);
      Circle(GL_POLYGON, cx, cy, 3.5f);
    }
    if (font != nullptr) {
      TextIn(*font, m_choices[i], m_box.min.x + kTickSize + kTickGap, bottom, top, kText);
    }
  }
}

void RadioGroup::MouseDown(const Point&, unsigned) {
  m_pressed = true;
}

void RadioGroup::MouseUp(const Point& point, unsigned) {
  m_pressed = false;
  const int choice = ChoiceAt(point);
  if (choice == 0) return;
  SetValue(choice);
  Command();
}

// ---- PushButton --------------------------------------------------------------

void PushButton::Render() const {
  Fill(m_box.min.x, m_box.min.y, m_box.max.x, m_box.max.y, m_pressed ? kPressedFace : kFace);
  Frame(m_box.min.x, m_box.min.y, m_box.max.x, m_box.max.y, m_pressed ? kAmber : kEdge);
  if (const Font* font = m_manager->MainFont()) {
    // The label is centred across the button's width, floored to a whole pixel.
    const float x =
        m_box.min.x + std::floor(0.5f * (m_box.max.x - m_box.min.x - TextWidth(*font, m_label)));
    TextIn(*font, m_label, x, m_box.min.y, m_box.max.y, kText);
  }
}

void PushButton::MouseDown(const Point&, unsigned) {
  m_pressed = true;
}

void PushButton::MouseUp(const Point& point, unsigned) {
  m_pressed = false;
  if (Inside(point)) Command();
}

// ---- PopupMenu ---------------------------------------------------------------

PopupMenu::PopupMenu(Manager* manager, const ControlLayout& layout, int windowHeight,
                     CommandHandler* handler)
    : DialogControl(manager, layout, windowHeight, handler) {
  m_minimum = 1;
  m_value = 1;
}

std::string PopupMenu::ItemText(int item) const {
  // Values outside 1..item count, including any value while the list is empty, show as an empty
  // string.
  if (item < 1 || item > static_cast<int>(m_items.size())) return {};
  return m_items[item - 1];
}

Point PopupMenu::ItemCentre(int item) const {
  // The list's top is the one MouseDown last stored, so centres follow where the list actually
  // opened.
  const float top = m_listTop.load(std::memory_order_relaxed);
  return {0.5f * (m_box.min.x + m_box.max.x),
          top - (static_cast<float>(item) - 0.5f) * RowHeight()};
}

int PopupMenu::ItemAt(const Point& point) const {
  const float top = m_listTop.load(std::memory_order_relaxed);
  const float bottom = top - RowHeight() * static_cast<float>(m_items.size());
  // Only points within the box's width and the open list's height pick an item; anything else
  // gives 0.
  if (point.x < m_box.min.x || point.x > m_box.max.x || point.y > top || point.y < bottom) return 0;
  const int item = 1 + static_cast<int>((top - point.y) / RowHeight());
  return std::clamp(item, 1, static_cast<int>(m_items.size()));
}

void PopupMenu::Render() const {
  Fill(m_box.min.x, m_box.min.y, m_box.max.x, m_box.max.y, kFace);
  Frame(m_box.min.x, m_box.min.y, m_box.max.x, m_box.max.y, IsOpen() ? kAmber : kEdge);
  // The menu's mark: a small triangle pointing down at the right end.
  const float cx = m_box.max.x - 12.0f, cy = 0.5f * (m_box.min.y + m_box.max.y);
  Colour(kText);
  glBegin(GL_TRIANGLES);
  glVertex2f(cx - 4.0f, cy + 2.0f);
  glVertex2f(cx + 4.0f, cy + 2.0f);
  glVertex2f(cx, cy - 3.0f);
  glEnd();
  if (const Font* font = m_manager->MainFont()) {
    TextIn(*font, ItemText(Value()), m_box.min.x + 8.0f, m_box.min.y, m_box.max.y, kText);
  }
}

void PopupMenu::RenderPass2() const {
  const int highlight = m_highlight.load(std::memory_order_relaxed);
  // A negative highlight keeps the list closed: MouseDown sets it to the current item and MouseUp
  // sets it back to -1.
  if (highlight < 0) return;
  const float top = m_listTop.load(std::memory_order_relaxed);
  const float row = RowHeight();
  const float bottom = top - row * static_cast<float>(m_items.size());
  Fill(m_box.min.x, bottom, m_box.max.x, top, kListFace);
  Frame(m_box.min.x, bottom, m_box.max.x, top, kEdge);
  const Font* font = m_manager->MainFont();
  for (size_t i = 0; i < m_items.size(); ++i) {
    const float rowTop = top - static_cast<float>(i) * row;
    const bool lit = static_cast<int>(i) == highlight;
    // The lit row is filled amber and its text drawn in the list's face colour, so the colours are
    // reversed.
    if (lit) Fill(m_box.min.x + 1.0f, rowTop - row, m_box.max.x - 1.0f, rowTop - 1.0f, kAmber);
    if (font != nullptr) {
      TextIn(*font, m_items[i], m_box.min.x + 8.0f, rowTop - row, rowTop, lit ? kListFace : kText);
    }
  }
}

void PopupMenu::MouseDown(const Point&, unsigned) {
  if (m_items.empty()) return;
  // The list opens with the current item over the box, as far as the window
  // lets it: it is moved down to stay below the top edge and up to stay above
  // the bottom one.
  const float row = RowHeight();
  const float height = row * static_cast<float>(m_items.size());
  const float windowTop = static_cast<float>(m_manager->Height());
  // Example: row 20, value 3, box top 200 gives top 240, so item 3's row spans 200 down to 180
  // over the box. In a window 230 high, the first clamp lowers top to 228.
  float top = m_box.max.y + static_cast<float>(Value() - 1) * row;
  top = std::min(top, windowTop - 2.0f);
  // The list's bottom is kept at least 2 above the window's bottom, unless the list is taller than
  // the window; then keeping the top on screen wins.
  top = std::max(top, std::min(height + 2.0f, windowTop - 2.0f));
  m_listTop.store(top, std::memory_order_relaxed);
  m_highlight.store(Value() - 1, std::memory_order_relaxed);
}

void PopupMenu::MouseDrag(const Point& point, unsigned) {
  if (!IsOpen()) return;
  const int item = ItemAt(point);
  // Dragging outside the list keeps the last highlighted item lit.
  if (item != 0) m_highlight.store(item - 1, std::memory_order_relaxed);
}

void PopupMenu::MouseUp(const Point& point, unsigned) {
  if (!IsOpen()) return;
  const int item = ItemAt(point);
  // The list closes on every release; a release outside the items leaves the value unchanged.
  m_highlight.store(-1, std::memory_order_relaxed);
  if (item == 0) return;
  SetValue(item);
  Command();
}

// ---- TextEntry ---------------------------------------------------------------

TextEntry::TextEntry(Manager* manager, const ControlLayout& layout, int windowHeight,
                     CommandHandler* handler)
    : DialogControl(manager, layout, windowHeight, handler) {}

void TextEntry::SetText(const std::string& text) {
  std::lock_guard<platform::SpinLock> guard(m_textLock);
  // Text longer than kMaxLength is cut, and the cursor moves to the end of what is kept.
  m_text = text.substr(0, kMaxLength);
  m_cursor.store(static_cast<int>(m_text.size()), std::memory_order_relaxed);
}

std::string TextEntry::Text() const {
  std::lock_guard<platform::SpinLock> guard(m_textLock);
  return m_text;
}

void TextEntry::Render() const {
  const bool focus = HasFocus();
  Fill(m_box.min.x, m_box.min.y, m_box.max.x, m_box.max.y, kFace);
  Frame(m_box.min.x, m_box.min.y, m_box.max.x, m_box.max.y, focus ? kAmber : kEdge);
  const Font* font = m_manager->MainFont();
  if (font == nullptr) return;
  const std::string text = Text();
  const float x = m_box.min.x + 8.0f;
  TextIn(*font, text, x, m_box.min.y, m_box.max.y, kText);
  if (!focus) return;
  // The cursor is stored apart from the text, so it is clamped to the length of the copy being
  // drawn.
  const int cursor = std::clamp(Cursor(), 0, static_cast<int>(text.size()));
  // Flooring and adding half a pixel puts the cursor line on a single column of pixels.
  const float cx = std::floor(x + TextWidth(*font, text.substr(0, cursor).c_str())) + 0.5f;
  Colour(kAmber);
  glDisable(GL_TEXTURE_2D);
  glBegin(GL_LINES);
  glVertex2f(cx, m_box.min.y + 5.0f);
  glVertex2f(cx, m_box.max.y - 5.0f);
  glEnd();
}

void TextEntry::MouseDown(const Point&, unsigned) {
  m_focus = true;
  m_manager->SetKeyboardFocusElement(this);
  if (platform::View* view = m_manager->Control()) view->TakeKeyboardFocus();
}

bool TextEntry::Keypress(unsigned char key) {
  if (m_filter != nullptr && !m_filter(m_manager->Control(), key, static_cast<char>(key), 0)) {
    // A handled key returns true either way, so a refused key is still taken by this field.
    return true;  // refused: the filter has beeped
  }
  std::lock_guard<platform::SpinLock> guard(m_textLock);
  // Edits and cursor moves happen under the text lock, and the new cursor is stored only once the
  // edit is done.
  int cursor = std::clamp(Cursor(), 0, static_cast<int>(m_text.size()));
  switch (key) {
    case kBackspace:
      if (cursor > 0) m_text.erase(static_cast<size_t>(--cursor), 1);
      break;
    case kLeft:
      cursor = std::max(0, cursor - 1);
      break;
    case kRight:
      cursor = std::min(static_cast<int>(m_text.size()), cursor + 1);
      break;
    default:
      if (key < ' ' || key > '~') break;  // up and down: nothing to move to
      // Printable keys are dropped once the text holds kMaxLength characters.
      if (static_cast<int>(m_text.size()) >= kMaxLength) break;
      m_text.insert(m_text.begin() + cursor, static_cast<char>(key));
      ++cursor;
      break;
  }
  m_cursor.store(cursor, std::memory_order_relaxed);
  return true;
}

void TextEntry::LostFocus() {
  m_focus = false;
}

// ---- NoteLine ----------------------------------------------------------------

void NoteLine::Show(const std::string& text) {
  {
    std::lock_guard<platform::SpinLock> guard(m_textLock);
    m_text = text;
  }
  // The counter changes on every Show, even when the text is the same, and that is what tells
  // Render to glow again.
  m_shown.fetch_add(1, std::memory_order_relaxed);
}

void NoteLine::Render() const {
  const int shown = m_shown.load(std::memory_order_relaxed);
  if (shown == 0) return;
  // Each new Show restarts the glow at full amber.
  if (shown != m_drawnFor) {
    m_drawnFor = shown;
    m_glow = 1.0f;
  }
  std::string text;
  {
    std::lock_guard<platform::SpinLock> guard(m_textLock);
    text = m_text;
  }
  const Vec3 colour{kText.x + (kAmber.x - kText.x) * m_glow,
                    kText.y + (kAmber.y - kText.y) * m_glow,
                    kText.z + (kAmber.z - kText.z) * m_glow};
  // At 0.97 per frame, the glow falls below 1/512 after about 205 frames, since ln 512 / -ln 0.97
  // is about 204.8.
  m_glow *= 0.97f;
  // Once the glow no longer shows, it is over (and frames may stand still).
  if (m_glow < 1.0f / 512.0f) m_glow = 0.0f;
  // A 3-pixel amber bar marks the note's left edge, whatever the glow.
  Fill(m_box.min.x, m_box.min.y + 3.0f, m_box.min.x + 3.0f, m_box.max.y - 3.0f, kAmber);
  if (const Font* font = m_manager->MainFont()) {
    TextIn(*font, text, m_box.min.x + 12.0f, m_box.min.y, m_box.max.y, colour);
  }
}

// ---- Making controls ---------------------------------------------------------

DialogControl* MakeDialogControl(Manager* manager, const ControlLayout& layout, int windowHeight,
                                 CommandHandler* handler) {
  // A kind not listed here gives nullptr; each known kind returns a new object made with new.
  const std::string& kind = layout.kind;
  if (kind == "label" || kind == "text")
    return new DialogText(manager, layout, windowHeight, handler);
  if (kind == "check") return new CheckBox(manager, layout, windowHeight, handler);
  if (kind == "radio") return new RadioGroup(manager, layout, windowHeight, handler);
  if (kind == "button") return new PushButton(manager, layout, windowHeight, handler);
  if (kind == "popup") return new PopupMenu(manager, layout, windowHeight, handler);
  if (kind == "field") return new TextEntry(manager, layout, windowHeight, handler);
  if (kind == "note") return new NoteLine(manager, layout, windowHeight, handler);
  return nullptr;
}

}  // namespace OD
