// The batched renderers of the textured controls: knob caps, buttons, slider
// thumbs and level meters, each drawing every entry of one texture in one
// pass after the element tree. A textured control owns one entry (its slot)
// in a renderer: it writes the entry's position once, its angle, state or
// thumb position whenever its value changes and its visibility when it is
// shown or hidden; the renderer reads the entries every frame.
//
// Knob caps and slider thumbs are triangle fans drawn from one interleaved
// array per renderer (texture coordinate, normal, position: GL_T2F_N3F_V3F),
// six vertices per entry, through the vertex program "knobshader.txt" from
// the plug-in's own resource folder, which lights them with the two lights
// the manager sets up. Buttons and meters are quads emitted each frame.
//
// Texture coordinates are given in texels of the renderer's texture, (0, 0)
// at the top-left of the image and v growing downwards; positions are view
// coordinates.
//
// Threads: the skin creates the renderers and Add()s their entries on the
// user-interface thread before the render thread starts; slots are never
// removed. After that, the entry setters run on the user-interface thread
// (ParameterChange, mouse handlers, SetVisible) and on the render thread
// (FinalPosition), and the Effect operations on the render thread. Entry
// fields and the vertex arrays are relaxed atomics, read by the render
// thread without a lock: a frame may show an entry half updated. Writers of
// one renderer's array take its spin lock for the few stores of one entry,
// so that the last writer's values are the ones that stay. Nothing here
// allocates after the render thread has started, except InitialiseRendering.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "gui/Effect.h"
#include "platform/Sync.h"

namespace OD {

class Texture;

// The name of the vertex program resource that lights caps and thumbs.
inline constexpr const char* kKnobShaderName = "knobshader.txt";

// An ARB vertex program read from the plug-in's own resource folder (never
// from a skin). Render thread only, GL context current.
class VertexProgram {
 public:
  // Reads the resource whole; a missing one gives an empty text.
  void Load(const char* name);
  // Compiles the text into a new program when the GL has vertex programs
  // (else does nothing and Id() stays 0). A program that does not compile
  // prints "error at position: %d\n%s\n" to standard error; its id is kept
  // until Delete. Returns GL's error position: -1 when the text compiled.
  int Compile();
  // Binds and enables the program if it compiled. A program that did not
  // compile would make GL refuse every draw: the caps and thumbs are drawn
  // unlit instead of not at all.
  void Enable() const;
  void Disable() const;
  void Delete();

  const std::string& Text() const { return m_text; }
  void SetText(std::string text) { m_text = std::move(text); }
  unsigned Id() const { return m_id; }

 private:
  std::string m_text;
  unsigned m_id = 0;
  bool m_compiled = false;
};

// One vertex of the caps' and thumbs' arrays, as GL_T2F_N3F_V3F lays it out.
inline constexpr int kFloatsPerVertex = 8;
inline constexpr int kVerticesPerEntry = 6;  // the centre, four corners, the first corner again
inline constexpr int kFloatsPerEntry = kFloatsPerVertex * kVerticesPerEntry;

// A corner of the cap or thumb: the signs that place it, its normal tilted
// outwards like a dome, and its texture coordinate in texels.
struct CornerTemplate {
  float a, b;  // sign pair: (f, g) of a knob, (a, b) of a slider thumb
  float normal[3];
  float u, v;
};
inline constexpr int kCorners = 5;
// How far the corner normals lean outwards: 1 / sqrt(3) in each axis.
inline constexpr float kCornerTilt = 0.577f;

// The interleaved vertex array of a fan renderer. The render thread makes it
// at InitialiseRendering and draws from it; writers store whole floats.
class FanArray {
 public:
  // Makes room for entries (zeroed) the first time; the array then stays
  // until the renderer goes, so that a writer never finds it freed.
  void Create(int entries);
  bool Exists() const { return m_data.load(std::memory_order_acquire) != nullptr; }
  void SetVertex(int entry, int vertex, const float (&values)[kFloatsPerVertex]);
  float At(int entry, int vertex, int index) const;
  // For GL: the floats as GL_T2F_N3F_V3F reads them.
  const float* Data() const;
  // Draws the fans of the entries visible(slot) says, with one GL call
  // (render thread, arrays set up).
  template <typename Visible>
  void DrawFans(Visible visible);

