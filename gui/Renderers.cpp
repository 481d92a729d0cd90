/*
 * Draws the textured controls in batches: knob caps and slider thumbs as lit triangle fans from
 * one shared interleaved array per renderer, and buttons and meters as quads emitted each frame.
 * Each fan renderer's InitialiseRendering fills the corner template and then calls
 * FanRenderer::CreateFans, which compiles the vertex program and builds the FanArray from the
 * stored entries. After that, setters rewrite one entry's six vertices under m_arrayLock, while
 * Render2d draws from the same array without a lock. Renderers report their boxes through
 * DrawnArea, and the knob and button renderers also hand out each marked box once through
 * TakeRedrawnArea.
 */
#include "gui/Renderers.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "gui/FileLoader.h"
#include "gui/Texture.h"

namespace OD {

// GL reads the array as plain floats while writers store them whole.
static_assert(sizeof(std::atomic<float>) == sizeof(float) &&
              alignof(std::atomic<float>) == alignof(float) &&
              std::atomic<float>::is_always_lock_free);

namespace {

// Texel to texture coordinate; a texture that failed to load has no size
// and draws white whatever the coordinates.
float TextureWidth(const Texture* texture) {
  // Falls back to 1 so that dividing texels by the width never divides by zero; with no usable
  // texture the texel values pass through unscaled.
  return texture != nullptr && texture->GetWidth() > 0 ? static_cast<float>(texture->GetWidth())
                                                       : 1.0f;
}

// The same fallback as TextureWidth, for the vertical axis.
float TextureHeight(const Texture* texture) {
  return texture != nullptr && texture->GetHeight() > 0 ? static_cast<float>(texture->GetHeight())
                                                        : 1.0f;
}

// A null texture unbinds, so the draw does not use a texture left bound by an earlier pass.
void BindTexture(const Texture* texture) {
  if (texture != nullptr) {
    texture->Bind();
  } else {
    glBindTexture(GL_TEXTURE_2D, 0);
  }
}

// Texturing, alpha test (transparent texels leave no mark) and blending, as
// the caps and thumbs are drawn.
void BeginFans(const Texture* texture, const VertexProgram& program, FanArray& vertices) {
  BindTexture(texture);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_ALPHA_TEST);
  // Only texels with alpha above zero pass, so fully clear texels are discarded instead of being
  // blended.
  glAlphaFunc(GL_GREATER, 0.0f);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // White, so the fixed-function path shows the texels untinted when no program is enabled.
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  program.Enable();
  // For this format, glInterleavedArrays enables the texture coordinate, normal and vertex client
  // arrays, and EndFans disables those three again; stride 0 means the kFloatsPerVertex floats of
  // each vertex are packed tightly.
  glInterleavedArrays(GL_T2F_N3F_V3F, 0, vertices.Data());
}

// Undoes BeginFans, leaving texturing, blending and the alpha test off and no texture bound for
// the passes that follow.
void EndFans(const VertexProgram& program) {
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  program.Disable();
  glDisable(GL_BLEND);
  glDisable(GL_ALPHA_TEST);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
}

// Emits the rectangle's four corners in order around it; the caller must already be inside
// glBegin(GL_QUADS).
void Quad(float x0, float y0, float x1, float y1) {
  glVertex2f(x0, y0);
  glVertex2f(x1, y0);
  glVertex2f(x1, y1);
  glVertex2f(x0, y1);
}

// The box of an entry that stores its lower-left corner and its size.
template <typename Entry>
Bounds EntryBox(const Entry& entry) {
  // Each field is read on its own, so a box may mix a position and a size from different updates.
  const float x = entry.x.load(std::memory_order_relaxed);
  const float y = entry.y.load(std::memory_order_relaxed);
  return MakeBounds(x, y, x + entry.width.load(std::memory_order_relaxed),
                    y + entry.height.load(std::memory_order_relaxed));
}

template <typename Entries>
void AppendEntryBoxes(const Entries& entries, std::vector<Bounds>& area) {
  // Appends and never clears, so boxes from several renderers can gather in one vector.
  for (const auto& entry : entries) area.push_back(EntryBox(entry));
}

// Appends the boxes of the entries marked for redrawing, and unmarks them.
template <typename Entries, typename BoxOf>
void TakeMarkedBoxes(Entries& entries, std::vector<Bounds>& area, BoxOf boxOf) {
  for (auto& entry : entries) {
    // exchange tests and clears in one step, so a mark set by another thread between the test and
    // the clear is not lost, and each mark yields exactly one box.
    if (entry.redraw.exchange(false, std::memory_order_acq_rel)) area.push_back(boxOf(entry));
  }
}

}  // namespace

