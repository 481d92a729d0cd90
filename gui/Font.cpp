#include "gui/Font.h"

#include <GL/gl.h>
#include <FTGL/ftgl.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <sys/stat.h>

#include "platform/FontFolders.h"
#include "platform/StopAlert.h"

namespace OD {
namespace {

// Faces are rasterised at this many times the requested size and drawn
// scaled back by its inverse.
constexpr int kRasterScale = 2;
constexpr float kDrawScale = 0.5f;

// The glyph texture starts at this size and doubles as glyphs need room, up
// to the largest size every GL implementation we meet accepts.
constexpr int kFirstAtlasSize = 256;
constexpr int kMaxAtlasSize = 4096;
// Empty texels around each glyph: drawn at half size with linear filtering,
// a glyph samples one texel beyond its edge, which must not be a neighbour.
constexpr int kAtlasPadding = 2;

// Printable ASCII: the glyphs every editor needs from its first frame.
constexpr uint32_t kFirstPreloaded = 32;
constexpr uint32_t kLastPreloaded = 126;

// An FTGL glyph that only carries the metrics FTGL reads (advance and box):
// the bitmap goes to the font's own atlas, and FTGL never draws it.
class MetricsGlyph : public FTGlyph {
 public:
  explicit MetricsGlyph(FT_GlyphSlot slot)
      : FTGlyph(slot), m_advance(slot->advance.x / 64.0, slot->advance.y / 64.0) {}
  const FTPoint& Render(const FTPoint&, int) override { return m_advance; }

 private:
  FTPoint m_advance;
};

bool IsReadableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(path.c_str(), R_OK) == 0;
}

// UTF-8 to character codes; a byte that starts no valid sequence stands for
// itself, so Latin-1 text still draws.
void DecodeUtf8(const char* text, std::vector<uint32_t>& codes) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    const unsigned char lead = *p;
    int extra = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : 0;
    if (lead >= 0xF5) extra = 0;
    uint32_t code = extra == 3 ? lead & 0x07u : extra == 2 ? lead & 0x0Fu : lead & 0x1Fu;
    int i = 1;
    for (; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) break;
      code = (code << 6) | (p[i] & 0x3Fu);
    }
    if (extra == 0 || i <= extra) {
      codes.push_back(lead);
      ++p;
    } else {
      codes.push_back(code);
      p += extra + 1;
    }
  }
}

}  // namespace

std::recursive_mutex& GlyphLock() {
  static std::recursive_mutex lock;
  return lock;
}

std::string GetFontFolder(short domain) {
  std::string folder;
  switch (domain) {
    case kLocalDomain: folder = platform::FontFolder(platform::FontDomain::Machine); break;
    case kUserDomain: folder = platform::FontFolder(platform::FontDomain::User); break;
    case kSystemDomain: folder = platform::FontFolder(platform::FontDomain::System); break;
    default: break;
  }
  return folder.empty() ? folder : folder + "/";
}

// FTGL's texture font with glyph creation handed to the owning Font: FTGL
// loads the face, sizes it and loads each glyph's outline; the Font
// rasterises the glyph into its own texture.
class Font::Face : public FTTextureFont {
 public:
  Face(const char* path, Font* owner) : FTTextureFont(path), m_owner(owner) {}

 protected:
  FTGlyph* MakeGlyph(FT_GlyphSlot slot) override {
    return static_cast<FTGlyph*>(m_owner->MakeGlyph(slot));
  }

 private:
  Font* m_owner;
};

Font::Font(const char* path, int size) : m_size(size) {
  bool loaded = false;
  {
    std::lock_guard<std::recursive_mutex> lock(GlyphLock());
    auto face = std::make_unique<Face>(path, this);
    if (face->Error() == 0 && size > 0 &&
        face->FaceSize(static_cast<unsigned>(kRasterScale * size), 72)) {
      m_face = face.release();
      loaded = true;
    }
  }
  if (!loaded) platform::ShowStopAlert("Error", "Unable to load font");
}

Font::~Font() { DeleteFace(); }

