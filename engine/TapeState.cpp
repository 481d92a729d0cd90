// Saving and restoring the tape while audio plays.
#include "engine/TapeState.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cmath>
#include <thread>

#include "engine/TapeEngine.h"

int64_t TapeSnapshot::WrittenFrames() const {
  int64_t total = 0;
  for (int r = 0; r < WrittenRegions::kRegions; ++r) {
    if (!RegionWritten(r)) continue;
    const int64_t begin = static_cast<int64_t>(r) * regionFrames;
    const int64_t end = std::min<int64_t>(begin + regionFrames, frames);
    if (end > begin) total += end - begin;
  }
  return total;
}

void TapeEngine::CaptureLooper(LooperState& s) const {
  s.writePos = m_writePos;
  s.tapeSpeed = m_tapeSpeed;
  s.wetFade = m_wetFade;
  s.freeze = static_cast<int32_t>(m_freeze);
  s.freezePoint = m_freezePoint;
  s.freezeRecordToPoint = m_freezeRecordToPoint;
  s.freezeSplice = m_freezeSplice;
  s.recordGain = m_recordGain;
  s.recordGainRate = m_recordGainRate;
  std::copy(std::begin(m_heads), std::end(m_heads), s.heads);
  s.pitchLfo[0] = m_pitchLfo[0];
  s.pitchLfo[1] = m_pitchLfo[1];
  s.filterLfoPhase = m_filterLfoPhase;
  s.envelope = static_cast<int32_t>(m_envState);
  s.envelopeLevel = m_envLevel;
  s.envelopeRamp = m_envStages[static_cast<int>(m_envState)];
  s.inputLevel = m_inputLevelTarget;
  s.tempo = m_tempo.load(std::memory_order_relaxed);
  s.tapTempoValid = m_tapTempoValid.load(std::memory_order_relaxed);
  s.blank = m_tapeBlank;
  s.feedbackWrite = m_feedbackWrite;
  s.inputWrite = m_inputWrite;
  s.filter = m_filterState;
  s.lowCut = m_lowCutState;
  s.highCut = m_highCutState;
}

void TapeEngine::ApplyLooper(const LooperState& s) {
  m_writePos = s.writePos;
  m_tapeSpeed = s.tapeSpeed;
  m_wetFade = s.wetFade;
  m_freeze = static_cast<FreezeState>(s.freeze);
  m_freezePoint = s.freezePoint;
  m_freezeRecordToPoint = s.freezeRecordToPoint;
  m_freezeSplice = s.freezeSplice;
  m_recordGain = s.recordGain;
  m_recordGainRate = s.recordGainRate;
  std::copy(std::begin(s.heads), std::end(s.heads), m_heads);
  m_pitchLfo[0] = s.pitchLfo[0];
  m_pitchLfo[1] = s.pitchLfo[1];
  m_filterLfoPhase = s.filterLfoPhase;
  m_envState = static_cast<EnvelopeStage>(s.envelope);
  m_envLevel = s.envelopeLevel;
  for (Stage& stage : m_envStages) stage = {0.0f, 0.0f, Stage::kEndless};
  m_envStages[s.envelope] = s.envelopeRamp;
  m_inputLevel = m_inputLevelTarget = s.inputLevel;
  m_inputLevelStep = 0.0f;
  m_inputLevelSteps = 0;
  m_tempo.store(s.tempo, std::memory_order_relaxed);
  m_tapTempoValid.store(s.tapTempoValid, std::memory_order_relaxed);
  m_tapeBlank = s.blank;
  m_feedbackWrite = s.feedbackWrite;
  m_inputWrite = s.inputWrite;
  m_filterState = s.filter;
  m_lowCutState = s.lowCut;
  m_highCutState = s.highCut;
  // A project reopens at rest: no tap, punch or clear under way.
  m_tapEvent = m_deferredTapEvent = TapEvent::kNone;
  m_tapMode = TapMode::kNone;
  m_tapFrames = 0;
  m_lastTapRecord = m_lastTapTempo = 0.0f;
  m_clearRemaining = 0;
}

void TapeEngine::PublishSnapshot() {
  TapeSnapshot s;
  s.storage = m_tape.storage();
  s.frames = m_tapeFrames;
  s.sampleRate = m_tapeSampleRate;
  s.requestSeconds = m_tapeRequestSec;
  s.seconds = m_maxDelaySec;
  s.clearing = m_clearRemaining > 0;
  s.regionFrames = m_tapeWritten.RegionFrames();
  CaptureLooper(s.looper);
  // Once the write head has been round the tape the map rarely changes: it
  // is copied only when it did.
  const uint32_t serial = m_tapeWritten.Serial();
  if (m_snapshotPublished && serial == m_snapshotRegionsSerial) {
    m_snapshot.StoreFront(s, offsetof(TapeSnapshot, written));
    return;
  }
  std::memcpy(s.written, m_tapeWritten.Bits(), sizeof s.written);
  m_snapshot.Store(s);
  m_snapshotRegionsSerial = serial;
  m_snapshotPublished = true;
}