// ---- VertexProgram ---------------------------------------------------------

void VertexProgram::Load(const char* name) {
  // Only the plug-in's own folder: a skin never brings code for the GL.
  const FileLoader file(name, nullptr);
  // Copies exactly GetSize bytes, so the text needs no terminating zero; when the loader has no
  // data, the empty literal is used instead.
  m_text.assign(file.GetData() != nullptr ? file.GetData() : "",
                static_cast<size_t>(file.GetSize()));
}

int VertexProgram::Compile() {
  // -2 is also m_programError's initial value, so a caller cannot tell a GL without vertex
  // programs from a renderer that has not compiled yet.
  if (!GLEW_ARB_vertex_program) return -2;
  // An existing id is reused, so compiling again replaces the program text in place instead of
  // generating another program.
  if (m_id == 0) glGenProgramsARB(1, &m_id);
  glBindProgramARB(GL_VERTEX_PROGRAM_ARB, m_id);
  glProgramStringARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB,
                     static_cast<GLsizei>(m_text.size()), m_text.data());
  GLint position = -1;
  // GL reports -1 here when the string was accepted, and the offset of the first error otherwise.
  glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
  if (position >= 0) {
    const GLubyte* why = glGetString(GL_PROGRAM_ERROR_STRING_ARB);
    std::fprintf(stderr, "error at position: %d\n%s\n", position,
                 why != nullptr ? reinterpret_cast<const char*>(why) : "");
  }
  // Enable and Disable test this flag, so a program that failed is never bound for drawing.
  m_compiled = position < 0;
  // Unbinding here keeps the program off until Enable binds it for the fan pass.
  glBindProgramARB(GL_VERTEX_PROGRAM_ARB, 0);
  // A failed program string leaves a GL error behind; it has been reported.
  while (glGetError() != GL_NO_ERROR) {
  }
  return position;
}

void VertexProgram::Enable() const {
  // Without a compiled program nothing is bound, and the fans go through the fixed-function
  // pipeline.
  if (m_id == 0 || !m_compiled) return;
  glBindProgramARB(GL_VERTEX_PROGRAM_ARB, m_id);
  glEnable(GL_VERTEX_PROGRAM_ARB);
}

void VertexProgram::Disable() const {
  // The guard mirrors Enable's, so Disable never touches state that Enable did not set.
  if (m_id == 0 || !m_compiled) return;
  glDisable(GL_VERTEX_PROGRAM_ARB);
  glBindProgramARB(GL_VERTEX_PROGRAM_ARB, 0);
}

void VertexProgram::Delete() {
  // Both fields are reset, so a later Compile generates a fresh id and Enable does nothing until
  // then.
  if (m_id != 0) glDeleteProgramsARB(1, &m_id);
  m_id = 0;
  m_compiled = false;
}

// ---- FanArray --------------------------------------------------------------

