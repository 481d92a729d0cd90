// The controls that show text: drop-down lists, numeric text fields and the
// value display.
#include <GL/gl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "engine/DataToGui.h"
#include "gui/Controls.h"
#include "gui/Font.h"
#include "gui/Manager.h"

namespace OD {

namespace {

// Fills the rectangle (x0, y0)-(x1, y1) in the current colour.
void Quad(float x0, float y0, float x1, float y1) {
  glBegin(GL_QUADS);
  glVertex2f(x0, y0);
  glVertex2f(x1, y0);
  glVertex2f(x1, y1);
  glVertex2f(x0, y1);
  glEnd();
}

void BlendedQuad(const Vec4& colour, float x0, float y0, float x1, float y1) {
  // Blending is on only for this quad, with the colour's alpha as coverage.
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(colour.x, colour.y, colour.z, colour.w);
  Quad(x0, y0, x1, y1);
  glDisable(GL_BLEND);
}

// Copies text cut to what a buffer of size bytes holds.
void CopyCut(char* to, const char* from, size_t size = TextField::kBufferBytes) {
  // Keeps at most size - 1 bytes plus the terminator: "12345" into 4 bytes gives "123".
  const size_t length = std::min(std::strlen(from), size - 1);
  std::memcpy(to, from, length);
  to[length] = '\0';
}

}  // namespace

// ---- DropDown --------------------------------------------------------------

DropDown::DropDown(Manager* manager, int parameterId, float x, float y, float width, float height)
    : Control(manager, parameterId, x, y, width, height) {
  // Without an owner or a value-string list the control has no items, and Render and DrawList then
  // draw no item text.
  EditorOwner* owner = m_parameter.Owner();
  if (owner == nullptr) return;
  const ValueStringList* list = owner->ValueStrings(parameterId);
  if (list == nullptr) return;
  for (int i = 0; i < list->count; ++i) {
    char item[kItemBytes];
    // Each item passes through a kItemBytes buffer, so longer strings are cut to kItemBytes - 1
    // bytes.
    std::snprintf(item, sizeof item, "%s", list->strings[i]);
    m_items.emplace_back(item);
  }
}

int DropDown::CurrentItem() const {
  const int n = static_cast<int>(m_items.size());
  if (n == 0) return 0;
  // The value is truncated toward zero and clamped, so 2.7 picks item 2 and out-of-range values
  // pick the first or last item; an empty list answers 0.
  return std::clamp(static_cast<int>(m_parameter.GetValue()), 0, n - 1);
}

void DropDown::MouseDown(const Point& point, unsigned modifiers) {
  const int n = static_cast<int>(m_items.size());
  const int current = CurrentItem();
  const Bounds box = WorldBox();
  const float r = box.max.y - box.min.y;
  // Item 0 at the top, the current item over the control itself.
  float bottom = box.min.y - static_cast<float>(n - current - 1) * r;
  // Example: 5 items, current item 1, rows of 20 and the control at y 100 give bottom 100 - 3 x 20
  // = 40 and height 100, so item 1's row spans 100 to 120.
  const float height = static_cast<float>(n) * r;
  // Kept inside the view: pushed down from the top edge, then up from the
  // bottom edge (a list taller than the view hangs from its bottom).
  const float viewHeight = static_cast<float>(m_manager->Height());
  if (bottom + height > viewHeight) bottom = viewHeight - height;
  if (bottom < 0.0f) bottom = 0.0f;
  // The list geometry is stored for the drag, release and drawing code: the world values serve hit
  // tests, and the group values place the drawing relative to m_box.
  m_rowHeight.store(r, std::memory_order_relaxed);
  m_listLeft.store(box.min.x, std::memory_order_relaxed);
  m_listBottom.store(bottom, std::memory_order_relaxed);
  m_listWidth.store(box.max.x - box.min.x, std::memory_order_relaxed);
  m_listHeight.store(height, std::memory_order_relaxed);
  m_listGroupLeft.store(m_box.min.x, std::memory_order_relaxed);
  m_listGroupBottom.store(m_box.min.y + bottom - box.min.y, std::memory_order_relaxed);
  // A non-negative open index marks the list as open, starting with the current item highlighted.
  m_openIndex.store(current, std::memory_order_relaxed);
  Control::MouseDown(point, modifiers);
}

void DropDown::MouseDrag(const Point& point, unsigned) {
  const float dx = point.x - ListLeft(), dy = point.y - ListBottom();
  const float height = ListHeight(), r = RowHeight();
  // Points outside the list leave the highlight where it was; a zero row height would otherwise
  // divide by zero below.
  if (dx < 0.0f || dx > ListWidth() || dy < 0.0f || dy > height || r <= 0.0f) return;
  // The bottom edge itself belongs to the last row.
  const int last = static_cast<int>(m_items.size()) - 1;
  // Rows count from the top: with height 100 and rows of 20, dy 100 is row 0, and dy 0 would be
  // row 5, which is clamped to 4.
  m_openIndex.store(std::min(last, static_cast<int>((height - dy) / r)), std::memory_order_relaxed);
}

void DropDown::MouseUp(const Point& point, unsigned modifiers) {
  const float dx = point.x - ListLeft(), dy = point.y - ListBottom();
  const int open = OpenIndex();
  // Releasing outside the list, including on its right or top edge, leaves the value unchanged;
  // either way the list closes.
  if (dx >= 0.0f && dx < ListWidth() && dy >= 0.0f && dy < ListHeight() && open >= 0) {
    m_parameter.SetValue(static_cast<float>(open));
  }
  m_openIndex.store(-1, std::memory_order_relaxed);
  Control::MouseUp(point, modifiers);
}

void DropDown::Render() const {
  DrawOutline(0.0f, 1.0f, 0.0f);
  const Font* font = m_manager->TextFieldFont();
  if (font == nullptr || m_items.empty()) return;
  const char* text = m_items[CurrentItem()].c_str();
  glColor3f(0.0f, 1.0f, 0.0f);
  font->Draw(text, m_box.min.x + (m_box.max.x - m_box.min.x - font->GetStringWidth(text)) * 0.5f,
             m_box.min.y + 2.0f);
}

void DropDown::DrawList(const Vec4& face, const Vec3& open, const Vec3& other) const {
  const int openIndex = OpenIndex();
  if (openIndex < 0) return;
  const float left = ListGroupLeft(), bottom = ListGroupBottom();
  const float width = ListWidth(), height = ListHeight(), r = RowHeight();
  // Translucent faces blend over what lies below; opaque ones are drawn plainly.
  if (face.w < 1.0f) {
    BlendedQuad(face, left, bottom, left + width, bottom + height);
  } else {
    glColor3f(face.x, face.y, face.z);
    Quad(left, bottom, left + width, bottom + height);
  }
  const Font* font = m_manager->TextFieldFont();
  if (font == nullptr) return;
  const int n = static_cast<int>(m_items.size());
  for (int i = 0; i < n; ++i) {
    const Vec3& colour = i == openIndex ? open : other;
    glColor3f(colour.x, colour.y, colour.z);
    const char* text = m_items[i].c_str();
    font->Draw(text, left + (width - font->GetStringWidth(text)) * 0.5f,
               bottom + static_cast<float>(n - 1 - i) * r + 1.0f);
  }
}

void DropDown::RenderPass2() const {
  DrawList({0.0f, 0.5f, 0.0f, 1.0f}, {1.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
}

void VTDropDown::Render() const {
  // Unlike DropDown::Render this draws no outline, and the text is dark so it shows on the light
  // box DrawLabel fills.
  if (!IsVisible()) return;
  const Font* font = m_manager->TextFieldFont();
  if (font == nullptr || m_items.empty()) return;
  const char* text = m_items[CurrentItem()].c_str();
  glColor3f(0.1f, 0.1f, 0.1f);
  font->Draw(text, m_box.min.x + (m_box.max.x - m_box.min.x - font->GetStringWidth(text)) * 0.5f,
             m_box.min.y + 2.0f);
}

void VTDropDown::RenderPass2() const {
  if (!IsVisible()) return;
  DrawList({0.6f, 0.6f, 0.6f, 0.95f}, {1.0f, 1.0f, 1.0f}, {0.1f, 0.1f, 0.1f});
}

void VTDropDown::DrawLabel(const Font*) {
  const Bounds box = WorldBox();
  glColor3f(0.8f, 0.8f, 0.85f);
  // Fills the control's world box in the same light grey as LabelledTextField's default face.
  Quad(box.min.x, box.min.y, box.max.x, box.max.y);
}

// ---- TextField -------------------------------------------------------------

TextField::TextField(Manager* manager, int parameterId, float x, float y, float width,
                     float height, const std::string& format)
    : Control(manager, parameterId, x, y, width, height), m_format(format) {}

std::string TextField::Buffer() const {
  std::lock_guard<platform::SpinLock> guard(m_bufferLock);
  return m_buffer;
}

void TextField::MouseDown(const Point& point, unsigned modifiers) {
  if (platform::View* view = m_manager->Control()) view->TakeKeyboardFocus();
  Control::MouseDown(point, modifiers);
  m_hasFocus.store(true, std::memory_order_relaxed);
  m_manager->SetKeyboardFocusElement(this);
}

bool TextField::Keypress(unsigned char key) {
  constexpr unsigned char kEnter = 3, kBackspace = 8, kReturn = 13;
  // The cursor is the index of the last typed byte, or -1 when not editing; it is read before the
  // lock is taken.
  int cursor = Cursor();
  std::lock_guard<platform::SpinLock> guard(m_bufferLock);
  // The first key of an edit starts from an empty buffer.
  if (cursor < 0) m_buffer[0] = '\0';
  switch (key) {
    case kEnter:
    case kReturn: {
      float value = 0.0f;
      // Only text that parses as a number is applied, with SetEditingParam and UnsetEditingParam
      // around the change; the cursors then reset so Render shows the parameter again. Text that
      // does not parse stays for further typing.
      if (std::sscanf(m_buffer, "%f", &value) == 1) {
        const int id = m_parameter.ParameterID();
        m_manager->SetEditingParam(id);
        m_parameter.SetValue(value);
        m_manager->UnsetEditingParam(id);
        m_cursor.store(-1, std::memory_order_relaxed);
        m_lastCursor.store(-1, std::memory_order_relaxed);
      }
      return true;
    }
    case kBackspace:
      if (cursor >= 0) {
        // Cuts the last byte; at cursor 0 the buffer empties and the cursor returns to -1, which
        // ends the edit.
        m_buffer[cursor] = '\0';
        m_cursor.store(cursor - 1, std::memory_order_relaxed);
      }
      return true;
    case '-':
      // A minus sign is taken only as the first key of an edit.
      if (cursor == -1) {
        std::strcpy(m_buffer, "-");
        m_cursor.store(0, std::memory_order_relaxed);
      }
      return true;
    case '.':
      // A second decimal point is swallowed.
      if (std::strchr(m_buffer, '.') != nullptr) return true;
      [[fallthrough]];
    default:
      // Any key that is neither a digit nor a point returns false, meaning it was not handled.
      if (key < '0' || key > '9') {
        if (key != '.') return false;
      }
      // Appends after the cursor: cursor -1 and key '5' give "5" with cursor 0. Past kMaxCursor
      // further keys are dropped but still reported as handled.
      if (cursor <= kMaxCursor) {
        ++cursor;
        m_buffer[cursor] = static_cast<char>(key);
        m_buffer[cursor + 1] = '\0';
        m_cursor.store(cursor, std::memory_order_relaxed);
      }
      return true;
  }
}

void TextField::LostFocus() {
  m_hasFocus.store(false, std::memory_order_relaxed);
  m_cursor.store(-1, std::memory_order_relaxed);
  m_lastCursor.store(-1, std::memory_order_relaxed);
  // kNotShown makes Render reformat the parameter value on the next frame even when the value has
  // not changed.
  m_lastShownValue.store(kNotShown, std::memory_order_relaxed);
}

void TextField::Render() const {
  const Font* font = m_manager->TextFieldFont();
  if (font == nullptr) return;
  const int cursor = Cursor();
  if (cursor < 0) {
    const float value = m_parameter.GetValue();
    // The value is formatted and measured only when it changes; otherwise the cached text is
    // reused.
    if (value != m_lastShownValue.load(std::memory_order_relaxed)) {
      m_lastShownValue.store(value, std::memory_order_relaxed);
      char display[24];
      m_manager->FormatParamValue(m_parameter, display);
      // Named values ("Off", "Stereo") keep their name; numbers take the
      // field's own format.
      if (!m_format.empty() && !std::isalpha(static_cast<unsigned char>(display[0]))) {
        char formatted[64];
        // m_format is a printf format that receives the value as a double.
        std::snprintf(formatted, sizeof formatted, m_format.c_str(), static_cast<double>(value));
        CopyCut(m_formatted, formatted);
      } else {
        CopyCut(m_formatted, display);
      }
      std::strcpy(m_shown, m_formatted);
      m_textWidth = font->GetStringWidth(m_shown);
    } else {
      // Copies the formatted text back every frame, so text left from an edit is replaced once the
      // cursor is back at -1.
      std::strcpy(m_shown, m_formatted);
    }
  } else if (cursor != m_lastCursor.load(std::memory_order_relaxed)) {
    // While editing, the buffer is copied and measured only when the cursor moved, which is
    // whenever its length changed.
    m_lastCursor.store(cursor, std::memory_order_relaxed);
    std::lock_guard<platform::SpinLock> guard(m_bufferLock);
    CopyCut(m_shown, m_buffer);
    m_textWidth = font->GetStringWidth(m_shown);
  }
  DoRender();
}

void TextField::DoRender() const {
  const Font* font = m_manager->TextFieldFont();
  // Yellow outline with focus, green without; DoRender relies on Render having already found a
  // font.
  if (HasFocus()) {
    DrawOutline(1.0f, 1.0f, 0.0f);
  } else {
    DrawOutline(0.0f, 1.0f, 0.0f);
  }
  // Text is right-aligned one pixel inside the box.
  font->Draw(m_shown, m_box.max.x - m_textWidth - 1.0f, m_box.min.y + 2.0f);
}

LabelledTextField::LabelledTextField(Manager* manager, const std::string& label, int parameterId,
                                     float x, float y, float width, float height,
                                     const std::string& format)
    : TextField(manager, parameterId, x, y, width, height, format), m_label(label) {}

void LabelledTextField::ExtendBounds(Bounds& box) const {
  Bounds own = m_box;
  // A label adds kLabelRoom below the box to the bounds.
  if (!m_label.empty()) own.min.y -= kLabelRoom;
  box.Expand(own);
}

// Shared by every labelled field; DoRender loads both colours each frame.
SharedColour LabelledTextField::ms_faceColour{Vec4{0.8f, 0.8f, 0.85f, 1.0f}};
SharedColour LabelledTextField::ms_textColour{Vec4{0.1f, 0.1f, 0.1f, 1.0f}};

void LabelledTextField::DoRender() const {
  const Font* font = m_manager->TextFieldFont();
  const Vec4 face = ms_faceColour.Load();
  glColor3f(face.x, face.y, face.z);
  Quad(m_box.min.x, m_box.min.y, m_box.max.x, m_box.max.y);
  if (HasFocus()) {
    // A fifth more red while typing, a fifth more green with the focus alone.
    const bool typing = Cursor() >= 0;
    // With the default face (0.8, 0.8, 0.85), typing gives (1.0, 0.8, 0.8) and focus alone gives
    // (0.8, 1.0, 0.8).
    glColor3f(std::min(face.x + (typing ? 0.2f : 0.0f), 1.0f),
              std::min(face.y + (typing ? 0.0f : 0.2f), 1.0f), std::max(face.z - 0.05f, 0.0f));
    // The tint fills all but a 1-pixel border of the face colour.
    Quad(m_box.min.x + 1.0f, m_box.min.y + 1.0f, m_box.max.x - 1.0f, m_box.max.y - 1.0f);
  }
  const Vec4 text = ms_textColour.Load();
  glColor3f(text.x, text.y, text.z);
  font->Draw(m_shown, m_box.max.x - m_textWidth - 1.0f, m_box.min.y + 2.0f);
}

void LabelledTextField::DrawLabel(const Font* font) {
  if (m_label.empty() || font == nullptr) return;
  const Bounds box = WorldBox();
  const float cx = (box.min.x + box.max.x) * 0.5f, cy = (box.min.y + box.max.y) * 0.5f;
  const float hh = (box.max.y - box.min.y) * 0.5f;
  const float lw = font->GetStringWidth(m_label.c_str());
  const float bw = (lw + 4.0f) * 0.5f;
  // The label's baseline sits a quarter of the box height below the centre, raised 5 pixels, less
  // one line height: a 20-pixel box centred at 110 puts it at 110 - LineHeight.
  const float y = cy - hh * 0.5f + 5.0f - font->LineHeight();
  // A translucent backing 2 pixels wider than the label on each side and one line tall, starting 3
  // pixels below the baseline.
  BlendedQuad({0.3f, 0.3f, 0.4f, 0.4f}, cx - bw, y - 3.0f, cx + bw, y - 3.0f + font->LineHeight());
  glColor3f(0.9f, 0.9f, 0.9f);
  font->Draw(m_label.c_str(), cx - lw * 0.5f, y);
}

// ---- Display ---------------------------------------------------------------

Display::Display(Manager* manager, const DataToGui* data)
    : UIElement(manager),
      m_data(data),
      m_lastTempo(std::nanf("")),
      m_lastDelayTime(std::nanf("")),
      m_lastEnvLevel(std::nanf("")) {}

void Display::SetSlot(Slot slot, float x, float y, float width, float height) {
  m_slots[slot].x.store(x, std::memory_order_relaxed);
  m_slots[slot].y.store(y, std::memory_order_relaxed);
  m_slots[slot].width.store(width, std::memory_order_relaxed);
  m_slots[slot].height.store(height, std::memory_order_relaxed);
  m_manager->NoteSceneChange();
  // The slot's dark box is in the label layer.
  if (m_manager->RenderTaskExists()) m_manager->RequestRedrawLabels();
}

uint32_t Display::PackedBarPosition(const DataToGui& data) {
  // A zero denominator answers position 0 rather than dividing by zero.
  if (data.timeSigDenominator == 0) return 0;
  // Beats are tempo times DelayTime over 60; quartersPerBar is 4 in 4/4 and 3 in 6/8.
  const float beats = static_cast<float>(data.hostTempo) * data.DelayTime * 0.016666668f;
  const float quartersPerBar =
      data.timeSigNumerator * 4.0f / static_cast<float>(data.timeSigDenominator);
  // The negated comparisons also turn NaN into position 0.
  if (!(quartersPerBar > 0.0f) || !(beats >= 0.0f)) return 0;
  // Example: tempo 120, DelayTime 2.5 and 4/4 give 5 beats, bar 1, rest 1, beat 1 and ticks 0,
  // packed as 16384 + 512 = 16896.
  int bar = static_cast<int>(beats / quartersPerBar);
  const float rest = beats - quartersPerBar * static_cast<float>(bar);
  int beat = static_cast<int>(rest);
  int ticks = static_cast<int>((rest - static_cast<float>(beat)) * kTicksPerBeat + 0.5f);
  // Ticks that round up to a full beat carry into the beat, and from there into the bar.
  if (ticks == kTicksPerBeat) {
    ticks = 0;
    ++beat;
    // Beats count quarter notes, so a bar holds quartersPerBar of them
    // whatever the denominator (3 in 6/8).
    if (static_cast<float>(beat) >= quartersPerBar) {
      beat = 0;
      ++bar;
    }
  }
  // Beat and ticks sit in fields of 32 and 512 steps, which FormatBarPosition splits again: 16896
  // prints as "   1: 1:000".
  return static_cast<uint32_t>(bar) * 16384u + static_cast<uint32_t>(beat) * 512u +
         static_cast<uint32_t>(ticks);
}

void Display::FormatBarPosition(uint32_t packed, char* text, int size) {
  std::snprintf(text, static_cast<size_t>(size), "%4d:%2d:%03d", static_cast<int>(packed / 16384),
                static_cast<int>((packed / 512) % 32), static_cast<int>(packed % 512));
}

void Display::SetText(SlotState& slot, const char* text, const Font& font) const {
  // Text is cut to the slot's buffer and measured once, when it changes.
  CopyCut(slot.text, text, sizeof slot.text);
  slot.textWidth = font.GetStringWidth(slot.text);
}

void Display::FormatValue(Slot slot, float value, char* text, int size) {
  std::snprintf(text, static_cast<size_t>(size), slot == kDelayTime ? "%.3lf" : "%.2lf",
                static_cast<double>(value));
}

uint64_t Display::LiveKey() const {
  if (m_data == nullptr) return 0;
  const std::pair<Slot, float> values[] = {
      {kTempo, m_data->Tempo}, {kDelayTime, m_data->DelayTime}, {kEnvLevel, m_data->EnvLevel}};
  // The key mixes the bar position with each value's display text, so values that format alike
  // give the same key.
  uint64_t key = MixLiveKey(kLiveKeyStart, PackedBarPosition(*m_data));
  char text[64];
  for (const auto& [slot, value] : values) {
    FormatValue(slot, value, text, sizeof text);
    for (const char* c = text; *c != '\0'; ++c) key = MixLiveKey(key, static_cast<uint8_t>(*c));
    key = MixLiveKey(key, 0);  // where one text ends
  }
  return key;
}

void Display::Render() const {
  const Font* font = m_manager->MainFont();
  if (font == nullptr || m_data == nullptr) return;
  char text[64];
  // The audio thread writes the block without a lock: take each value once.
  const float tempo = m_data->Tempo, delayTime = m_data->DelayTime, envLevel = m_data->EnvLevel;
  // The last values start as NaN, which compares unequal to everything, so the first frame formats
  // each slot and a NaN value is reformatted every frame.
  if (!(tempo == m_lastTempo)) {
    m_lastTempo = tempo;
    FormatValue(kTempo, tempo, text, sizeof text);
    SetText(m_slots[kTempo], text, *font);
  }
  if (!(delayTime == m_lastDelayTime)) {
    m_lastDelayTime = delayTime;
    FormatValue(kDelayTime, delayTime, text, sizeof text);
    SetText(m_slots[kDelayTime], text, *font);
  }
  if (!(envLevel == m_lastEnvLevel)) {
    m_lastEnvLevel = envLevel;
    FormatValue(kEnvLevel, envLevel, text, sizeof text);
    SetText(m_slots[kEnvLevel], text, *font);
  }
  const uint32_t packed = PackedBarPosition(*m_data);
  // The bar position is compared in packed form, so changes finer than a tick draw nothing new.
  if (packed != m_lastPacked) {
    m_lastPacked = packed;
    FormatBarPosition(packed, text, sizeof text);
    SetText(m_slots[kDelayBeats], text, *font);
  }
  const Vec4 colour = m_colour.Load();
  glColor4f(colour.x, colour.y, colour.z, colour.w);
  for (const SlotState& slot : m_slots) {
    const SlotBox box = slot.Box();
    font->Draw(slot.text, box.x + box.width - slot.textWidth, box.y);
  }
}

void Display::DrawnArea(std::vector<Bounds>& area) const {
  const Font* font = m_manager->MainFont();
  const float descent = font != nullptr ? -font->Descender() : 0.0f;
  for (const SlotState& slot : m_slots) {
    // The text is right-aligned in its slot and may run past its left edge;
    // a descender reaches below the slot.
    const SlotBox at = slot.Box();
    // Text wider than its slot starts left of it, so the box starts at whichever edge is further
    // left.
    const float left = std::min(at.x, at.x + at.width - slot.textWidth);
    const float lineHeight = font != nullptr ? font->LineHeight() : at.height;
    // Example: a slot at y 50 with a font descending 4 pixels reaches down to y 44.
    Bounds box = MakeBounds(left, at.y - descent - 2.0f, at.x + at.width,
                            at.y + std::max(at.height, lineHeight));
    // Boxes are moved into the parent's coordinates when there is a parent.
    if (m_parent != nullptr) m_parent->TransformBounds(box);
    area.push_back(box);
  }
}

void Display::DrawLabel(const Font* font) {
  if (font == nullptr) return;
  for (const SlotState& slot : m_slots) {
    const SlotBox at = slot.Box();
    // A translucent dark blue strip behind each slot, from 2 pixels below its y to 1 pixel short
    // of one line height above it.
    BlendedQuad({0.0f, 0.0f, 0.1f, 0.4f}, at.x, at.y - 2.0f, at.x + at.width,
                at.y - 1.0f + font->LineHeight());
  }
}

}  // namespace OD
