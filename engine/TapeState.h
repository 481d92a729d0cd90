// The tape as a project keeps it: what the looper holds beside the tape and
// the parameters, a picture of the tape for a save taken while audio plays,
// and a tape made off the audio thread for a restore.
//
// A save reads the picture the last block published (a sequence lock: the
// audio thread never waits, a reader tries again while a block writes it) and
// pins the tape's memory, so a tape the audio thread replaces meanwhile is
// not freed under the reader. A restore hands a whole new tape to the audio
// thread, which switches to it at the start of a block as it switches to a
// tape of a new length.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/DataToGui.h"
#include "engine/EngineTypes.h"
#include "engine/TAUBuffer.h"
#include "engine/WrittenRegions.h"

// What a listener would notice of the looper after reopening a project,
// beyond the parameters and the tape: where the write head is and how fast
// the tape runs (a reversed or stopped tape), the frozen loop, where the
// heads have glided to, the LFOs' phases, the wet envelope, and a tempo taken
// from a tapped loop. Transient states (a tap or a clear in progress) are not
// kept: a project reopens at rest.
struct LooperState {
  double writePos = 0.0;
  double tapeSpeed = 1.0;
  float wetFade = 1.0f;
  int32_t freeze = 0;  // FreezeState
  double freezePoint = 0.0;
  bool freezeRecordToPoint = false;
  bool freezeSplice = false;
  float recordGain = 1.0f;
  float recordGainRate = 0.0f;
  HeadState heads[kNumHeads]{};
  float pitchLfo[2] = {0.0f, 1.0f};
  float filterLfoPhase = 0.0f;
  int32_t envelope = static_cast<int32_t>(EnvelopeStage::kOpen);  // EnvelopeStage
  float envelopeLevel = 1.0f;
  Stage envelopeRamp = {0.0f, 0.0f, Stage::kEndless};  // where an attack or release is
  float inputLevel = 1.0f;
  double tempo = 120.0;
  bool tapTempoValid = false;
  bool blank = true;  // nothing recorded since the tape was last empty
  // Where the writes left off and the tone filters' memories, so that a
  // restored loop carries on sample for sample.
  tape::WriteMemory feedbackWrite = tape::WriteMemory::Fresh();
  tape::WriteMemory inputWrite = tape::WriteMemory::Fresh();
  FilterBlock<6> filter{};
  FilterBlock<4> lowCut{};
  FilterBlock<4> highCut{};
};

// The tape as the last block left it.
struct TapeSnapshot {
  TAUBuffer<float>::Storage* storage = nullptr;  // its memory
  int32_t frames = 0;
  float sampleRate = 0.0f;
  float requestSeconds = 0.0f;  // "Max Delay Time" it was made for
  float seconds = 0.0f;         // its length as the memory budget allowed
  bool clearing = false;        // being wiped: nothing worth keeping
  int32_t regionFrames = 1;     // the written-region map
  LooperState looper;
  // Last: a block that left the map as it was publishes what comes before
  // it alone.
  uint64_t written[WrittenRegions::kRegions / 64] = {};

  bool RegionWritten(int region) const { return (written[region >> 6] >> (region & 63)) & 1u; }
  // Frames in written regions.
  int64_t WrittenFrames() const;
};
static_assert(std::is_trivially_copyable_v<TapeSnapshot>);

// A tape made for a restore, at the engine's rate and the length its
// "Max Delay Time" asks for, with what the looper held.
struct RestoredTape {
  TAUBuffer<float>::Storage* storage = nullptr;  // owned until handed over
  int32_t frames = 0;
  float sampleRate = 0.0f;
  float requestSeconds = 0.0f;
  float seconds = 0.0f;
  uint64_t written[WrittenRegions::kRegions / 64] = {};
  LooperState looper;
  float waveform[waveform::kFloats] = {};  // the overview of what it holds
};

// A sequence lock over a trivially copyable value: one writer that never
// waits, readers that try again while it writes. Kept in atomic words, so
// readers and the writer never race on plain memory.
template <typename T>
class SeqLocked {
 public:
  static_assert(std::is_trivially_copyable_v<T>);

  // The one writer (the audio thread, or the main thread while no block runs).
  void Store(const T& value) { StoreFront(value, sizeof value); }

  // The one writer: the first `bytes` bytes of `value`; the rest stays as
  // the last Store left it.
  void StoreFront(const T& value, size_t bytes) {
    const int words = static_cast<int>(std::min((bytes + 7) / 8, sizeof(T) / 8));
    const auto* from = reinterpret_cast<const unsigned char*>(&value);
    const uint32_t seq = m_seq.load(std::memory_order_relaxed);
    m_seq.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (int i = 0; i < words; ++i) {
      uint64_t word;
      std::memcpy(&word, from + 8 * i, 8);
      m_words[i].store(word, std::memory_order_relaxed);
    }
    if (words < kWords && bytes > 8 * static_cast<size_t>(words)) {  // a last, partial word
      uint64_t word = 0;
      std::memcpy(&word, from + 8 * words, sizeof(T) - 8 * words);
      m_words[words].store(word, std::memory_order_relaxed);
    }
    m_seq.store(seq + 2, std::memory_order_release);
  }

  // Any thread; spins only while a Store is under way.
  T Load() const {
    uint64_t words[kWords];
    for (;;) {
      const uint32_t before = m_seq.load(std::memory_order_acquire);
      if (before & 1u) continue;
      for (int i = 0; i < kWords; ++i) words[i] = m_words[i].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (m_seq.load(std::memory_order_relaxed) == before) break;
    }
    T value;
    std::memcpy(&value, words, sizeof value);
    return value;
  }

 private:
  static constexpr int kWords = (sizeof(T) + 7) / 8;
  std::atomic<uint32_t> m_seq{0};
  std::atomic<uint64_t> m_words[kWords] = {};
};
