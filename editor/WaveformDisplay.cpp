/*
 * Draws the stereo tape as two envelopes with the four read heads, their crossfade sources and the
 * write position over them, in a frame 512 units across and 4 up. Render and LiveKey read the same
 * state: the buffer published through m_waveform and the DataToGui positions. LiveKey folds in
 * what Render would draw, rounded to half view pixels, so an unchanged key means an unchanged
 * picture. While moving, FirstRecord and HeadX put the write position at the centre, so the tape
 * scrolls under a fixed red line; otherwise the lines move over a fixed tape.
 */
#include "editor/WaveformDisplay.h"

#include <GL/gl.h>

#include <cmath>

#include "engine/DataToGui.h"

namespace OD {
namespace {

constexpr int kRecords = waveform::kColumns;
constexpr float kWidth = 512.0f;

// The heads' bands, top to bottom: heads 0 and 1 read the left channel,
// 2 and 3 the right.
constexpr float kHeadBandTop[4] = {2.0f, 1.0f, 0.0f, -1.0f};

void VerticalLine(float x, float bottom, float top) {
  glVertex2f(x, bottom);
  glVertex2f(x, top);
}

}  // namespace

WaveformDisplay::WaveformDisplay(Manager* manager, float x, float y, float width, float height,
                                 const DataToGui* data)
    : UIElement(manager), m_data(data) {
  m_bounds.min = {x, y, 0.0f};
  m_bounds.max = {x + width, y + height, 0.0f};
}

void WaveformDisplay::ExtendBounds(Bounds& box) const { box.Expand(m_bounds); }

// The record shown at the left edge while moving, half the records before the write position's
// column. The second modulo keeps it non-negative: at writePosition 0 it gives kRecords - kRecords
// / 2, not a negative number.
int WaveformDisplay::FirstRecord(float writePosition) {
  const int g = static_cast<int>(kWidth * writePosition);
  return ((g - kRecords / 2) % kRecords + kRecords) % kRecords;
}

// While moving, x is p's distance from the write position plus half the width, wrapped once into
// 0..512. For p 0.1 and writePosition 0.9: 512 * -0.8 + 256 = -153.6, then 358.4.
float WaveformDisplay::HeadX(float p, float writePosition, bool moving) {
  if (!moving) return kWidth * p;
  float x = kWidth * (p - writePosition) + kWidth / 2.0f;
  if (x < 0.0f) x += kWidth;
  if (x > kWidth) x -= kWidth;
  return x;
}

uint64_t WaveformDisplay::LiveKey() const {
  const float* buffer = m_waveform.load(std::memory_order_acquire);
  // A key of 0 stands for nothing to draw, when Render would draw nothing either.
  if (!IsVisible() || buffer == nullptr || m_data == nullptr) return 0;
  const bool moving = IsMoving();
  const float write = m_data->writePosition;
  // View pixels per unit of the element's frame, across and up.
  const float across = (m_bounds.max.x - m_bounds.min.x) / kWidth;
  const float up = (m_bounds.max.y - m_bounds.min.y) / 4.0f;
  // Rounding twice the pixels keeps the key still while a value moves by less than half a view
  // pixel.
  auto halfPixels = [](float pixels) {
    return static_cast<uint64_t>(static_cast<int64_t>(std::lround(2.0f * pixels)));
  };
  uint64_t key = MixLiveKey(kLiveKeyStart, moving ? 1 : 0);
  // Only a fixed tape moves its write line; while moving it stays at the centre.
  if (!moving) key = MixLiveKey(key, halfPixels(across * kWidth * write));
  for (int k = 0; k < 4; ++k) {
    const float fade = m_data->crossfadeAmounts[k];
    // The fade counts in 255 steps, the way it sets the heads' alpha.
    key = MixLiveKey(key, static_cast<uint64_t>(std::lround(255.0f * fade)));
    key = MixLiveKey(key, halfPixels(across * HeadX(m_data->headPositions[k], write, moving)));
    // The source head is keyed only when Render draws it, at a non-zero fade.
    if (fade != 0.0f) {
      const float from = m_data->crossfadeSourcePositions[k];
      key = MixLiveKey(key, halfPixels(across * HeadX(from, write, moving)));
    }
  }
  const int first = moving ? FirstRecord(write) : 0;
  for (int channel = 0; channel < 2; ++channel) {
    const float* records = buffer + channel * waveform::kFloatsPerChannel;
    for (int i = 0; i < kRecords; ++i) {
      const float* column = records + waveform::kFloatsPerColumn * ((first + i) % kRecords);
      // A column's low and high take 32 bits each of one mixed value.
      const uint64_t low = halfPixels(up * column[waveform::kLow]) & 0xffffffffu;
      key = MixLiveKey(key, low | halfPixels(up * column[waveform::kHigh]) << 32);
    }
  }
  return key;
}

void WaveformDisplay::DrawChannel(const float* records, int first, int count, float shift) const {
  if (count <= 0) return;
  glPushMatrix();
  glTranslatef(shift, 0.0f, 0.0f);
  // The envelope: (x, low), (x, high) of each record in turn.
  glColor4f(0.8f, 0.8f, 1.0f, 0.25f);
  // With no stride, records are read as two vertices each (x, low), (x, high), so 2 * first is
  // record first. The strided outlines land on that same record only when a record is four floats.
  glVertexPointer(2, GL_FLOAT, 0, records);
  glDrawArrays(GL_QUAD_STRIP, 2 * first, 2 * count);
  // Its outline: the lows, then the highs.
  glColor4f(0.8f, 0.8f, 1.0f, 0.75f);
  const GLsizei stride = waveform::kFloatsPerColumn * sizeof(float);
  glVertexPointer(2, GL_FLOAT, stride, records);
  glDrawArrays(GL_LINE_STRIP, first, count);
  glVertexPointer(2, GL_FLOAT, stride, records + 2);
  glDrawArrays(GL_LINE_STRIP, first, count);
  glPopMatrix();
}

void WaveformDisplay::Render() const {
  const float* buffer = m_waveform.load(std::memory_order_acquire);
  if (!IsVisible() || buffer == nullptr || m_data == nullptr) return;
  const bool moving = IsMoving();
  const float write = m_data->writePosition;

  // A tape driven past full scale stays inside the display.
  Bounds world;
  GetWorldBounds(world);
  glEnable(GL_SCISSOR_TEST);
  // Clips to the element's world bounds.
  glScissor(static_cast<GLint>(world.min.x), static_cast<GLint>(world.min.y),
            static_cast<GLsizei>(world.max.x - world.min.x),
            static_cast<GLsizei>(world.max.y - world.min.y));
  glPushMatrix();
  const float height = m_bounds.max.y - m_bounds.min.y;
  // After this the frame runs 0..512 across and -2..2 up, with 0 at the middle; channel 0 sits
  // around +1, channel 1 around -1.
  glTranslatef(m_bounds.min.x, m_bounds.min.y + height / 2.0f, 0.0f);
  glScalef((m_bounds.max.x - m_bounds.min.x) / kWidth, height / 4.0f, 1.0f);
  glDisable(GL_TEXTURE_2D);

  glColor3f(0.1f, 0.1f, 0.1f);
  glRectf(0.0f, -2.0f, kWidth - 1.0f, 2.0f);

  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_LINE_SMOOTH);
  glEnableClientState(GL_VERTEX_ARRAY);
  for (int channel = 0; channel < 2; ++channel) {
    const float* records = buffer + channel * waveform::kFloatsPerChannel;
    glPushMatrix();
    glTranslatef(0.0f, channel == 0 ? 1.0f : -1.0f, 0.0f);
    if (!moving) {
      DrawChannel(records, 0, kRecords, 0.0f);
    } else {
      const int j0 = FirstRecord(write);
      // The records from j0 on are moved left by j0 columns to start at the left edge; the records
      // before j0 follow them.
      DrawChannel(records, j0, kRecords - j0, -static_cast<float>(j0));
      DrawChannel(records, 0, j0, static_cast<float>(kRecords - 1 - j0));
    }
    glPopMatrix();
  }
  glDisableClientState(GL_VERTEX_ARRAY);