void FanArray::Create(int entries) {
  // A second call keeps the first array, so a pointer a writer loaded earlier stays valid.
  if (m_storage) return;
  // At least one entry's room is allocated: entries 0 gives 48 floats, while m_entries stays 0, so
  // nothing is drawn.
  const size_t floats = static_cast<size_t>(std::max(entries, 1)) * kFloatsPerEntry;
  m_storage = std::make_unique<std::atomic<float>[]>(floats);
  for (size_t i = 0; i < floats; ++i) m_storage[i].store(0.0f, std::memory_order_relaxed);
  m_entries = entries;
  // m_firsts is only sized here, and DrawFans fills its front with the visible slots each frame;
  // every count is 6: the centre, four corners and the closing corner.
  m_firsts.assign(static_cast<size_t>(entries), 0);
  m_counts.assign(static_cast<size_t>(entries), kVerticesPerEntry);
  // Published last with release, so a thread that sees the pointer through Exists or SetVertex
  // also sees the zeroed storage.
  m_data.store(m_storage.get(), std::memory_order_release);
}

void FanArray::DrawCollected(int count) {
  // count is how many leading pairs of m_firsts and m_counts DrawFans filled; zero skips the GL
  // call.
  if (count > 0) glMultiDrawArrays(GL_TRIANGLE_FAN, m_firsts.data(), m_counts.data(), count);
}

void FanArray::SetVertex(int entry, int vertex, const float (&values)[kFloatsPerVertex]) {
  std::atomic<float>* data = m_data.load(std::memory_order_acquire);
  // Vertex k of entry e starts at float (e * 6 + k) * 8; for example, vertex 3 of entry 2 begins
  // at float 120. entry must be below the count given to Create, and vertex below 6.
  std::atomic<float>* at =
      data + (static_cast<size_t>(entry) * kVerticesPerEntry + vertex) * kFloatsPerVertex;
  for (int i = 0; i < kFloatsPerVertex; ++i) at[i].store(values[i], std::memory_order_relaxed);
}

float FanArray::At(int entry, int vertex, int index) const {
  const std::atomic<float>* data = m_data.load(std::memory_order_acquire);
  // The same layout as SetVertex, with index picking one of the vertex's eight floats.
  return data[(static_cast<size_t>(entry) * kVerticesPerEntry + vertex) * kFloatsPerVertex + index]
      .load(std::memory_order_relaxed);
}

const float* FanArray::Data() const {
  // Rests on the static_assert at the top: std::atomic<float> has float's size and alignment, so
  // GL can read the storage as plain floats.
  return reinterpret_cast<const float*>(m_data.load(std::memory_order_acquire));
}

// ---- FanRenderer -----------------------------------------------------------

void FanRenderer::CreateFans() {
  // Load and Compile run before the entry check, so ProgramErrorPosition is set even for a
  // renderer without entries.
  m_program.Load(kKnobShaderName);
  m_programError.store(m_program.Compile(), std::memory_order_release);
  // With no entries no array is made; Exists then stays false and Render2d returns early.
  if (EntryCount() == 0) return;
  // Holding the lock while building keeps a user-interface setter from interleaving its stores
  // with the first write of the same entry.
  std::lock_guard<platform::SpinLock> lock(m_arrayLock);
  m_vertices.Create(EntryCount());
  // WriteEntry reads m_corners, so subclasses must fill the template before calling this.
  for (int slot = 0; slot < EntryCount(); ++slot) WriteEntry(slot);
}

void FanRenderer::Render2d() {
  if (EntryCount() == 0 || !m_vertices.Exists()) return;
  BeginFans(m_texture, m_program, m_vertices);
  // Visibility is read per slot each frame, so SetVisible takes effect at the next Render2d
  // without any rewrite.
  m_vertices.DrawFans([this](int slot) { return EntryVisible(slot); });
  EndFans(m_program);
}

void FanRenderer::ShutdownRendering() {
  // Only the program is released; the vertex array stays until the renderer goes, as FanArray
  // requires.
  m_program.Delete();
}

// ---- TexturedKnobRenderer --------------------------------------------------

TexturedKnobRenderer::TexturedKnobRenderer(Manager* manager, Texture* texture, float u, float v,
                                           float size)
    : FanRenderer(manager, texture), m_u(u), m_v(v), m_size(size) {}

int TexturedKnobRenderer::Add() {
  // std::deque keeps earlier entries in place as one is added, so the atomics are never moved and
  // references stay valid; the new slot is the last index, 0 for the first.
  m_entries.emplace_back();
  return static_cast<int>(m_entries.size()) - 1;
}

