// The small types the engine keeps its state in.
#pragma once

#include <atomic>
#include <cstdint>

// Work is done in sub-blocks of at most this many frames, so the per-frame
// work area stays small and parameter-driven events land on sub-block edges.
constexpr int kSubBlockFrames = 128;
// A state switch (a clear starting, a tap recording starting) crossfades the
// old output into the new one over this many frames.
constexpr int kStateCrossfadeFrames = 64;
// While clearing, the tape is wiped this many frames per output frame.
constexpr int kClearFramesPerFrame = 32;
// The tape holds interleaved stereo frames.
constexpr int kTapeChannels = 2;
constexpr int kNumHeads = 4;  // L->L, L->R, R->L, R->R

// Rates per frame from times. A record fade (recording starting again after a
// jump, a reversal or a new tape) takes 10 ms; after a clear, 1/64 s.
constexpr float kRecordFadesPerSecond = 100.0f;
constexpr float kClearFadesPerSecond = 64.0f;
inline float RecordFadeRate(float sampleRate) { return (1.0f / sampleRate) * kRecordFadesPerSecond; }
// Per millisecond, as the tuning computes it in single precision: 1 / 0.001f.
constexpr float kPerMillisecond = 1.0f / 0.001f;
static_assert(kPerMillisecond == 999.99994f);
// "Pitch" is in semitones; the tape's speed doubles per octave.
constexpr float kOctavesPerSemitone = 1.0f / 12.0f;
static_assert(kOctavesPerSemitone == 0.083333336f);

// A tap event, from a parameter edge to the block core: a press or release
// of "Tap Record" or "Tap Tempo".
enum class TapEvent : int32_t { kNone, kRecordPress, kRecordRelease, kTempoPress, kTempoRelease };
// The tap in progress: the press that started it, or none.
enum class TapMode : int32_t { kNone, kRecord, kTempo };

constexpr bool IsPress(TapEvent e) { return e == TapEvent::kRecordPress || e == TapEvent::kTempoPress; }
constexpr bool IsRelease(TapEvent e) {
  return e == TapEvent::kRecordRelease || e == TapEvent::kTempoRelease;
}
// The tap a press starts.
constexpr TapMode TapStartedBy(TapEvent press) {
  return press == TapEvent::kRecordPress ? TapMode::kRecord : TapMode::kTempo;
}
// The release that ends a tap.
constexpr TapEvent ReleaseOf(TapMode tap) {
  return tap == TapMode::kRecord ? TapEvent::kRecordRelease : TapEvent::kTempoRelease;
}

// The freeze: off, asked for (the loop closes at the next block core call),
// or frozen (the loop closes at the freeze point).
enum class FreezeState : int32_t { kOff, kRequested, kFrozen };

namespace tape {
// What the write of one signal (the feedback, or the input at an offset)
// carries from one block to the next: the last frame written, and where the
// write head's skip over whole frames is checked and filled.
struct WriteMemory {
  float prev[kTapeChannels];
  int32_t skipCheck;
  int32_t skipFill;
  // Nothing written yet.
  static constexpr WriteMemory Fresh() { return {{0.0f, 0.0f}, -1, 0}; }
};
}  // namespace tape

// One read head.
struct HeadState {
  double glidePosition;  // delay in frames as it glides toward its target
  double glideVelocity;  // frames per second
  double fadeFrom;       // delay a crossfade starts from
  double fadeTo;         // delay a crossfade goes to
  float fade;            // 1 plays fade-from only, 0 fade-to only
};

// Where the envelope that gates the wet output stands. Open and closed last
// for ever; releasing and attacking are ramps toward them.
enum class EnvelopeStage : int32_t { kClosed = 0, kReleasing = 1, kOpen = 2, kAttacking = 3 };
constexpr int kNumEnvelopeStages = 4;
// Where a ramp ends: an attack opens the envelope, a release closes it.
constexpr EnvelopeStage StageAfter(EnvelopeStage stage) {
  switch (stage) {
    case EnvelopeStage::kAttacking:
      return EnvelopeStage::kOpen;
    case EnvelopeStage::kReleasing:
      return EnvelopeStage::kClosed;
    default:
      return stage;
  }
}

// One envelope segment: a quadratic ramp by forward differences.
struct Stage {
  static constexpr uint32_t kEndless = 4294967295u;
  float increment;      // added to the level at the next frame
  float incrementStep;  // added to the increment after each frame
  uint32_t count;       // frames left in the segment

  // A ramp from `from` to exactly `to` over time seconds: shape 1 is a
  // straight line, shape 0 starts a rise flat and a fall fast (quadratic).
  void Setup(float time, float shape, float from, float to, float sampleRate);
};

// Filter memory of a tone stage.
template <int N>
struct FilterBlock {
  float s[N];
};

// "Sync Group Number" chooses one of this many groups, shared by every
// instance in the process.
constexpr int kNumSyncGroups = 16;

// What a sync group's master publishes to its followers. Instances read and
// write it from their own audio threads without a lock; each field is one
// whole word, so a follower sees the previous or the new value.
struct SyncGroupRecord {
  std::atomic<double> tempo;  // BPM
  std::atomic<float> delay;   // seconds
};

// The block core's per-sub-block work area.
struct WorkBuffer {
  double delays[kSubBlockFrames][kNumHeads];  // per-frame head delays while gliding
  float wet[kSubBlockFrames][kTapeChannels];  // the read stage's output, then the tone stages'
  float lfoOffsets[kSubBlockFrames];          // the pitch LFO's offset of every frame
};
