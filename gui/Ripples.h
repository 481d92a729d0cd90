// Rings that grow and fade where something happened: up to 32 at a time,
// drawn additively with one texture. Only while eye candy is enabled.
//
// Threads: Trigger on the render thread (from an element's drawing code);
// everything else is an effect operation on the render thread.
#pragma once

#include "gui/Effect.h"
#include "gui/Geometry.h"

namespace OD {

class Texture;

class Ripples : public Effect {
 public:
  static constexpr int kMaxRipples = 32;

  struct Ripple {
    Vec3 position;
    Vec4 colour;
    float radius;
    float lifetime;  // seconds at 30 frames per second
    float age;
    float growth;    // radius per second
  };

  Ripples(Manager* manager, Texture* texture) : Effect(manager), m_texture(texture) {}

  // Ignored when kMaxRipples exist.
  void Trigger(const Vec3& position, const Vec4& colour, float radius, float lifetime,
               float growth);
  // Ages every ripple by one frame (1/30 s) and removes those whose life is over.
  void Update() override;
  void Render2d() override;
  // While any ripple is alive (they move every frame, anywhere).
  bool Animating() const override { return m_count > 0; }

  int Count() const { return m_count; }
  const Ripple& At(int index) const { return m_ripples[index]; }
  // The brightness factor of a ripple: rises over the first sixth of its
  // life, then falls linearly to 0 at its end.
  static float Fade(float age, float lifetime);

 private:
  Texture* m_texture;
  Ripple m_ripples[kMaxRipples] = {};
  int m_count = 0;
};

}  // namespace OD
