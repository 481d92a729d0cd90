// The overview of the tape: both channels' waveforms, the write head and the
// four read heads, drawn straight from the engine's waveform buffer and its
// data block (both written by the audio thread and read here without a lock;
// a frame may mix blocks). It takes no mouse input.
//
// In its own frame x runs 0..512 across the element and y -2..2 from bottom
// to top: the left channel around y = 1, the right around y = -1. The fixed
// view shows the tape from its start; the moving view scrolls it so that the
// write head stays in the middle (x = 256).
#pragma once

#include <atomic>

#include "gui/Geometry.h"
#include "gui/UIElement.h"

struct DataToGui;

namespace OD {

class WaveformDisplay : public UIElement {
 public:
  WaveformDisplay(Manager* manager, float x, float y, float width, float height,
                  const DataToGui* data);

  void Render() const override;
  void ExtendBounds(Bounds& box) const override;
  // The tape, the heads and the write position are the engine's.
  bool IsLive() const override { return true; }
  // The picture to half a pixel: the heads' and the write head's places,
  // the crossfades, and the tape's columns in the order they are drawn (a
  // silent tape scrolling under the heads looks the same at every step).
  uint64_t LiveKey() const override;

  // The engine's waveform buffer (not owned); null draws nothing.
  void Set(const float* waveform) { m_waveform.store(waveform, std::memory_order_release); }
  void SetMoving(bool moving) { m_moving.store(moving, std::memory_order_relaxed); }
  bool IsMoving() const { return m_moving.load(std::memory_order_relaxed); }

  // Where a tape position p (0..1) is drawn, in the element's frame, with
  // the write head at writePosition.
  static float HeadX(float p, float writePosition, bool moving);
  // The first record the moving view draws at the left edge.
  static int FirstRecord(float writePosition);

 private:
  void DrawChannel(const float* records, int first, int count, float shift) const;

  Bounds m_bounds;
  std::atomic<const float*> m_waveform{nullptr};
  const DataToGui* m_data;
  std::atomic<bool> m_moving{true};
};

}  // namespace OD
