// The block of values the engine publishes for the editor each slice. The
// audio thread writes it and the editor's render thread reads it without a
// lock, each value whole; a frame may show values from different blocks. The
// script flags are written by whichever thread runs a script.
#pragma once

#include <atomic>
#include <cstdint>

// A value one thread publishes and others read whole, in no particular
// order with anything else: every store and load is a relaxed atomic one,
// so it costs the audio thread a plain move.
template <typename T>
struct Published : std::atomic<T> {
  Published& operator=(T value) noexcept {
    this->store(value, std::memory_order_relaxed);
    return *this;
  }
  operator T() const noexcept { return this->load(std::memory_order_relaxed); }
};

struct DataToGui {
  Published<float> InputRmsLeft;
  Published<float> InputRmsRight;
  Published<float> FxRmsLeft;  // while clearing: the fraction of the clear still to go
  Published<float> FxRmsRight;
  Published<float> Tempo;
  Published<float> DelayTime;
  Published<float> EnvLevel;
  Published<float> timeSigNumerator;       // 0 when the host gives none
  Published<uint32_t> timeSigDenominator;  // 0 when the host gives none
  Published<double> hostTempo;             // 0 when the host gives none
  Published<uint8_t> PendingPunch;
  Published<uint8_t> DigitalModeActive;
  Published<float> writePosition;  // fraction of the tape
  Published<float> headPositions[4];
  Published<float> crossfadeSourcePositions[4];
  Published<float> crossfadeAmounts[4];
  static constexpr int kNumScriptFlags = 8;
  std::atomic<uint8_t> scriptFlags[kNumScriptFlags];
};

static_assert(sizeof(std::atomic<uint8_t>) == 1);
static_assert(sizeof(Published<float>) == sizeof(float) && std::atomic<float>::is_always_lock_free);

// The waveform overview of the tape, laid out as the editor draws it: the
// left channel's columns, then the right's, each column a vertical line of
// two vertices (x, low) (x, high) from its lowest to its highest sample, x
// being the column's index. The engine writes the lows and highs as it
// records; the x coordinates never change.
namespace waveform {
constexpr int kColumns = 512;
constexpr int kFloatsPerColumn = 4;
constexpr int kLow = 1;   // offsets within a column
constexpr int kHigh = 3;
constexpr int kFloatsPerChannel = kColumns * kFloatsPerColumn;
constexpr int kFloats = 2 * kFloatsPerChannel;

inline float* Column(float* w, int channel, int column) {
  return w + channel * kFloatsPerChannel + kFloatsPerColumn * column;
}

// Flattens columns first..last of both channels.
inline void Flatten(float* w, int first, int last) {
  for (int channel = 0; channel < 2; ++channel) {
    for (int j = first; j <= last; ++j) {
      float* column = Column(w, channel, j);
      column[kLow] = column[kHigh] = 0.0f;
    }
  }
}
}  // namespace waveform
