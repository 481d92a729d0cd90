// The layers every host block passes through: tape re-allocation and the
// start of a clear, clearing, the host transport and parameter edges, and the
// crossfade that hides a change of state at the start of a block.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/Meters.h"
#include "engine/TapeEngine.h"

void TapeEngine::SetParameterFromEngine(int id, float value) {
  if (!std::isfinite(value)) return;
  value = ParameterValues::Held(id, value);
  m_params.values[id] = value;
  m_output->NoteChange(id, value);
}

// True when every sample is a finite number, that is when no sample has all
// its exponent bits set (infinities and NaNs do). Integer operations, so the
// compiler may reorder and vectorise the loop freely.
bool AllFinite(const float* x, unsigned long frames) {
  constexpr uint32_t kExponent = 0x7f800000u;
  uint32_t nonFinite = 0;
  for (unsigned long i = 0; i < frames; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &x[i], sizeof bits);
    nonFinite |= static_cast<uint32_t>((bits & kExponent) == kExponent);
  }
  return nonFinite == 0;
}

void TapeEngine::ProcessMain(const float** hostIn, float** out, unsigned long frames) {
  // A broken plug-in upstream must not ruin the loop: input samples that are
  // no finite number are taken as silence. Then every channel is copied,
  // cleaned, into its output buffer and processed in place, as the engine
  // does when the host gives it the same buffers.
  const int channels = Channels();
  const float* cleanIn[kMaxChannels];
  bool allFinite = true;
  for (int c = 0; c < channels; ++c) {
    cleanIn[c] = hostIn[c];
    allFinite = allFinite && AllFinite(hostIn[c], frames);
  }
  if (!allFinite) {
    for (int c = 0; c < channels; ++c) {
      for (unsigned long i = 0; i < frames; ++i) {
        out[c][i] = std::isfinite(hostIn[c][i]) ? hostIn[c][i] : 0.0f;
      }
      cleanIn[c] = out[c];
    }
  }
  const float** in = cleanIn;
  // The stages below advance the channel pointers as they go.
  float* outStart[kMaxChannels] = {};
  for (int c = 0; c < channels; ++c) outStart[c] = out[c];

  unsigned long n = frames;
  FollowMaxDelayTime();
  if (m_clearRemaining == 0 && P(kClearLoop) != 0.0f) {
    m_clearRemaining = m_tapeFrames;
    SetParameterFromEngine(kTapRecord, 0.0f);
    SetParameterFromEngine(kTapTempo, 0.0f);
    SetParameterFromEngine(kFreezeLoop, 0.0f);
    const unsigned long m = std::min<unsigned long>(n, kStateCrossfadeFrames);
    if (m > 0) {
      StateSwitchCrossfade(
          in, out, m, [this](const float** i, float** o, unsigned long f) { Process(i, o, f); },
          [this](const float** i, float** o, unsigned long f) { ProcessClearing(i, o, f); });
    }
    n -= m;
  }
  if (n > 0) {
    if (m_clearRemaining == 0) {
      Process(in, out, n);
    } else {
      ProcessClearing(in, out, n);
    }
  }
  for (int c = 0; c < channels; ++c) {
    if (!AllFinite(outStart[c], frames)) {
      RecoverFromNonFinite(outStart, frames);
      break;
    }
  }
}

void TapeEngine::RecoverFromNonFinite(float** out, unsigned long frames) {
  // Something in the loop ran away (a resonance feeding on itself, a broken
  // tempo or rate from the host): everything the loop carries from block to
  // block goes back to rest, and the tape is cleared from the next block on.
  for (int c = 0; c < Channels(); ++c) std::memset(out[c], 0, frames * sizeof(float));
  const double writePos = std::isfinite(m_writePos) ? m_writePos : 0.0;
  const float recordGain = m_recordGain;
  ClearBufferPointers();  // filter memories, feedback and input history
  m_writePos = writePos;
  m_recordGain = std::isfinite(recordGain) ? recordGain : 0.0f;
  if (!std::isfinite(m_tapeSpeed)) m_tapeSpeed = 1.0;
  m_pitchLfo[0] = 0.0f;
  m_pitchLfo[1] = 1.0f;
  m_filterLfoPhase = 0.0f;
  m_wetFade = 1.0f;
  if (!std::isfinite(m_envLevel)) m_envLevel = 1.0f;
  if (!std::isfinite(m_delayFrames) || !std::isfinite(m_delaySeconds)) {
    m_delaySeconds = 1.0f;
    m_delayFrames = m_sampleRate;
  }
  ResetDelayInertiaVars(m_params);
  for (HeadState& head : m_heads) {
    head.glidePosition = head.fadeTo;
    head.glideVelocity = 0.0;
  }
  // What ran away may have reached any part of the tape.
  m_tapeWritten.MarkAll();
  SetParameterFromEngine(kClearLoop, 1.0f);
}