void TexturedKnobRenderer::SetPosition(int slot, float x, float y, float radius) {
  // The lock keeps these three stores from interleaving with a WriteEntry of the same slot run
  // from SetAngle or CreateFans.
  std::lock_guard<platform::SpinLock> lock(m_arrayLock);
  Entry& entry = m_entries[static_cast<size_t>(slot)];
  entry.x.store(x, std::memory_order_relaxed);
  entry.y.store(y, std::memory_order_relaxed);
  // The vertices are not rewritten here; they follow at the next SetAngle or at
  // InitialiseRendering.
  entry.radius.store(radius, std::memory_order_relaxed);
}

void TexturedKnobRenderer::SetAngle(int slot, float angle) {
  std::lock_guard<platform::SpinLock> lock(m_arrayLock);
  m_entries[static_cast<size_t>(slot)].angle.store(angle, std::memory_order_relaxed);
  // Before the array exists only the angle is stored, and CreateFans later writes every entry from
  // these fields.
  if (m_vertices.Exists()) WriteEntry(slot);
}

void TexturedKnobRenderer::SetVisible(int slot, bool visible) {
  // There is no lock, because this is a single flag that the next frame's DrawFans reads.
  m_entries[static_cast<size_t>(slot)].visible.store(visible, std::memory_order_relaxed);
}

void TexturedKnobRenderer::WriteEntry(int slot) {
  const Entry& entry = m_entries[static_cast<size_t>(slot)];
  const float cx = entry.x.load(std::memory_order_relaxed);
  const float cy = entry.y.load(std::memory_order_relaxed);
  const float r = entry.radius.load(std::memory_order_relaxed);
  const float a = entry.angle.load(std::memory_order_relaxed);
  const float c = std::cos(a), s = std::sin(a);
  const float tw = TextureWidth(m_texture), th = TextureHeight(m_texture);
  // The centre samples the middle of the size-by-size cell and has normal (0, 0, 1); for example,
  // u 0 and size 64 in a 128-wide texture gives s 0.25.
  const float centre[kFloatsPerVertex] = {
      (m_u + 0.5f * m_size) / tw, (m_v + 0.5f * m_size) / th, 0.0f, 0.0f, 1.0f, cx, cy, 0.0f};
  m_vertices.SetVertex(slot, 0, centre);
  // The corner with signs (f, g) turned by a: (f cos a + g sin a, g cos a - f sin a).
  for (int k = 0; k < kCorners; ++k) {
    const CornerTemplate& corner = m_corners[k];
    // Corner (1, 1) stays (1, 1) at angle 0 and becomes (1, -1) at pi / 2, so larger angles turn
    // the offsets clockwise with y up.
    const float dx = corner.a * c + corner.b * s;
    const float dy = corner.b * c - corner.a * s;
    // The normal's x and y turn with the corner, so the lighting turns with the cap, while the
    // texture coordinates stay fixed to the cell; each corner sits r times its turned offset from
    // the centre.
    const float vertex[kFloatsPerVertex] = {
        corner.u / tw,    corner.v / th, kCornerTilt * dx, kCornerTilt * dy,
        corner.normal[2], cx + r * dx,   cy + r * dy,      0.0f};
    m_vertices.SetVertex(slot, k + 1, vertex);
  }
}

Bounds TexturedKnobRenderer::CapBox(const Entry& entry) const {
  // Reach is in view units: at the default 1.4143, a cap of radius 10 gets a box about 28.3 wide
  // around its centre.
  const float reach = m_capReach * entry.radius.load(std::memory_order_relaxed);
  const float x = entry.x.load(std::memory_order_relaxed);
  const float y = entry.y.load(std::memory_order_relaxed);
  return MakeBounds(x - reach, y - reach, x + reach, y + reach);
}

void TexturedKnobRenderer::DrawnArea(std::vector<Bounds>& area) const {
  // Boxes come from the current centre and radius, whether or not the entry is visible.
  for (const Entry& entry : m_entries) area.push_back(CapBox(entry));
}