  glBegin(GL_LINES);
  glColor4f(0.7f, 0.7f, 0.9f, 0.2f);
  glVertex2f(0.0f, 0.0f);
  glVertex2f(kWidth, 0.0f);
  for (int k = 0; k < 4; ++k) {
    const float fade = m_data->crossfadeAmounts[k];
    const float top = kHeadBandTop[k];
    // A head crossfading gives way to its source: the head's alpha is 1 - fade, the source's is
    // fade, so at fade 0 only the head shows.
    glColor4f(0.7f, 0.7f, 0.9f, 1.0f - fade);
    VerticalLine(HeadX(m_data->headPositions[k], write, moving), top - 1.0f, top);
    if (fade != 0.0f) {
      glColor4f(0.7f, 0.7f, 0.9f, fade);
      VerticalLine(HeadX(m_data->crossfadeSourcePositions[k], write, moving), top - 1.0f, top);
    }
  }
  glColor4f(1.0f, 0.2f, 0.2f, 1.0f);
  // The write line spans both channels: at the centre while moving, else at its place on the tape.
  VerticalLine(moving ? kWidth / 2.0f : kWidth * write, -2.0f, 2.0f);
  glEnd();

  glDisable(GL_LINE_SMOOTH);
  glDisable(GL_BLEND);
  glPopMatrix();
  glDisable(GL_SCISSOR_TEST);
}

}  // namespace OD
