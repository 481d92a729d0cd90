// What the engine publishes for the editor besides the meters: where the
// write head and the read heads are, and the waveform overview of the tape.
#include <algorithm>

#include "engine/TapeEngine.h"

namespace {
constexpr int kColumns = waveform::kColumns;
}  // namespace

// Recomputes the overview columns that cover frames from..to: each column spans e = L/512 frames,
// so with L = 48000, e = 93 and frame 1000 falls in column 10; frames past 512*e belong to no
// column.
void TapeEngine::UpdateWaveform(double from, double to, bool reverse, bool inclusive) {
  const int32_t L = m_tapeFrames;
  const float* tape = m_tape.data();
  float* w = m_waveform.get();
  const int32_t e = L / kColumns;
  // This branch redraws every column from one sampled frame and ignores from and to; with L = 256,
  // column j shows frame j/2.
  if (e == 0) {
    // A tape shorter than the overview: one frame per column.
    for (int j = 0; j < kColumns; ++j) {
      const int32_t frame = static_cast<int32_t>(static_cast<int64_t>(j) * L / kColumns);
      for (int c = 0; c < 2; ++c) {
        const float v = std::clamp(tape[2 * frame + c], -1.0f, 1.0f);
        float* column = waveform::Column(w, c, j);
        column[waveform::kLow] = column[waveform::kHigh] = v;
      }
    }
    return;
  }
  const int a = std::min(static_cast<int32_t>(from) / e, kColumns - 1);
  const int b = std::min(static_cast<int32_t>(to) / e, kColumns - 1);
  int first, last;
  // The range runs from the lower column to the higher in both directions, and inclusive decides
  // whether the column holding `to` is redrawn; when first > last nothing changes.
  if (reverse) {
    first = inclusive ? b : b + 1;
    last = a;
  } else {
    first = a;
    last = inclusive ? b : b - 1;
  }
  for (int j = first; j <= last; ++j) {
    const int32_t begin = j * e, end = std::min((j + 1) * e, L);
    for (int c = 0; c < 2; ++c) {
      float lo = 1.0f, hi = -1.0f;  // so the result stays within [-1, 1]
      for (int32_t f = begin; f < end; ++f) {
        lo = std::min(lo, tape[2 * f + c]);
        hi = std::max(hi, tape[2 * f + c]);
      }
      float* column = waveform::Column(w, c, j);
      column[waveform::kLow] = lo;
      column[waveform::kHigh] = hi;
    }
  }
}

// Turns each head's delay in frames into a tape fraction behind the write head, or ahead of it
// when the tape runs backwards, wrapped once: len 1000, W 100, delay 300 forward gives -200 + 1000
// = 800, so 0.8. While fade is 0 the crossfade source position keeps its last value.
void TapeEngine::PublishDisplayPositions() {
  const float len = static_cast<float>(m_tapeFrames);
  const float W = static_cast<float>(m_writePos);
  const bool forward = m_tapeSpeed >= 0.0;
  auto place = [&](double d) {
    float p = forward ? W - static_cast<float>(d) : W + static_cast<float>(d);
    if (forward && p < 0.0f) p += len;
    if (!forward && p >= len) p -= len;
    return p / len;
  };
  m_dataToGui.writePosition = W / len;
  for (int h = 0; h < kNumHeads; ++h) {
    const HeadState& head = m_heads[h];
    m_dataToGui.crossfadeAmounts[h] = head.fade;
    if (head.fade == 0.0f) {
      m_dataToGui.headPositions[h] = place(head.glidePosition);
    } else {
      m_dataToGui.headPositions[h] = place(head.fadeTo);
      m_dataToGui.crossfadeSourcePositions[h] = place(head.fadeFrom);
    }
  }
}
