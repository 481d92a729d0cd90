// Text of the editor: a font face rasterised with FTGL and FreeType at twice
// the requested size into one glyph texture of our own, and drawn at half
// scale, which gives smoother text. Every metric is therefore half of the
// face's own value, in view pixels.
//
// Threads: a font is created and deleted on the user-interface thread (the
// skin's font calls), preloaded, measured, drawn and unloaded on the render
// thread that owns the GL context. Creating and deleting faces and creating
// glyphs take the process-wide glyph lock, because FTGL shares one FreeType
// library object across the process and FreeType does not guard it.
// Measuring does not need a GL context: glyphs are rasterised into memory and
// reach GL only when the font is preloaded or drawn.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class FTFont;

namespace OD {

// One vertex of batched text: texture coordinate, then position (z is 0).
// The layout is GL_T2F_V3F.
struct FontVertex {
  float s, t;
  float x, y, z;
};

// The process-wide lock around glyph creation and around the creation and
// deletion of faces, shared by every font of every editor in the process.
// Created on first use, destroyed when the library unloads. Recursive:
// preloading holds it while glyphs are created one by one.
std::recursive_mutex& GlyphLock();

// Font folder domains, in the order fonts are looked for.
enum FontDomain : short {
  kLocalDomain,   // machine-wide: /usr/local/share/fonts
  kUserDomain,    // ~/.local/share/fonts
  kSystemDomain,  // /usr/share/fonts
};

// The domain's fonts folder followed by "/", or "" if there is none.
std::string GetFontFolder(short domain);

class Font {
 public:
  // A font choice: a file name or path, and a size in view pixels.
  struct FontSpec {
    std::string name;
    int size = 0;
  };

  // Loads the face from the file at 2 x size pixels (72 dots per inch). A
  // file that is not a face shows the stop alert "Error" / "Unable to load
  // font" and leaves the font without a face. Takes the glyph lock.
  Font(const char* path, int size);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // The first choice that is found (the name as given, then in the fonts
  // folder of the machine, the user and the system, sub-folders included) and
  // loads as a face; null if none does. Choices not found are skipped
  // silently; a file found but not a face alerts once and is skipped.
  static std::unique_ptr<Font> Create(const std::vector<FontSpec>& specs);

  bool IsLoaded() const { return m_face != nullptr; }
  int Size() const { return m_size; }

  // Creates the glyphs of the character codes 32 to 126 under the glyph lock
  // and uploads the glyph texture. Render thread, GL context current.
  void Preload();
  // Deletes the face and the glyph texture. Render thread, GL context current
  // (the one that was current at Preload).
  void Unload();

  // Metrics in view pixels: half of the face's. Render thread.
  float GetStringWidth(const char* text) const;
  void BBox(const char* text, float& x0, float& y0, float& z0, float& x1, float& y1,
            float& z1) const;
  float LineHeight() const;
  float Descender() const;  // negative: below the baseline
  float Ascender() const;

  // Draws the text in the current colour with its baseline starting at (x, y)
  // rounded down to whole pixels. Render thread, GL context current.
  void Draw(const char* text, float x, float y) const;

  // Writes the quads Draw would draw, four vertices per drawn glyph (top-left,
  // bottom-left, bottom-right, top-right), and returns the number of vertices
  // written: at most 4 x the text's length in bytes. No GL calls.
  int DrawIntoBuffer(FontVertex* vertices, const char* text, float x, float y) const;

  // Binds the glyph texture, uploading glyphs created since the last upload.
  // Render thread, GL context current.
  void BindGlyphTexture() const;
  // Counts changes of the glyph texture's size: texture coordinates written
  // by DrawIntoBuffer hold only while it stays the same.
  unsigned TextureGeneration() const { return m_atlas.generation; }
  // The glyph texture's GL name, 0 before the first upload and after Unload.
  unsigned GlyphTextureId() const { return m_texture; }

 private:
  class Face;
  friend class Face;

  // A glyph rasterised at face size, placed in the atlas.
  struct Glyph {
    uint32_t index = 0;           // the face's glyph index, for kerning
    int atlasX = 0, atlasY = 0;   // top-left texel of the bitmap
    int width = 0, height = 0;    // bitmap size in texels
    float left = 0, top = 0;      // bearings of the bitmap from the pen
    float advanceX = 0, advanceY = 0;
    float box[6] = {};            // outline box: x0, y0, z0, x1, y1, z1
  };

  // The glyph texture's pixels (one alpha byte per texel, row 0 at t = 0),
  // packed in shelves; it grows by doubling when a glyph does not fit.
  struct Atlas {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    int shelfX = 0, shelfY = 0, shelfHeight = 0;
    bool dirty = false;
    unsigned generation = 0;
  };

  // One glyph placed on the pen line: the layout both Draw and
  // DrawIntoBuffer follow.
  struct Placed {
    int glyph;
    float left, top, right, bottom;
  };

  // Called by FTGL (through Face) for the character being created.
  void* MakeGlyph(void* slot);
  // The glyph of a character code, created on first use; -1 if none.
  int FindGlyph(uint32_t code) const;
  bool PlaceInAtlas(int width, int height, int& x, int& y);
  template <typename Visit>
  float Walk(const char* text, Visit visit) const;
  void Layout(const char* text, float x, float y, std::vector<Placed>& placed) const;
  // Kerning of a glyph pair in face pixels (x returned, y through the
  // argument); 0 when either has no glyph.
  float Kerning(int left, int right, float& y) const;
  void UploadIfNeeded() const;
  void DeleteFace();

  Face* m_face = nullptr;
  int m_size = 0;
  mutable void* m_ftFace = nullptr;  // the FreeType face inside FTGL's, for kerning
  mutable uint32_t m_creating = 0;   // the character code whose glyph FTGL is creating
  mutable int m_created = -1;

  // The glyph cache fills on demand during const operations (measuring and
  // drawing create the glyphs they need).
  mutable std::vector<Glyph> m_glyphs;
  mutable std::unordered_map<uint32_t, int> m_glyphOfCode;
  mutable Atlas m_atlas;
  mutable unsigned m_texture = 0;
  mutable int m_textureWidth = 0, m_textureHeight = 0;
};

}  // namespace OD
