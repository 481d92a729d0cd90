// The tape and the routines that (re)initialise the engine state.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/FloatMode.h"
#include "engine/TapeEngine.h"

namespace {
constexpr double kBytesPerTapeFrame = kTapeChannels * sizeof(float);
}  // namespace

float TapeEngine::TapeSeconds(float maxDelaySec) const {
  // Whatever the host sent, a tape is at least as long as the shortest
  // "Max Delay Time" and never longer than the memory budget allows.
  const double limit =
      m_physicalRamSize / (static_cast<double>(m_sampleRate) * kBytesPerTapeFrame);
  float seconds = std::isfinite(maxDelaySec) ? maxDelaySec : astParamInfos[kMaxDelayTime].maximum;
  seconds = std::max(seconds, astParamInfos[kMaxDelayTime].minimum);
  if (limit < seconds) seconds = static_cast<float>(limit);
  return seconds;
}

int32_t TapeEngine::TapeFramesFor(float seconds) const {
  return std::max(static_cast<int32_t>(m_sampleRate * seconds), 1);
}

bool TapeEngine::InitBuffer(float maxDelaySec) {
  m_tapeRequestSec = maxDelaySec;
  const float seconds = TapeSeconds(maxDelaySec);
  const int32_t frames = TapeFramesFor(seconds);
  // A tape ordered from the worker is not wanted any more.
  m_tapeSupply.Cancel();
  m_tapeOrderFrames = 0;
  const size_t count = static_cast<size_t>(frames) * kTapeChannels;
  if (m_tape.size() == count) {
    std::memset(static_cast<void*>(m_tape.data()), 0, count * sizeof(float));
  } else {
    // New storage comes zeroed; the old goes to the worker, which frees it
    // once no save is reading it.
    TapeSupply::Storage* made = TAUBuffer<float>::Make(count);
    if (made == nullptr) return false;
    m_tapeSupply.Install(m_tape, made);
  }
  StartEmptyTape(maxDelaySec, seconds, frames);
  return true;
}

void TapeEngine::StartEmptyTape(float maxDelaySec, float seconds, int32_t frames) {
  m_tapeRequestSec = maxDelaySec;
  m_maxDelaySec = seconds;
  m_tapeFrames = frames;
  m_tapeSampleRate = m_sampleRate;
  m_tapeWritten.Reset(frames);
  if (m_waveformEnabled.load(std::memory_order_relaxed)) {
    waveform::Flatten(m_waveform.get(), 0, waveform::kColumns - 1);
  }
  ClearBufferPointers();
  m_tapeBlank = true;
}

void TapeEngine::FollowMaxDelayTime() {
  const float requested = P(kMaxDelayTime);
  if (requested == m_tapeRequestSec) {
    if (m_tapeOrderFrames != 0) {  // asked for and taken back before it came
      m_tapeSupply.Cancel();
      m_tapeOrderFrames = 0;
    }
    return;
  }
  // Only a tape of another length is made anew: two requests the memory
  // budget cuts to the same length keep the tape and what it holds.
  const float seconds = TapeSeconds(requested);
  const int32_t frames = TapeFramesFor(seconds);
  if (frames == m_tapeFrames && m_sampleRate == m_tapeSampleRate) {
    m_tapeSupply.Cancel();
    m_tapeOrderFrames = 0;
    m_tapeRequestSec = requested;
    m_maxDelaySec = seconds;
    return;
  }
  bool replaced;
  if (m_hostOffline) {
    // The host waits for the block: the tape is made here and now, and a
    // rendering sounds the same however fast the machine is.
    replaced = InitBuffer(requested);
  } else {
    if (frames != m_tapeOrderFrames) {
      m_tapeOrderFrames = frames;
      m_tapeSupply.Order(static_cast<size_t>(frames) * kTapeChannels);
    }
    const TapeSupply::Status status = m_tapeSupply.Collect(m_tape);
    if (status == TapeSupply::Status::kPending) return;  // the old tape plays on
    m_tapeOrderFrames = 0;
    replaced = status == TapeSupply::Status::kReady;
    if (replaced) {
      StartEmptyTape(requested, seconds, frames);
    } else {
      m_tapeRequestSec = requested;  // memory ran out: asked once, not every block
    }
  }
  if (replaced) {
    // The recording is gone, and so is any clear or tapped tempo.
    SetParameterFromEngine(kClearLoop, 0.0f);
    m_clearRemaining = 0;
    m_tapTempoValid = false;
  }
}

void TapeEngine::ClearBufferPointers() {
  m_feedbackWrite = tape::WriteMemory::Fresh();
  m_inputWrite = tape::WriteMemory::Fresh();
  m_writePos = 0.0;
  m_recordGain = 1.0f;
  m_recordGainRate = RecordFadeRate(m_sampleRate);
  m_filterState = {};
  m_lowCutState = {};
  m_highCutState = {};
}

void TapeEngine::ResetDelayInertiaVars(const ParameterValues& params) {
  platform::ScopedBlockFloatMode floatMode;
  const float seconds = std::min(params[kDelayTime], m_maxDelaySec);
  const float frames = m_sampleRate * seconds;
  static constexpr int kTimeIds[kNumHeads] = {kLLTime, kLRTime, kRLTime, kRRTime};
  for (int k = 0; k < kNumHeads; ++k) {
    const double target = params[kTimeIds[k]] * frames * 0.01f;
    m_heads[k].fade = 0.0f;
    m_heads[k].fadeFrom = m_heads[k].fadeTo = target;
  }
}