void TexturedKnobRenderer::MarkForRedraw(int slot) {
  // The release store pairs with the acq_rel exchange in TakeMarkedBoxes.
  m_entries[static_cast<size_t>(slot)].redraw.store(true, std::memory_order_release);
}

void TexturedKnobRenderer::TakeRedrawnArea(std::vector<Bounds>& area) {
  // Passing CapBox makes a marked knob report the same box that DrawnArea gives it.
  TakeMarkedBoxes(m_entries, area, [this](const Entry& entry) { return CapBox(entry); });
}

void TexturedKnobRenderer::InitialiseRendering() {
  // Four corners and the first again, so that the fan closes.
  static constexpr float kSigns[kCorners][2] = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}, {1, 1}};
  for (int k = 0; k < kCorners; ++k) {
    const float f = kSigns[k][0], g = kSigns[k][1];
    // Texture u follows g and v follows f; for example, corner (1, -1) maps to texel (m_u, m_v +
    // m_size). The normal is (0.577 f, 0.577 g, 0.577), and WriteEntry turns its x and y.
    m_corners[k] = {f,
                    g,
                    {kCornerTilt * f, kCornerTilt * g, kCornerTilt},
                    m_u + (g + 1.0f) * 0.5f * m_size,
                    m_v + (f + 1.0f) * 0.5f * m_size};
  }
  // CreateFans needs the filled template, and MeasureCapReach reads the texture through the GL
  // context that is current here.
  CreateFans();
  MeasureCapReach();
}

void TexturedKnobRenderer::MeasureCapReach() {
  // The cap's square turns with the value: its corners reach sqrt 2 radii
  // from the centre. Texels with no alpha are never drawn, so a round cap
  // reaches only as far as its farthest visible texel, and one texel more
  // where filtering blends it into its clear neighbour.
  m_capReach = kSquareCapReach;
  const int width = m_texture != nullptr ? m_texture->GetWidth() : 0;
  const int height = m_texture != nullptr ? m_texture->GetHeight() : 0;
  // Without a loaded texture, or with an empty cell, the square reach stays.
  if (width <= 0 || height <= 0 || m_texture->GetId() == 0 || m_size <= 0.0f) return;
  // Four bytes per texel for GL_RGBA and GL_UNSIGNED_BYTE; the whole level 0 image is read, not
  // just the cell.
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  m_texture->Bind();
  // Pack alignment 1 stops rows from being padded, so the row-times-width index below holds for
  // any width.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  const float half = 0.5f * m_size, cu = m_u + half, cv = m_v + half;
  // The cell is clipped to the image in whole texels; for example, u 10.5 and size 20 scans
  // columns 10 through 30.
  const int x0 = std::max(static_cast<int>(std::floor(m_u)), 0);
  const int y0 = std::max(static_cast<int>(std::floor(m_v)), 0);
  const int x1 = std::min(static_cast<int>(std::ceil(m_u + m_size)), width);
  const int y1 = std::min(static_cast<int>(std::ceil(m_v + m_size)), height);
  float farthest = 0.0f;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      // Byte 3 of each texel is alpha, and texels with alpha 0 are skipped, just as the alpha test
      // drops them.
      if (rgba[(static_cast<size_t>(y) * width + x) * 4 + 3] == 0) continue;
      // Taking the texel's farther edge on each axis keeps the whole texel inside the reach.
      const float dx = std::max(std::fabs(x - cu), std::fabs(x + 1 - cu));
      const float dy = std::max(std::fabs(y - cv), std::fabs(y + 1 - cv));
      farthest = std::max(farthest, std::hypot(dx, dy));
    }
  }
  // Converts to radii, because half the cell maps to one radius. With half 32 and farthest 31 this
  // gives (31 + 1) / 32 = 1.0; a fully opaque cell computes about 1.445 and is held to 1.4143.
  m_capReach = std::min(kSquareCapReach, (farthest + 1.0f) / half);
}

