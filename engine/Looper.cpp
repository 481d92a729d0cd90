// Looper control: tap recording and tap tempo, punches quantised to the
// host's beat grid, freezing a loop, and the delay that each block core call
// follows (from "Delay Time", a tap, host tempo and sync groups).
#include <algorithm>
#include <cmath>

#include "engine/TapeKernels.h"
#include "engine/TapeEngine.h"

namespace {

constexpr double kMaxWait = 4294967295.0;  // frames; "never" for a quantised point
// Note values of "1/2" to "1/128" in quarter notes.
constexpr double kNoteValues[] = {2.0, 1.0, 0.5, 0.25, 0.125, 0.0625, 0.03125};

}  // namespace

double BeatLength(float beats, float divisor, float triplet, double tempo) {
  return beats * std::exp2(-static_cast<double>(divisor)) * (triplet != 0.0f ? 160.0 : 240.0) /
         tempo;
}

// ---- The beat grid ----

double TapeEngine::QuantumQuarterNotes(int index, double barLength) {
  switch (index) {
    case 0:
      return 4.0 * barLength;
    case 1:
      return 2.0 * barLength;
    case 2:
      return barLength;
    default:
      return kNoteValues[std::clamp(index - 3, 0, 6)];
  }
}

double TapeEngine::NextGridPosition(int index, double position, double barStart,
                                        double barLength) {
  switch (index) {
    case 0:
      return 4.0 * barLength * (std::floor(barStart / (4.0 * barLength)) + 1.0);
    case 1:
      return 2.0 * barLength * (std::floor(barStart / (2.0 * barLength)) + 1.0);
    case 2:
      return barStart + barLength;
    default: {
      const double v = kNoteValues[std::clamp(index - 3, 0, 6)];
      return barStart + v * (std::floor((position - barStart) / v) + 1.0);
    }
  }
}

unsigned long TapeEngine::FramesUntil(double targetPpq, unsigned long rendered) const {
  const double frames =
      (targetPpq - m_transport.position) * m_sampleRate * 60.0 / m_transport.tempo;
  const double clamped = std::clamp(std::isfinite(frames) ? frames : kMaxWait, 0.0, kMaxWait);
  const unsigned long n = static_cast<unsigned long>(clamped);
  return n > rendered ? n - rendered : 0;
}

// ---- Punches, in Process: may render the frames before a quantised point ----

