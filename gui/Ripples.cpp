/*
 * Keeps up to kMaxRipples ripples in a fixed array. Trigger appends a ripple. Update advances each
 * one by a 1/30 step per call and compacts out the expired ones. Render2d draws each live ripple
 * as one textured square, blended additively, with alpha from Fade. Nothing ages or draws while
 * the manager's eye-candy switch is off.
 */
#include "gui/Ripples.h"

#include <GL/gl.h>

#include "gui/Manager.h"
#include "gui/Texture.h"

namespace OD {

namespace {
constexpr float kFrame = 1.0f / 30.0f;  // animation steps per frame, not per time
}

void Ripples::Trigger(const Vec3& position, const Vec4& colour, float radius, float lifetime,
                      float growth) {
  // When the array is full the new ripple is dropped without notice; a new ripple starts at age 0.
  if (m_count >= kMaxRipples) return;
  m_ripples[m_count++] = {position, colour, radius, lifetime, 0.0f, growth};
}

void Ripples::Update() {
  if (!Manager::ms_enableEyeCandy) return;
  for (int i = 0; i < m_count;) {
    Ripple& ripple = m_ripples[i];
    ripple.age += kFrame;
    if (ripple.age >= ripple.lifetime) {
      // The last one takes the slot, and is aged in its turn.
      ripple = m_ripples[--m_count];
      continue;
    }
    ripple.radius += ripple.growth * kFrame;
    ++i;
  }
}

float Ripples::Fade(float age, float lifetime) {
  // Example: with lifetime 2, age 1/3 gives t = 1 and full brightness, and age 1 gives t = 3 and
  // 0.6.
  const float t = 6.0f * age / lifetime;
  return t <= 1.0f ? t : 1.2f - 0.2f * t;
}

void Ripples::Render2d() {
  if (!Manager::ms_enableEyeCandy || m_count == 0) return;
  if (m_texture != nullptr) m_texture->Bind();
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_ALPHA_TEST);
  glAlphaFunc(GL_GREATER, 0.0f);
  glEnable(GL_BLEND);
  // Source alpha scales each ripple, which is then added onto what lies below, so overlapping
  // ripples brighten.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  glBegin(GL_QUADS);
  for (int i = 0; i < m_count; ++i) {
    const Ripple& r = m_ripples[i];
    glColor4f(r.colour.x, r.colour.y, r.colour.z, Fade(r.age, r.lifetime) * r.colour.w);
    const float x0 = r.position.x - r.radius, x1 = r.position.x + r.radius;
    const float y0 = r.position.y - r.radius, y1 = r.position.y + r.radius;
    glTexCoord2f(0.0f, 0.0f);
    glVertex3f(x0, y0, r.position.z);
    glTexCoord2f(0.0f, 1.0f);
    glVertex3f(x1, y0, r.position.z);
    glTexCoord2f(1.0f, 1.0f);
    glVertex3f(x1, y1, r.position.z);
    glTexCoord2f(1.0f, 0.0f);
    glVertex3f(x0, y1, r.position.z);
  }
  glEnd();
  glDisable(GL_BLEND);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace OD