template <typename OldState, typename NewState>
void TapeEngine::StateSwitchCrossfade(const float** in, float** out, unsigned long m,
                                          OldState oldState, NewState newState) {
  const int c = Channels();
  const float* keptIn[kMaxChannels];
  float* keptOut[kMaxChannels];
  float* scratchOut[kMaxChannels];
  const bool inPlace = in[0] == out[0];
  for (int ch = 0; ch < c; ++ch) {
    if (inPlace) {
      std::memcpy(m_scratchIn[ch], in[ch], m * sizeof(float));
      keptIn[ch] = m_scratchIn[ch];
    } else {
      keptIn[ch] = in[ch];
    }
    keptOut[ch] = out[ch];
    scratchOut[ch] = m_scratchOut[ch];
  }
  oldState(in, out, m);
  newState(keptIn, scratchOut, m);
  const float step = 1.0f / static_cast<float>(m);
  for (int ch = 0; ch < c; ++ch) {
    float t = 0.0f;
    for (unsigned long i = 0; i < m; ++i, t += step) {
      keptOut[ch][i] += t * (m_scratchOut[ch][i] - keptOut[ch][i]);
    }
  }
}

void TapeEngine::ProcessClearing(const float** in, float** out, unsigned long frames) {
  // Wipe the tape from frame 0 upward, 32 frames per output frame.
  const int32_t chunk = static_cast<int32_t>(std::min<uint64_t>(
      uint64_t{kClearFramesPerFrame} * frames, static_cast<uint64_t>(m_clearRemaining)));
  const int32_t start = m_tapeFrames - m_clearRemaining;
  m_clearRemaining -= chunk;
  WipeWritten(start, start + chunk);

  if (m_waveformEnabled.load(std::memory_order_relaxed)) {
    const int32_t e = m_tapeFrames / waveform::kColumns;
    const int32_t end = m_tapeFrames - m_clearRemaining;
    int first = 0, last = waveform::kColumns - 1;
    if (e > 0) {
      first = (end - chunk) / e;
      last = std::min((end + e - 1) / e - 1, waveform::kColumns - 1);
    }
    waveform::Flatten(m_waveform.get(), first, last);
  }

  const float dry = P(kDryLevel);
  double sum0 = 0.0, sum1 = 0.0;
  for (unsigned long i = 0; i < frames; ++i) {
    const float x0 = in[0][i], x1 = in[1][i];
    out[0][i] = x0 * dry;
    out[1][i] = x1 * dry;
    sum0 += x0 * x0;
    sum1 += x1 * x1;
  }
  if (isFxLoop) {
    for (int c = 2; c < 6; ++c) std::memset(out[c], 0, frames * sizeof(float));
  }

  if (m_clearRemaining == 0) {
    SetParameterFromEngine(kClearLoop, 0.0f);
    ClearBufferPointers();
    m_tapeBlank = true;
    // Recording after a clear fades in.
    m_recordGain = 0.0f;
    m_recordGainRate = (1.0f / m_sampleRate) * kClearFadesPerSecond;
  }

  if (frames > 0) {
    const bool sensitive = P(kInputLevelSensitivity) != 0.0f;
    const meters::Scale input = sensitive ? meters::kSensitive : meters::kNormal;
    m_dataToGui.InputRmsLeft = meters::Level(sum0 / frames, input);
    m_dataToGui.InputRmsRight = meters::Level(sum1 / frames, input);
  }
  const float progress = m_tapeFrames > 0 ? static_cast<float>(m_clearRemaining) / m_tapeFrames : 0;
  m_dataToGui.FxRmsLeft = progress;
  m_dataToGui.FxRmsRight = progress;
}