 private:
  void DrawCollected(int count);

  std::unique_ptr<std::atomic<float>[]> m_storage;
  std::atomic<std::atomic<float>*> m_data{nullptr};
  int m_entries = 0;
  // The first vertex and the vertex count of each fan drawn (render thread).
  std::vector<int> m_firsts, m_counts;
};

template <typename Visible>
void FanArray::DrawFans(Visible visible) {
  int count = 0;
  for (int slot = 0; slot < m_entries; ++slot) {
    if (visible(slot)) m_firsts[static_cast<size_t>(count++)] = slot * kVerticesPerEntry;
  }
  DrawCollected(count);
}

// ---- Lit fans ------------------------------------------------------------

// What the knob and slider renderers share: one interleaved array of
// six-vertex fans (a centre and five corners) for all their entries,
// rewritten entry by entry under a spin lock, and the vertex program that
// lights them.
class FanRenderer : public Effect {
 public:
  FanRenderer(Manager* manager, Texture* texture) : Effect(manager), m_texture(texture) {}

  // Draws every visible entry's fan in one pass.
  void Render2d() override;
  void ShutdownRendering() override;

  virtual int EntryCount() const = 0;
  const FanArray& Vertices() const { return m_vertices; }
  // GL's error position for the program: -1 when it compiled, -2 before
  // InitialiseRendering or without vertex programs.
  int ProgramErrorPosition() const { return m_programError.load(std::memory_order_acquire); }

 protected:
  virtual bool EntryVisible(int slot) const = 0;
  // Writes the entry's six vertices from what it stores (array lock held).
  virtual void WriteEntry(int slot) = 0;
  // Compiles the program and, when there are entries, builds the array from
  // them (the corner template set first).
  void CreateFans();

  Texture* m_texture;
  FanArray m_vertices;
  VertexProgram m_program;
  CornerTemplate m_corners[kCorners] = {};
  platform::SpinLock m_arrayLock;
  std::atomic<int> m_programError{-2};
};

// ---- Knob caps ----------------------------------------------------------

class TexturedKnobRenderer : public FanRenderer {
 public:
  struct Entry {
    std::atomic<float> x{0.0f}, y{0.0f};  // centre
    std::atomic<float> radius{0.0f};
    std::atomic<float> angle{0.0f};  // radians; pi / 2 shows the cap upright
    std::atomic<bool> visible{true};
    std::atomic<bool> redraw{false};  // marked for redrawing
  };

  // The cap picture is the size x size square at (u, v) in texture's texels.
  TexturedKnobRenderer(Manager* manager, Texture* texture, float u, float v, float size);

  // A new entry (zeroed, visible); returns its slot.
  int Add();
  // Stores the centre and radius; the array takes them at
  // InitialiseRendering and at the next SetAngle.
  void SetPosition(int slot, float x, float y, float radius);
  // Stores the angle and, once the array exists, turns the entry's corners
  // and normals: larger angles turn the cap clockwise.
  void SetAngle(int slot, float angle);
  void SetVisible(int slot, bool visible);

  void InitialiseRendering() override;
  // Each cap's square at any angle; for a cap clear outside its circle,
  // the circle's square.
  void DrawnArea(std::vector<Bounds>& area) const override;
  // Marks the entry's picture for redrawing (any thread).
  void MarkForRedraw(int slot);
  void TakeRedrawnArea(std::vector<Bounds>& area) override;

  int EntryCount() const override { return static_cast<int>(m_entries.size()); }
  const Entry& GetEntry(int slot) const { return m_entries[static_cast<size_t>(slot)]; }

 private:
  bool EntryVisible(int slot) const override;
  // From the stored centre, radius and angle.
  void WriteEntry(int slot) override;

  // How far the cap's visible texels reach from its centre, in radii (the
  // texture is read once, as rendering starts).
  void MeasureCapReach();
  Bounds CapBox(const Entry& entry) const;