unsigned long TapeEngine::PunchQuantisation(const float** in, float** out,
                                                unsigned long frames) {
  const float sr = m_sampleRate;
  const HostTransport& t = m_transport;
  const bool haveGrid = t.tempo != 0.0 && t.numerator > 0 && t.denominator > 0;
  const bool haveBars = haveGrid && t.barStart >= 0.0 && t.position >= 0.0;
  const double bar = haveGrid ? 4.0 * t.numerator / t.denominator : 4.0;
  unsigned long left = frames, rendered = 0;
  auto renderUpTo = [&](unsigned long n) {
    if (n == 0) return;
    ProcessCore(in, out, n);
    left -= n;
    rendered += n;
  };
  auto deliver = [&] {
    m_tapEvent = m_deferredTapEvent;
    m_deferredTapEvent = TapEvent::kNone;
  };

  // Punch-out, while a tap is in progress.
  if (m_tapMode != TapMode::kNone) {
    const PunchOutType type = ChoiceOf<PunchOutType>(P(kPunchOutType));
    const int quantum = static_cast<int>(P(kPunchOutQuantize));
    const bool rounded = type == PunchOutType::None && m_settings.roundedTempos;
    const bool deferring = rounded || (type == PunchOutType::LengthQ && haveGrid) ||
                           (type == PunchOutType::PositionQ && haveBars);
    if (type == PunchOutType::Length) {
      // "Length": the engine ends the tap after exactly one delay time.
      const int64_t n = static_cast<int64_t>(m_delayFrames) - m_tapFrames;
      if (n >= 0 && static_cast<uint64_t>(n) < left) {
        renderUpTo(static_cast<unsigned long>(n));
        if (m_tapMode == TapMode::kTempo) {
          SetParameterFromEngine(kTapTempo, 0.0f);
          m_lastTapTempo = 0.0f;
        } else {
          SetParameterFromEngine(kTapRecord, 0.0f);
          m_lastTapRecord = 0.0f;
        }
        m_tapEvent = ReleaseOf(m_tapMode);
      }
    } else if (IsRelease(m_tapEvent) && deferring) {
      m_deferredTapEvent = m_tapEvent;
      m_tapEvent = TapEvent::kNone;
      // The grid point is fixed now: a bar line that falls on the next
      // block's first frame must not move on with that block's bar start.
      if (type == PunchOutType::PositionQ) m_releaseTargetPpq = NextGridPosition(quantum, t.position, t.barStart, bar);
    }
    if (IsRelease(m_deferredTapEvent)) {
      unsigned long n = static_cast<unsigned long>(kMaxWait);
      bool known = true;
      if (rounded) {
        // Lengthen the loop until its tempo is a whole number of BPM.
        const float seconds = std::min(m_tapFrames / sr, m_maxDelaySec);
        const double length = BeatLength(P(kBeats), P(kBeatDivisor),
                                         P(kTriplet), 1.0);
        const double bpm = std::round(length / seconds);
        const int64_t target = static_cast<int64_t>(length / bpm * sr);
        n = target > m_tapFrames ? static_cast<unsigned long>(target - m_tapFrames) : 0;
      } else if (type == PunchOutType::LengthQ && haveGrid) {
        // The next whole multiple of the quantum.
        const int64_t q =
            static_cast<int64_t>(QuantumQuarterNotes(quantum, bar) * sr * 60.0 / t.tempo);
        n = q > 0 ? static_cast<unsigned long>((m_tapFrames + q - 1) / q * q - m_tapFrames) : 0;
      } else if (type == PunchOutType::PositionQ && haveBars) {
        n = FramesUntil(m_releaseTargetPpq, rendered);
      } else {
        known = false;  // waits until the host gives its grid again
      }
      if (known && n < left) {
        renderUpTo(n);
        deliver();
      }
    }
  }

  // Punch-in: a press waits for the next point of the grid.
  const int punchIn = static_cast<int>(P(kPunchInQuantize));
  if (IsPress(m_tapEvent) && punchIn != kPunchInNone && haveBars) {
    m_deferredTapEvent = m_tapEvent;
    m_tapEvent = TapEvent::kNone;
    m_punchTargetPpq = NextGridPosition(punchIn - 1, t.position, t.barStart, bar);
  }
  if (IsPress(m_deferredTapEvent) && t.tempo != 0.0 && t.position >= 0.0) {
    const unsigned long n = FramesUntil(m_punchTargetPpq, rendered);
    if (n < left) {
      renderUpTo(n);
      deliver();
    }
  }
  return left;
}

// ---- Freeze ----

void TapeEngine::ReleaseFreeze() {
  m_freeze = FreezeState::kOff;
  if (m_freezeSplice) {
    // The splice runs back to where it came from.
    for (HeadState& head : m_heads) {
      std::swap(head.fadeFrom, head.fadeTo);
      head.fade = 1.0f - head.fade;
    }
  }
}

void TapeEngine::StartSplice(double D) {
  m_freezeRecordToPoint = false;
  m_freezeSplice = true;
  m_tapeBlank = false;
  for (HeadState& head : m_heads) {
    head.fade = 1.0f;
    head.fadeFrom = head.glidePosition;
    head.fadeTo = std::min(head.glidePosition + D, static_cast<double>(m_tapeFrames));
  }
}

void TapeEngine::EndSplice(double D, bool reverse, double& writePos, float& recordGain) {
  m_freezeSplice = false;
  for (HeadState& head : m_heads) head.fade = 0.0f;
  if (m_freeze != FreezeState::kFrozen) return;
  // Still frozen: the write head goes back one loop, where the heads now
  // read, and recording resumes over the loop with a fade as long as the splice.
  const float sr = m_sampleRate;
  recordGain = 0.0f;
  m_recordGainRate = (1.0f / (P(kDelayInertiaFadeTime) * sr)) * kPerMillisecond;
  writePos = tape::Wrap(reverse ? writePos + D : writePos - D, m_tapeFrames);
}

// ---- The delay of this call ----