void TapeEngine::WipeWritten(int32_t begin, int32_t end) {
  // Only what was ever written is wiped; a region the wipe has passed whole
  // is empty again.
  const int32_t regionFrames = m_tapeWritten.RegionFrames();
  float* tape = m_tape.data();
  for (int32_t from = begin; from < end;) {
    const int region = m_tapeWritten.RegionOf(from);
    const int32_t regionEnd = std::min((region + 1) * regionFrames, m_tapeFrames);
    const int32_t to = std::min(regionEnd, end);
    if (m_tapeWritten.Written(region)) {
      std::memset(tape + size_t{kTapeChannels} * from, 0,
                  size_t{kTapeChannels} * (to - from) * sizeof(float));
      if (to == regionEnd) m_tapeWritten.Forget(region);
    }
    from = to;
  }
}

void TapeEngine::TakeTransport(const TransportInfo& info) {
  // What the host says is taken only where it makes sense: a tempo of NaN
  // or 0, a signature of 0/0 or a position of infinity count as not given.
  m_transport = {0.0, -1.0, -1.0, 0, 0};
  if (info.tempoValid && std::isfinite(info.tempo) && info.tempo >= 1.0 && info.tempo <= 10000.0) {
    m_transport.tempo = info.tempo;
  }
  if (info.signatureValid && info.numerator >= 1 && info.numerator <= 256 &&
      info.denominator >= 1 && info.denominator <= 256) {
    m_transport.numerator = info.numerator;
    m_transport.denominator = info.denominator;
  }
  if (info.positionValid && std::isfinite(info.position) && std::fabs(info.position) < 1e12) {
    m_transport.position = info.position;
  }
  if (info.barStartValid && std::isfinite(info.barStart) && std::fabs(info.barStart) < 1e12) {
    m_transport.barStart = info.barStart;
  }
}

void TapeEngine::Process(const float** in, float** out, unsigned long frames) {
  // The host's transport, once per block.
  TakeTransport(m_transportInfo);
  m_dataToGui.timeSigNumerator = static_cast<float>(m_transport.numerator);
  m_dataToGui.timeSigDenominator = static_cast<uint32_t>(m_transport.denominator);
  m_dataToGui.hostTempo = m_transport.tempo;

  // Parameter edges become events.
  const float freeze = P(kFreezeLoop);
  if (m_freeze == FreezeState::kFrozen && freeze == 0.0f) {
    ReleaseFreeze();
  } else if (m_freeze == FreezeState::kOff && freeze != 0.0f) {
    m_freeze = FreezeState::kRequested;
  }
  const float tapRecord = P(kTapRecord);
  const float tapTempo = P(kTapTempo);
  if (tapRecord >= 0.5f && m_lastTapRecord < 0.5f) m_tapEvent = TapEvent::kRecordPress;
  if (tapRecord < 0.5f && m_lastTapRecord >= 0.5f) m_tapEvent = TapEvent::kRecordRelease;
  // Tap tempo wins.
  if (tapTempo >= 0.5f && m_lastTapTempo < 0.5f) m_tapEvent = TapEvent::kTempoPress;
  if (tapTempo < 0.5f && m_lastTapTempo >= 0.5f) m_tapEvent = TapEvent::kTempoRelease;
  m_lastTapRecord = tapRecord;
  m_lastTapTempo = tapTempo;

  EnvelopeGate();
  if (P(kTrigger) != 0.0f && TriggerDetect(in[0], in[1], frames)) {
    SetParameterFromEngine(kTrigger, 0.0f);
    SetParameterFromEngine(kTapRecord, 1.0f);
    m_lastTapRecord = 1.0f;
    m_tapEvent = TapEvent::kRecordPress;
  }
  const EnvelopeStage envelopeBefore = m_envState;

  unsigned long n = PunchQuantisation(in, out, frames);
  m_dataToGui.PendingPunch = m_deferredTapEvent != TapEvent::kNone ? 1 : 0;

  // A tap recording starting now: the old output crossfades into the new.
  if (m_tapEvent == TapEvent::kRecordPress && n > 0) {
    const unsigned long m = std::min<unsigned long>(n, kStateCrossfadeFrames);
    StateSwitchCrossfade(
        in, out, m,
        [this](const float** i, float** o, unsigned long f) {
          m_tapEvent = TapEvent::kNone;
          ProcessCore(i, o, f);
          m_tapEvent = TapEvent::kRecordPress;
        },
        [this](const float** i, float** o, unsigned long f) { ProcessCore(i, o, f); });
    n -= m;
  }
  if (n > 0) ProcessCore(in, out, n);

  if (envelopeBefore != EnvelopeStage::kClosed && m_envState == EnvelopeStage::kClosed) {
    AutoClearAfterFade();
  }
}
