// The toolkit's value types. GUI coordinates are view pixels with the origin
// at the bottom-left corner of the view, x to the right and y upwards.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace OD {

struct Vec3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

// Colours are r, g, b, a in 0..1.
struct Vec4 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 0.0f;
};

// A point handed to the mouse operations, in view coordinates.
struct Point {
  float x = 0.0f;
  float y = 0.0f;
};

// An axis-aligned box. A fresh box is empty: expanding it by anything gives
// that thing. Element geometry always has z = 0.
struct Bounds {
  static constexpr float kEmpty = 1e10f;
  Vec3 min{kEmpty, kEmpty, kEmpty};
  Vec3 max{-kEmpty, -kEmpty, -kEmpty};

  void Expand(const Bounds& other) {
    min.x = std::min(min.x, other.min.x);
    min.y = std::min(min.y, other.min.y);
    min.z = std::min(min.z, other.min.z);
    max.x = std::max(max.x, other.max.x);
    max.y = std::max(max.y, other.max.y);
    max.z = std::max(max.z, other.max.z);
  }
  // Moves both corners by offset.
  void Shift(const Vec3& offset) {
    min.x += offset.x;
    min.y += offset.y;
    min.z += offset.z;
    max.x += offset.x;
    max.y += offset.y;
    max.z += offset.z;
  }
};

// The flat box from (x0, y0) to (x1, y1).
inline Bounds MakeBounds(float x0, float y0, float x1, float y1) {
  Bounds box;
  box.min = {x0, y0, 0.0f};
  box.max = {x1, y1, 0.0f};
  return box;
}

// True when the flat boxes share more than an edge.
inline bool Overlap(const Bounds& a, const Bounds& b) {
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

// A colour that the user-interface thread sets and the render thread reads
// every frame: each component is read and written whole, without a lock.
class SharedColour {
 public:
  SharedColour() = default;
  explicit SharedColour(const Vec4& colour) { Store(colour); }
  void Store(const Vec4& colour) {
    m_c[0].store(colour.x, std::memory_order_relaxed);
    m_c[1].store(colour.y, std::memory_order_relaxed);
    m_c[2].store(colour.z, std::memory_order_relaxed);
    m_c[3].store(colour.w, std::memory_order_relaxed);
  }
  Vec4 Load() const {
    return {m_c[0].load(std::memory_order_relaxed), m_c[1].load(std::memory_order_relaxed),
            m_c[2].load(std::memory_order_relaxed), m_c[3].load(std::memory_order_relaxed)};
  }

 private:
  std::atomic<float> m_c[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// A position that the user-interface thread sets (a skin's Lua button moving a
// group) while the render thread reads it every frame: each component is
// read and written whole, without a lock.
class SharedVec3 {
 public:
  SharedVec3() = default;
  void Store(const Vec3& v) {
    m_c[0].store(v.x, std::memory_order_relaxed);
    m_c[1].store(v.y, std::memory_order_relaxed);
    m_c[2].store(v.z, std::memory_order_relaxed);
  }
  Vec3 Load() const {
    return {m_c[0].load(std::memory_order_relaxed), m_c[1].load(std::memory_order_relaxed),
            m_c[2].load(std::memory_order_relaxed)};
  }

 private:
  std::atomic<float> m_c[3] = {0.0f, 0.0f, 0.0f};
};

// A live picture's key (UIElement::LiveKey), folded from the numbers that
// decide the picture one at a time. Each step is one-to-one in the value (an
// exclusive or, a rotation and an odd multiplier), so that a key differs
// whenever one number does, but for a collision of one in 2^64.
inline uint64_t MixLiveKey(uint64_t key, uint64_t value) {
  key ^= value;
  key = (key << 23) | (key >> 41);
  return key * 0x9e3779b97f4a7c15ull;
}
inline constexpr uint64_t kLiveKeyStart = 0xcbf29ce484222325ull;

}  // namespace OD