bool TexturedKnobRenderer::EntryVisible(int slot) const {
  return m_entries[static_cast<size_t>(slot)].visible.load(std::memory_order_relaxed);
}

// ---- TexturedButtonRenderer ------------------------------------------------

TexturedButtonRenderer::TexturedButtonRenderer(Manager* manager, Texture* texture)
    : Effect(manager), m_texture(texture) {}

int TexturedButtonRenderer::Add() {
  m_entries.emplace_back();
  return static_cast<int>(m_entries.size()) - 1;
}

void TexturedButtonRenderer::SetPosition(int slot, float x, float y, float width, float height) {
  // There is no array lock, because buttons keep no vertex array and Render2d reads these fields
  // directly, so a frame may mix old and new values.
  Entry& entry = m_entries[static_cast<size_t>(slot)];
  entry.x.store(x, std::memory_order_relaxed);
  entry.y.store(y, std::memory_order_relaxed);
  entry.width.store(width, std::memory_order_relaxed);
  entry.height.store(height, std::memory_order_relaxed);
}

void TexturedButtonRenderer::SetUV(int slot, float u, float v) {
  Entry& entry = m_entries[static_cast<size_t>(slot)];
  entry.u.store(u, std::memory_order_relaxed);
  entry.v.store(v, std::memory_order_relaxed);
}

void TexturedButtonRenderer::SetState(int slot, bool state) {
  m_entries[static_cast<size_t>(slot)].state.store(state, std::memory_order_relaxed);
}

void TexturedButtonRenderer::SetVisible(int slot, bool visible) {
  m_entries[static_cast<size_t>(slot)].visible.store(visible, std::memory_order_relaxed);
}

void TexturedButtonRenderer::DrawnArea(std::vector<Bounds>& area) const {
  // Boxes cover the stored rectangles, whether or not the entries are visible.
  AppendEntryBoxes(m_entries, area);
}

void TexturedButtonRenderer::MarkForRedraw(int slot) {
  m_entries[static_cast<size_t>(slot)].redraw.store(true, std::memory_order_release);
}

void TexturedButtonRenderer::TakeRedrawnArea(std::vector<Bounds>& area) {
  // EntryBox<Entry> fits because a button entry stores its lower-left corner and size.
  TakeMarkedBoxes(m_entries, area, EntryBox<Entry>);
}

void TexturedButtonRenderer::Render2d() {
  if (m_entries.empty()) return;
  const float tw = TextureWidth(m_texture), th = TextureHeight(m_texture);
  BindTexture(m_texture);
  glEnable(GL_TEXTURE_2D);
  // Unblended and without the alpha test, cells are drawn opaque, unlike caps and thumbs.
  glDisable(GL_BLEND);
  glDisable(GL_ALPHA_TEST);
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  glBegin(GL_QUADS);
  for (const Entry& entry : m_entries) {
    if (!entry.visible.load(std::memory_order_relaxed)) continue;
    const float x = entry.x.load(std::memory_order_relaxed);
    const float y = entry.y.load(std::memory_order_relaxed);
    const float width = entry.width.load(std::memory_order_relaxed);
    const float height = entry.height.load(std::memory_order_relaxed);
    const float u = entry.u.load(std::memory_order_relaxed);
    const float v = entry.v.load(std::memory_order_relaxed);
    // The true picture is the one below the false one.
    const float s0 = u / tw, s1 = (u + width) / tw;
    // State true moves down one picture height; for example, v 0 and height 20 in a 100-high
    // texture gives t0 0.2 and t1 0.4, while state false gives 0 and 0.2.
    const float t0 = (entry.state.load(std::memory_order_relaxed) ? v + height : v) / th;
    const float t1 = t0 + height / th;
    // The lower screen edge takes t1, the picture's lower row, because v grows downwards in the
    // texture while y grows upwards in the view.
    glTexCoord2f(s0, t1);
    glVertex2f(x, y);
    glTexCoord2f(s1, t1);
    glVertex2f(x + width, y);
    glTexCoord2f(s1, t0);
    glVertex2f(x + width, y + height);
    glTexCoord2f(s0, t0);
    glVertex2f(x, y + height);
  }
  glEnd();
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
}