  static constexpr float kSquareCapReach = 1.4143f;
  std::deque<Entry> m_entries;
  float m_u, m_v, m_size;
  float m_capReach = kSquareCapReach;  // render thread
};

// ---- Buttons, indicators --------------------------------------------------

// Each button cell holds two pictures stacked in the texture: the one at
// (u, v) for state false, the one right below it, at (u, v + height), for
// state true. Drawn unblended.
class TexturedButtonRenderer : public Effect {
 public:
  struct Entry {
    std::atomic<float> x{0.0f}, y{0.0f}, width{0.0f}, height{0.0f};
    std::atomic<float> u{0.0f}, v{0.0f};  // texels
    std::atomic<bool> state{false};
    std::atomic<bool> visible{true};
    std::atomic<bool> redraw{false};  // marked for redrawing
  };

  TexturedButtonRenderer(Manager* manager, Texture* texture);

  int Add();
  void SetPosition(int slot, float x, float y, float width, float height);
  void SetUV(int slot, float u, float v);
  void SetState(int slot, bool state);
  void SetVisible(int slot, bool visible);

  void Render2d() override;
  // Live once it draws an indicator: indicators show the engine's flags.
  void SetLive() { m_live = true; }
  bool IsLive() const override { return m_live; }
  // Still of itself: the indicators that make it live report their lamps'
  // changes, and every other picture changes with an event the editor hears.
  uint64_t LiveKey() const override { return 0; }
  void DrawnArea(std::vector<Bounds>& area) const override;
  // Marks the entry's picture for redrawing (any thread).
  void MarkForRedraw(int slot);
  void TakeRedrawnArea(std::vector<Bounds>& area) override;

  int EntryCount() const { return static_cast<int>(m_entries.size()); }
  const Entry& GetEntry(int slot) const { return m_entries[static_cast<size_t>(slot)]; }

 private:
  std::deque<Entry> m_entries;
  Texture* m_texture;
  bool m_live = false;
};

// ---- Slider thumbs --------------------------------------------------------

// The cell's top texel row is drawn at the thumb's lower edge: thumb
// pictures are stored upside down compared with buttons and knob caps.
class TexturedSliderRenderer : public FanRenderer {
 public:
  struct Entry {
    std::atomic<float> x{0.0f}, y{0.0f};  // lower-left corner
    std::atomic<float> width{0.0f}, height{0.0f};
    std::atomic<float> u{0.0f}, v{0.0f};  // texels
    std::atomic<bool> visible{true};
  };

  TexturedSliderRenderer(Manager* manager, Texture* texture);

  int Add();
  // The thumb picture: width x height texels at (u, v); also the thumb's size.
  void Setup(int slot, float u, float v, float width, float height);
  // Stores the thumb's lower-left corner and, once the array exists, moves
  // the entry's vertices there.
  void SetPosition(int slot, float x, float y);
  void SetVisible(int slot, bool visible);

  void InitialiseRendering() override;
  // Each thumb where it is now.
  void DrawnArea(std::vector<Bounds>& area) const override;

  int EntryCount() const override { return static_cast<int>(m_entries.size()); }
  const Entry& GetEntry(int slot) const { return m_entries[static_cast<size_t>(slot)]; }

 private:
  bool EntryVisible(int slot) const override;
  void WriteEntry(int slot) override;

  std::deque<Entry> m_entries;
};

// ---- Level meters ---------------------------------------------------------

// Bars that grow from the bottom over a dark background and reveal the meter
// picture from its bottom row upwards, unstretched. The level sources are
// read every frame (render thread) and held to 0..1.
class TexturedMeters : public Effect {
 public:
  struct Meter {
    float x, y;
    const std::atomic<float>* level;  // not owned
  };

  // The meter picture: width x height texels at (u, v), also each meter's size.
  TexturedMeters(Manager* manager, Texture* texture, float u, float v, float width, float height);

  // A meter at (x, y) showing *level; returns its index.
  int Add(float x, float y, const std::atomic<float>* level);

  void Render2d() override;
  // The levels are the engine's.
  bool IsLive() const override { return true; }
  // The bars' heights in whole pixels: a level falling back to nothing moves
  // until its bar is empty, and then stands still.
  uint64_t LiveKey() const override;
  void DrawnArea(std::vector<Bounds>& area) const override;

  int Count() const { return static_cast<int>(m_meters.size()); }

 private:
  // How high the meter's bar is drawn now, in pixels.
  float Fill(const Meter& meter) const;

  std::deque<Meter> m_meters;
  Texture* m_texture;
  float m_u, m_v, m_width, m_height;
};

}  // namespace OD
