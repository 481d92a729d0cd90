/*
 * Holds text entries that Add, Modify, Move and SetVisible edit, and packs every entry's glyph
 * quads into one shared vertex array that Render2d draws entry by entry. Edits only mark the array
 * dirty. Render2d rebuilds the array before drawing when it is dirty, or when the main font or its
 * glyph texture generation differs from the one the array was built for. Each entry owns the slice
 * [firstVertex, firstVertex + vertexCount) of that array.
 */
#include "gui/StaticText.h"

#include <GL/gl.h>

namespace OD {

StaticText::StaticText(Manager* manager, std::function<const Font*()> mainFont)
    : Effect(manager), m_mainFont(std::move(mainFont)) {}

int StaticText::Add(const std::string& text, float x, float y, const Vec4* colour) {
  // Four vertices per byte of text; firstVertex is assigned at the next rebuild.
  m_entries.push_back(Entry{text, colour, x, y, 0, 4 * static_cast<int>(text.size()), true});
  m_dirty = true;
  return static_cast<int>(m_entries.size()) - 1;
}

void StaticText::Modify(int index, const std::string& text) {
  Entry& entry = m_entries.at(index);
  entry.text = text;
  entry.vertexCount = 4 * static_cast<int>(text.size());
  m_dirty = true;
}

void StaticText::SetVisible(int index, bool visible) { m_entries.at(index).visible = visible; }

void StaticText::Move(int index, float x, float y) {
  Entry& entry = m_entries.at(index);
  // An unchanged position does not force a rebuild.
  if (entry.x == x && entry.y == y) return;
  entry.x = x;
  entry.y = y;
  m_dirty = true;
}

void StaticText::InitialiseRendering() {
  m_dirty = false;
  const Font* font = m_mainFont();
  if (font == nullptr) return;
  int total = 0;
  for (Entry& entry : m_entries) {
    // Slices are laid end to end: entries "ab" and "xyz" get firstVertex 0 and 8, for a total of
    // 20 vertices.
    entry.firstVertex = total;
    total += entry.vertexCount;
  }
  // Quads of characters without a glyph stay empty (all zero): drawn, they
  // cover no pixel.
  m_vertices.assign(total, FontVertex{0, 0, 0, 0, 0});
  for (const Entry& entry : m_entries)
    font->DrawIntoBuffer(m_vertices.data() + entry.firstVertex, entry.text.c_str(), entry.x,
                         entry.y);
  m_builtFor = font;
  m_builtGeneration = font->TextureGeneration();
}

void StaticText::DrawnArea(std::vector<Bounds>& area) const {
  for (const Entry& entry : m_entries) {
    const int end = entry.firstVertex + entry.vertexCount;
    // Entries added or grown after the last rebuild have no valid slice yet and are skipped.
    if (entry.vertexCount <= 0 || end > static_cast<int>(m_vertices.size())) continue;
    Bounds box;
    for (int i = entry.firstVertex; i < end; ++i) {
      const FontVertex& vertex = m_vertices[static_cast<size_t>(i)];
      box.Expand(MakeBounds(vertex.x, vertex.y, vertex.x, vertex.y));
    }
    area.push_back(box);
  }
}

void StaticText::Render2d() {
  const Font* font = m_mainFont();
  if (font == nullptr) return;
  // A glyph made after the array was built may have grown the glyph texture,
  // which moves every texture coordinate.
  if (m_dirty || font != m_builtFor || font->TextureGeneration() != m_builtGeneration)
    InitialiseRendering();
  if (m_vertices.empty()) return;

  font->BindGlyphTexture();
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_ALPHA_TEST);
  glAlphaFunc(GL_GREATER, 0);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Saves the client vertex-array state that glInterleavedArrays changes; it is restored after the
  // loop.
  glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
  static_assert(sizeof(FontVertex) == 5 * sizeof(float), "GL_T2F_V3F layout");
  glInterleavedArrays(GL_T2F_V3F, 0, m_vertices.data());
  for (const Entry& entry : m_entries) {
    // Hidden entries keep their slice but are not drawn; an entry without a colour uses whatever
    // colour is current.
    if (!entry.visible || entry.vertexCount == 0) continue;
    if (entry.colour != nullptr)
      glColor4f(entry.colour->x, entry.colour->y, entry.colour->z, entry.colour->w);
    glDrawArrays(GL_QUADS, entry.firstVertex, entry.vertexCount);
  }
  glPopClientAttrib();
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_BLEND);
}

}  // namespace OD