// ---- TexturedSliderRenderer ------------------------------------------------

TexturedSliderRenderer::TexturedSliderRenderer(Manager* manager, Texture* texture)
    : FanRenderer(manager, texture) {}

int TexturedSliderRenderer::Add() {
  m_entries.emplace_back();
  return static_cast<int>(m_entries.size()) - 1;
}

void TexturedSliderRenderer::Setup(int slot, float u, float v, float width, float height) {
  std::lock_guard<platform::SpinLock> lock(m_arrayLock);
  Entry& entry = m_entries[static_cast<size_t>(slot)];
  entry.u.store(u, std::memory_order_relaxed);
  entry.v.store(v, std::memory_order_relaxed);
  entry.width.store(width, std::memory_order_relaxed);
  entry.height.store(height, std::memory_order_relaxed);
  // Setup also rewrites the vertices once the array exists, so a new cell or size shows without
  // waiting for a move.
  if (m_vertices.Exists()) WriteEntry(slot);
}

void TexturedSliderRenderer::SetPosition(int slot, float x, float y) {
  std::lock_guard<platform::SpinLock> lock(m_arrayLock);
  Entry& entry = m_entries[static_cast<size_t>(slot)];
  entry.x.store(x, std::memory_order_relaxed);
  entry.y.store(y, std::memory_order_relaxed);
  if (m_vertices.Exists()) WriteEntry(slot);
}

void TexturedSliderRenderer::SetVisible(int slot, bool visible) {
  m_entries[static_cast<size_t>(slot)].visible.store(visible, std::memory_order_relaxed);
}

void TexturedSliderRenderer::WriteEntry(int slot) {
  const Entry& entry = m_entries[static_cast<size_t>(slot)];
  const float x = entry.x.load(std::memory_order_relaxed);
  const float y = entry.y.load(std::memory_order_relaxed);
  const float width = entry.width.load(std::memory_order_relaxed);
  const float height = entry.height.load(std::memory_order_relaxed);
  const float u = entry.u.load(std::memory_order_relaxed);
  const float v = entry.v.load(std::memory_order_relaxed);
  const float tw = TextureWidth(m_texture), th = TextureHeight(m_texture);
  // The centre vertex sits in the middle of the thumb and samples the middle of its cell.
  const float centre[kFloatsPerVertex] = {
      (u + 0.5f * width) / tw, (v + 0.5f * height) / th, 0.0f, 0.0f, 1.0f,
      x + 0.5f * width,        y + 0.5f * height,        0.0f};
  m_vertices.SetVertex(slot, 0, centre);
  // v grows with y here: the cell's top row lands on the thumb's lower edge.
  for (int k = 0; k < kCorners; ++k) {
    const CornerTemplate& corner = m_corners[k];
    // Corner signs of 0 or 1 pick the thumb's edges; for example, corner (1, 0) sits at (x +
    // width, y) and samples texel (u + width, v). The normals are the template's and are not
    // turned.
    const float vertex[kFloatsPerVertex] = {(u + corner.a * width) / tw,
                                            (v + corner.b * height) / th,
                                            corner.normal[0],
                                            corner.normal[1],
                                            corner.normal[2],
                                            x + corner.a * width,
                                            y + corner.b * height,
                                            0.0f};
    m_vertices.SetVertex(slot, k + 1, vertex);
  }
}

void TexturedSliderRenderer::DrawnArea(std::vector<Bounds>& area) const {
  // AppendEntryBoxes fits because slider entries store a lower-left corner and size.
  AppendEntryBoxes(m_entries, area);
}