float TapeEngine::ChooseDelaySeconds(float tapSeconds) {
  float seconds = std::min(P(kDelayTime), m_maxDelaySec);
  if (tapSeconds >= 0.0f) seconds = tapSeconds;
  const SyncGroupMode mode = ChoiceOf<SyncGroupMode>(P(kSyncGroupMode));
  const int group = std::clamp(static_cast<int>(P(kSyncGroupNumber)), 0, kNumSyncGroups - 1);
  SyncGroupRecord& record = ms_syncGroupData[group];
  double tempo = mode == SyncGroupMode::Tempo ? record.tempo.load(std::memory_order_relaxed) : m_transport.tempo;
  if (tempo != 0.0 && P(kHostSync) != 0.0f) {
    seconds = static_cast<float>(
        std::min<double>(BeatLength(P(kBeats), P(kBeatDivisor),
                                    P(kTriplet), tempo),
                         m_maxDelaySec));
    m_tempo.store(tempo, std::memory_order_relaxed);
  }
  if (mode == SyncGroupMode::Master) {  // publishes
    record.tempo.store(m_tempo.load(std::memory_order_relaxed), std::memory_order_relaxed);
    record.delay.store(seconds, std::memory_order_relaxed);
  } else if (mode == SyncGroupMode::Time) {  // follows the master's delay
    seconds = std::min(record.delay.load(std::memory_order_relaxed), m_maxDelaySec);
  }
  return std::max(seconds, 0.0f);
}

// ---- Tap events, at the start of a block core call ----

TapeEngine::TapOutcome TapeEngine::ApplyTapEvent() {
  TapOutcome outcome;
  if (m_tapEvent != TapEvent::kNone) {
    const float sr = m_sampleRate;
    if (IsRelease(m_tapEvent)) {
      m_tapMode = TapMode::kNone;
      const float tapSeconds = std::min(m_tapFrames / sr, m_maxDelaySec);
      outcome.seconds = tapSeconds;
      if (m_tapEvent == TapEvent::kRecordRelease) {
        outcome.loopComplete = true;
        if (P(kPunchOutSetInputLevel) != 0.0f) {
          SetParameterFromEngine(kInputLevel, 0.0f);
        }
      }
      // The loop is Beats notes long: its tempo follows.
      m_tempo.store(BeatLength(P(kBeats), P(kBeatDivisor),
                               P(kTriplet), 1.0) /
                        tapSeconds,
                    std::memory_order_relaxed);
      SetParameterFromEngine(kDelayTime, tapSeconds);
      m_tapTempoValid = true;
    } else {
      m_tapMode = TapStartedBy(m_tapEvent);
      m_tapFrames = 0;
      if (m_tapEvent == TapEvent::kRecordPress) {
        outcome.recordPress = true;
        m_tapeSpeed = 1.0;
        SetParameterFromEngine(kPitch, 0.0f);
        SetParameterFromEngine(kReverse, 0.0f);
        if (P(kPunchInSetInputLevel) != 0.0f) {
          SetParameterFromEngine(kInputLevel, 1.0f);
        }
        m_writePos = 0.0;  // a loop is recorded from the start of the tape
      }
      m_tapTempoValid = false;
    }
    m_tapEvent = TapEvent::kNone;
    SetParameterFromEngine(kFreezeLoop, 0.0f);
  }
  return outcome;
}

// ---- Signals to the MIDI clock ----

void TapeEngine::SignalClock(TapEvent tapEventAtStart) {
  uint32_t& signals = m_output->clockSignals;
  if (tapEventAtStart == TapEvent::kRecordRelease) {
    signals |= kClockTapEnd;
  } else if (tapEventAtStart == TapEvent::kRecordPress) {
    signals |= kClockTapStart;
  } else {
    const bool pause = P(kPauseClock) != 0.0f;
    if (!pause && m_clockPaused.load(std::memory_order_relaxed)) {
      m_clockPaused.store(false, std::memory_order_relaxed);
      signals |= kClockResume;
    } else if (pause && !m_clockPaused.load(std::memory_order_relaxed)) {
      m_clockPaused.store(true, std::memory_order_relaxed);
      signals |= kClockPause;
    }
  }
}