void Font::DeleteFace() {
  if (m_face == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(GlyphLock());
  delete m_face;
  m_face = nullptr;
  m_ftFace = nullptr;
  m_glyphs.clear();
  m_glyphOfCode.clear();
  m_atlas = Atlas{};
}

std::unique_ptr<Font> Font::Create(const std::vector<FontSpec>& specs) {
  static constexpr short kDomains[] = {kLocalDomain, kUserDomain, kSystemDomain};
  std::set<std::string> failed;  // alert once per file that is not a face
  for (const FontSpec& spec : specs) {
    if (spec.name.empty()) continue;
    std::string path = IsReadableFile(spec.name) ? spec.name : std::string();
    for (short domain : kDomains) {
      if (!path.empty()) break;
      const std::string folder = GetFontFolder(domain);
      if (!folder.empty()) path = platform::FindFontFile(folder, spec.name);
    }
    if (path.empty() || failed.count(path) != 0) continue;
    auto font = std::make_unique<Font>(path.c_str(), spec.size);
    if (font->IsLoaded()) return font;
    failed.insert(path);
  }
  return nullptr;
}

void* Font::MakeGlyph(void* slotPointer) {
  auto slot = static_cast<FT_GlyphSlot>(slotPointer);
  m_ftFace = slot->face;
  // Index 0 is the face's "missing character" box: the character has no glyph.
  if (slot->glyph_index == 0) return nullptr;

  // The box comes from the outline, so it is read before rasterising.
  auto ftglGlyph = std::make_unique<MetricsGlyph>(slot);
  Glyph glyph;
  glyph.index = slot->glyph_index;
  glyph.advanceX = slot->advance.x / 64.0f;
  glyph.advanceY = slot->advance.y / 64.0f;
  const FTBBox& box = ftglGlyph->BBox();
  const float corners[6] = {box.Lower().Xf(), box.Lower().Yf(), box.Lower().Zf(),
                            box.Upper().Xf(), box.Upper().Yf(), box.Upper().Zf()};
  std::copy(std::begin(corners), std::end(corners), glyph.box);

  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0 ||
      slot->format != FT_GLYPH_FORMAT_BITMAP)
    return nullptr;
  const FT_Bitmap& bitmap = slot->bitmap;
  glyph.width = static_cast<int>(bitmap.width);
  glyph.height = static_cast<int>(bitmap.rows);
  glyph.left = static_cast<float>(slot->bitmap_left);
  glyph.top = static_cast<float>(slot->bitmap_top);
  if (glyph.width > 0 && glyph.height > 0) {
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.pitch <= 0) return nullptr;
    if (!PlaceInAtlas(glyph.width, glyph.height, glyph.atlasX, glyph.atlasY)) return nullptr;
    for (int row = 0; row < glyph.height; ++row) {
      std::memcpy(&m_atlas.pixels[static_cast<size_t>(glyph.atlasY + row) * m_atlas.width +
                                  glyph.atlasX],
                  bitmap.buffer + static_cast<size_t>(row) * bitmap.pitch, glyph.width);
    }
  }
  m_glyphs.push_back(glyph);
  m_created = static_cast<int>(m_glyphs.size()) - 1;
  return ftglGlyph.release();
}

bool Font::PlaceInAtlas(int width, int height, int& x, int& y) {
  Atlas& a = m_atlas;
  if (a.width == 0) {
    a.width = a.height = kFirstAtlasSize;
    a.pixels.assign(static_cast<size_t>(a.width) * a.height, 0);
    a.shelfX = a.shelfY = kAtlasPadding;
    a.shelfHeight = 0;
  }
  for (;;) {
    if (a.shelfX + width + kAtlasPadding > a.width && a.shelfX > kAtlasPadding) {
      a.shelfY += a.shelfHeight + kAtlasPadding;
      a.shelfX = kAtlasPadding;
      a.shelfHeight = 0;
    }
    if (a.shelfX + width + kAtlasPadding <= a.width &&
        a.shelfY + height + kAtlasPadding <= a.height) {
      x = a.shelfX;
      y = a.shelfY;
      a.shelfX += width + kAtlasPadding;
      a.shelfHeight = std::max(a.shelfHeight, height);
      a.dirty = true;
      return true;
    }
    // Grow towards a square; rows keep their texel positions.
    const bool tooWide = width + 2 * kAtlasPadding > a.width;
    if (tooWide || a.width < a.height) {
      if (a.width >= kMaxAtlasSize) return false;
      std::vector<uint8_t> wider(static_cast<size_t>(a.width) * 2 * a.height, 0);
      for (int row = 0; row < a.height; ++row)
        std::memcpy(&wider[static_cast<size_t>(row) * a.width * 2],
                    &a.pixels[static_cast<size_t>(row) * a.width], a.width);
      a.pixels.swap(wider);
      a.width *= 2;
    } else {
      if (a.height >= kMaxAtlasSize) return false;
      a.height *= 2;
      a.pixels.resize(static_cast<size_t>(a.width) * a.height, 0);
    }
    ++a.generation;
  }
}