void TexturedSliderRenderer::InitialiseRendering() {
  // The unit square's corners and the first again.
  static constexpr float kSigns[kCorners][2] = {{1, 1}, {1, 0}, {0, 0}, {0, 1}, {1, 1}};
  for (int k = 0; k < kCorners; ++k) {
    const float a = kSigns[k][0], b = kSigns[k][1];
    // The texture coordinates repeat the signs, and WriteEntry scales them by each entry's own
    // cell, since every thumb stores its own u, v, width and height.
    m_corners[k] = {a, b, {kCornerTilt * a, kCornerTilt * b, kCornerTilt}, a, b};
  }
  // Called after the template is filled, as CreateFans requires.
  CreateFans();
}

bool TexturedSliderRenderer::EntryVisible(int slot) const {
  return m_entries[static_cast<size_t>(slot)].visible.load(std::memory_order_relaxed);
}

// ---- TexturedMeters --------------------------------------------------------

TexturedMeters::TexturedMeters(Manager* manager, Texture* texture, float u, float v, float width,
                               float height)
    : Effect(manager), m_texture(texture), m_u(u), m_v(v), m_width(width), m_height(height) {}

int TexturedMeters::Add(float x, float y, const std::atomic<float>* level) {
  // (x, y) is the meter's lower-left corner; level is read every frame without being owned, so it
  // must stay valid while the meter is drawn.
  m_meters.push_back({x, y, level});
  return static_cast<int>(m_meters.size()) - 1;
}

void TexturedMeters::DrawnArea(std::vector<Bounds>& area) const {
  for (const Meter& meter : m_meters) {
    // Each box has the picture's texel size, because meters are drawn unstretched.
    area.push_back(MakeBounds(meter.x, meter.y, meter.x + m_width, meter.y + m_height));
  }
}

float TexturedMeters::Fill(const Meter& meter) const {
  // The engine writes the level without a lock: read it once. NaN counts as 0.
  const float read = meter.level != nullptr ? meter.level->load(std::memory_order_relaxed) : 0.0f;
  // Comparisons with NaN are false, so NaN and negative levels give 0, and levels above 1 give a
  // full bar; for example, height 100 and level 0.37 give 37 pixels.
  return m_height * (read > 0.0f ? std::min(read, 1.0f) : 0.0f);
}

uint64_t TexturedMeters::LiveKey() const {
  // Each rounded bar height is mixed in order, so the key changes only when some bar's rounded
  // height changes.
  uint64_t key = kLiveKeyStart;
  for (const Meter& meter : m_meters) {
    key = MixLiveKey(key, static_cast<uint64_t>(std::lround(Fill(meter))));
  }
  return key;
}

void TexturedMeters::Render2d() {
  if (m_meters.empty()) return;
  // The first pass draws every meter's full rectangle in dark grey, untextured, as the background
  // the bar covers.
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  glColor4f(0.1f, 0.1f, 0.1f, 1.0f);
  glBegin(GL_QUADS);
  for (const Meter& meter : m_meters) Quad(meter.x, meter.y, meter.x + m_width, meter.y + m_height);
  glEnd();

  const float tw = TextureWidth(m_texture), th = TextureHeight(m_texture);
  BindTexture(m_texture);
  glEnable(GL_TEXTURE_2D);
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  const float s0 = m_u / tw, s1 = (m_u + m_width) / tw;
  // bottom is the picture's lowest row, and the bar reveals fill texels upwards from it; for
  // example, height 100 and fill 37 samples rows v + 63 to v + 100.
  const float bottom = (m_v + m_height) / th;
  glBegin(GL_QUADS);
  for (const Meter& meter : m_meters) {
    const float fill = Fill(meter);
    const float top = (m_v + m_height - fill) / th;
    glTexCoord2f(s0, bottom);
    glVertex2f(meter.x, meter.y);
    glTexCoord2f(s1, bottom);
    glVertex2f(meter.x + m_width, meter.y);
    glTexCoord2f(s1, top);
    glVertex2f(meter.x + m_width, meter.y + fill);
    glTexCoord2f(s0, top);
    glVertex2f(meter.x, meter.y + fill);
  }
  glEnd();
  // Leaves texturing off and no texture bound, as the fan and button passes do.
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
}

}  // namespace OD
