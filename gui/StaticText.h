// Text that does not change from frame to frame (the version banner, group
// titles), drawn from one vertex array with one texture bind. The array is
// rebuilt on the render thread after an entry was added or changed.
//
// Threads: entries are added by the user-interface thread before the render
// thread starts, and by the render thread while it positions the elements;
// everything else runs on the render thread with the GL context current.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gui/Effect.h"
#include "gui/Font.h"
#include "gui/Geometry.h"

namespace OD {

class StaticText : public Effect {
 public:
  struct Entry {
    std::string text;
    const Vec4* colour;  // read every frame; its owner keeps it alive
    float x, y;          // start of the baseline, view pixels
    int firstVertex;
    int vertexCount;     // 4 x the text's length
    bool visible;
  };

  // mainFont answers the manager's main font (null when it has none) each
  // time the text is built or drawn.
  StaticText(Manager* manager, std::function<const Font*()> mainFont);

  // Appends a visible entry and returns its index.
  int Add(const std::string& text, float x, float y, const Vec4* colour);
  void Modify(int index, const std::string& text);
  void SetVisible(int index, bool visible);
  // The entry's baseline starts at (x, y) from the next frame on (render
  // thread, or before it starts).
  void Move(int index, float x, float y);

  const Entry& GetEntry(int index) const { return m_entries.at(index); }
  int EntryCount() const { return static_cast<int>(m_entries.size()); }
  const std::vector<FontVertex>& Vertices() const { return m_vertices; }

  void Render2d() override;
  void InitialiseRendering() override;
  // Every entry's glyph quads.
  void DrawnArea(std::vector<Bounds>& area) const override;

 private:
  std::function<const Font*()> m_mainFont;
  std::vector<Entry> m_entries;
  std::vector<FontVertex> m_vertices;
  bool m_dirty = true;
  // The glyph texture the array's texture coordinates were written for.
  const Font* m_builtFor = nullptr;
  unsigned m_builtGeneration = 0;
};

}  // namespace OD