int Font::FindGlyph(uint32_t code) const {
  const auto found = m_glyphOfCode.find(code);
  if (found != m_glyphOfCode.end()) return found->second;
  if (m_face == nullptr) return -1;
  std::lock_guard<std::recursive_mutex> lock(GlyphLock());
  // FTGL loads the character's glyph into the face's slot and hands it to
  // MakeGlyph; measuring the one character is the way to ask it.
  m_creating = code;
  m_created = -1;
  const wchar_t text[2] = {static_cast<wchar_t>(code), 0};
  m_face->Advance(text);
  m_glyphOfCode.emplace(code, m_created);
  return m_created;
}

float Font::Kerning(int left, int right, float& y) const {
  y = 0;
  if (left < 0 || right < 0 || m_ftFace == nullptr) return 0;
  FT_Vector kerning{};
  // A face that cannot tell counts as having no kerning for the pair, as in
  // FTGL's own advance, so widths and drawn text agree.
  if (FT_Get_Kerning(static_cast<FT_Face>(m_ftFace), m_glyphs[left].index,
                     m_glyphs[right].index, FT_KERNING_UNFITTED, &kerning) != 0)
    return 0;
  y = kerning.y / 64.0f;
  return kerning.x / 64.0f;
}

// Visits each glyph of the text with the pen position before it, in face
// pixels from the start; returns the pen's x after the text (the face's
// advance of the text).
template <typename Visit>
float Font::Walk(const char* text, Visit visit) const {
  if (text == nullptr || m_face == nullptr) return 0;
  std::vector<uint32_t> codes;
  DecodeUtf8(text, codes);
  float penX = 0, penY = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    const int glyph = FindGlyph(codes[i]);
    if (glyph < 0) continue;  // passed over without moving the pen
    const int next = i + 1 < codes.size() ? FindGlyph(codes[i + 1]) : -1;
    float kernY = 0;
    const float kernX = Kerning(glyph, next, kernY);
    visit(glyph, penX, penY);
    penX += kernX + m_glyphs[glyph].advanceX;
    penY += kernY + m_glyphs[glyph].advanceY;
  }
  return penX;
}

void Font::Layout(const char* text, float x, float y, std::vector<Placed>& placed) const {
  const float originX = std::floor(x), originY = std::floor(y);
  Walk(text, [&](int glyph, float penX, float penY) {
    const Glyph& g = m_glyphs[glyph];
    Placed p;
    p.glyph = glyph;
    p.left = originX + kDrawScale * (penX + g.left);
    p.top = originY + kDrawScale * (penY + g.top);
    p.right = p.left + kDrawScale * g.width;
    p.bottom = p.top - kDrawScale * g.height;
    placed.push_back(p);
  });
}

float Font::GetStringWidth(const char* text) const {
  return kDrawScale * Walk(text, [](int, float, float) {});
}

void Font::BBox(const char* text, float& x0, float& y0, float& z0, float& x1, float& y1,
                float& z1) const {
  float box[6] = {0, 0, 0, 0, 0, 0};
  bool first = true;
  Walk(text, [&](int glyph, float penX, float penY) {
    const float* g = m_glyphs[glyph].box;
    const float moved[6] = {g[0] + penX, g[1] + penY, g[2], g[3] + penX, g[4] + penY, g[5]};
    for (int i = 0; i < 3; ++i) {
      box[i] = first ? moved[i] : std::min(box[i], moved[i]);
      box[i + 3] = first ? moved[i + 3] : std::max(box[i + 3], moved[i + 3]);
    }
    first = false;
  });
  x0 = kDrawScale * box[0];
  y0 = kDrawScale * box[1];
  z0 = kDrawScale * box[2];
  x1 = kDrawScale * box[3];
  y1 = kDrawScale * box[4];
  z1 = kDrawScale * box[5];
}