TapeSnapshot TapeEngine::PinTape() {
  // The storage pinned and the last published state must be of the same
  // tape: right after a switch the block that made it may still be running.
  constexpr int kRounds = 100, kTriesPerRound = 20;  // about two seconds in all
  for (int round = 0; round < kRounds; ++round) {
    TAUBuffer<float>::Storage* live = m_tapeSupply.PinLive();
    for (int attempt = 0; attempt < kTriesPerRound; ++attempt) {
      const TapeSnapshot s = m_snapshot.Load();
      if (s.storage == live) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  m_tapeSupply.Unpin();
  return TapeSnapshot{};
}

void TapeEngine::UnpinTape() { m_tapeSupply.Unpin(); }

// The write head writes while this reads: a frame may be old or new, and
// that is what a save taken while audio plays promises. Plain loads of
// aligned floats never tear. The thread sanitizer is kept out of this copy
// (its reads are not recorded, and an element loop calls no intercepted
// memcpy); tests/tsan.supp names it too, for builds that turn the loop into
// one.
__attribute__((noinline, no_sanitize("thread"))) void TapeEngine::CopyTapeFrames(
    const TapeSnapshot& tape, int32_t first, int32_t count, float* out) {
  if (tape.storage == nullptr || first < 0 || count <= 0 || first + count > tape.frames) return;
  const float* from = tape.storage->data + size_t{kTapeChannels} * first;
  const size_t n = size_t{kTapeChannels} * count;
  for (size_t i = 0; i < n; ++i) out[i] = from[i];
}

void TapeEngine::ScanWaveform(const float* tape, int32_t frames, float* w) {
  constexpr int kColumns = waveform::kColumns;
  const int32_t e = frames / kColumns;
  for (int j = 0; j < kColumns; ++j) {
    for (int c = 0; c < 2; ++c) {
      float* column = waveform::Column(w, c, j);
      column[0] = column[2] = static_cast<float>(j);
      float lo, hi;
      if (e == 0) {
        const int32_t frame = static_cast<int32_t>(static_cast<int64_t>(j) * frames / kColumns);
        lo = hi = frames > 0 ? std::clamp(tape[2 * frame + c], -1.0f, 1.0f) : 0.0f;
      } else {
        lo = 1.0f;
        hi = -1.0f;
        const int32_t end = std::min((j + 1) * e, frames);
        for (int32_t f = j * e; f < end; ++f) {
          lo = std::min(lo, tape[2 * f + c]);
          hi = std::max(hi, tape[2 * f + c]);
        }
      }
      column[waveform::kLow] = lo;
      column[waveform::kHigh] = hi;
    }
  }
}

void TapeEngine::RestoreTape(RestoredTape& tape, bool processing) {
  if (!processing) {
    // A tape handed over before and never taken is replaced by this one.
    int ready = kRestoreReady;
    if (m_restoreState.compare_exchange_strong(ready, kRestoreEmpty)) {
      TAUBuffer<float>::Free(m_restoreSlot->storage);
      m_restoreSlot->storage = nullptr;
    }
    InstallRestoredTape(tape);
    PublishSnapshot();
    return;
  }
  // Take the slot back from the audio thread, waiting while it installs or
  // a save reads what is in it.
  for (;;) {
    int state = m_restoreState.load(std::memory_order_acquire);
    if (state == kRestoreEmpty || state == kRestoreReady) {
      if (m_restoreState.compare_exchange_weak(state, kRestoreFilling, std::memory_order_acquire)) {
        break;
      }
      continue;
    }
    std::this_thread::yield();
  }
  TAUBuffer<float>::Free(m_restoreSlot->storage);  // a tape never taken
  *m_restoreSlot = tape;
  tape.storage = nullptr;
  m_restoreState.store(kRestoreReady, std::memory_order_release);
}

void TapeEngine::TakeRestoredTape() {
  int ready = kRestoreReady;
  if (m_restoreState.load(std::memory_order_relaxed) != kRestoreReady ||
      !m_restoreState.compare_exchange_strong(ready, kRestoreBusy, std::memory_order_acquire)) {
    return;
  }
  // Made at another rate than this block's (the host changed it since):
  // not playable here, so it is dropped.
  if (m_restoreSlot->sampleRate == m_sampleRate) {
    InstallRestoredTape(*m_restoreSlot);
  } else {
    m_tapeSupply.Retire(m_restoreSlot->storage);
    m_restoreSlot->storage = nullptr;
  }
  m_restoreState.store(kRestoreEmpty, std::memory_order_release);
}

void TapeEngine::InstallRestoredTape(RestoredTape& tape) {
  if (tape.storage == nullptr) return;
  m_tapeSupply.Cancel();
  m_tapeOrderFrames = 0;
  m_tapeSupply.Install(m_tape, tape.storage);
  tape.storage = nullptr;
  m_tapeRequestSec = tape.requestSeconds;
  m_maxDelaySec = tape.seconds;
  m_tapeFrames = tape.frames;
  m_tapeSampleRate = tape.sampleRate;
  m_tapeWritten.Reset(tape.frames);
  m_tapeWritten.SetBits(tape.written);
  ClearBufferPointers();
  ApplyLooper(tape.looper);
  std::copy(std::begin(tape.waveform), std::end(tape.waveform), m_waveform.get());
}