float Font::LineHeight() const { return m_face ? kDrawScale * m_face->LineHeight() : 0; }
float Font::Descender() const { return m_face ? kDrawScale * m_face->Descender() : 0; }
float Font::Ascender() const { return m_face ? kDrawScale * m_face->Ascender() : 0; }

int Font::DrawIntoBuffer(FontVertex* vertices, const char* text, float x, float y) const {
  std::vector<Placed> placed;
  Layout(text, x, y, placed);
  const float sScale = m_atlas.width > 0 ? 1.0f / m_atlas.width : 0;
  const float tScale = m_atlas.height > 0 ? 1.0f / m_atlas.height : 0;
  FontVertex* v = vertices;
  for (const Placed& p : placed) {
    const Glyph& g = m_glyphs[p.glyph];
    const float s0 = g.atlasX * sScale, s1 = (g.atlasX + g.width) * sScale;
    const float t0 = g.atlasY * tScale, t1 = (g.atlasY + g.height) * tScale;
    *v++ = {s0, t0, p.left, p.top, 0};
    *v++ = {s0, t1, p.left, p.bottom, 0};
    *v++ = {s1, t1, p.right, p.bottom, 0};
    *v++ = {s1, t0, p.right, p.top, 0};
  }
  return static_cast<int>(v - vertices);
}

void Font::UploadIfNeeded() const {
  if (m_texture == 0) {
    glGenTextures(1, &m_texture);
    m_textureWidth = m_textureHeight = 0;
  }
  glBindTexture(GL_TEXTURE_2D, m_texture);
  if (m_atlas.width == 0) return;
  if (!m_atlas.dirty && m_textureWidth == m_atlas.width && m_textureHeight == m_atlas.height)
    return;
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA8, m_atlas.width, m_atlas.height, 0, GL_ALPHA,
               GL_UNSIGNED_BYTE, m_atlas.pixels.data());
  glPopClientAttrib();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  m_textureWidth = m_atlas.width;
  m_textureHeight = m_atlas.height;
  m_atlas.dirty = false;
}

void Font::BindGlyphTexture() const { UploadIfNeeded(); }

void Font::Preload() {
  if (m_face == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(GlyphLock());
  for (uint32_t code = kFirstPreloaded; code <= kLastPreloaded; ++code) FindGlyph(code);
  UploadIfNeeded();
}

void Font::Unload() {
  if (m_texture != 0) glDeleteTextures(1, &m_texture);
  m_texture = 0;
  m_textureWidth = m_textureHeight = 0;
  DeleteFace();
}

void Font::Draw(const char* text, float x, float y) const {
  if (m_face == nullptr || text == nullptr) return;
  std::vector<Placed> placed;
  Layout(text, x, y, placed);  // creates any glyph not made yet
  UploadIfNeeded();
  const float sScale = m_atlas.width > 0 ? 1.0f / m_atlas.width : 0;
  const float tScale = m_atlas.height > 0 ? 1.0f / m_atlas.height : 0;
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_ALPHA_TEST);
  glAlphaFunc(GL_GREATER, 0);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_TEXTURE_2D);
  glBegin(GL_QUADS);
  for (const Placed& p : placed) {
    const Glyph& g = m_glyphs[p.glyph];
    const float s0 = g.atlasX * sScale, s1 = (g.atlasX + g.width) * sScale;
    const float t0 = g.atlasY * tScale, t1 = (g.atlasY + g.height) * tScale;
    glTexCoord2f(s0, t0);
    glVertex3f(p.left, p.top, 0);
    glTexCoord2f(s0, t1);
    glVertex3f(p.left, p.bottom, 0);
    glTexCoord2f(s1, t1);
    glVertex3f(p.right, p.bottom, 0);
    glTexCoord2f(s1, t0);
    glVertex3f(p.right, p.top, 0);
  }
  glEnd();
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_BLEND);
}

}  // namespace OD
