// The envelope that gates the wet output, the input-level trigger, and the
// clear that can follow the envelope's close.
#include <algorithm>
#include <cmath>

#include "engine/Meters.h"
#include "engine/TapeEngine.h"

namespace {
constexpr EnvelopeStage kClosed = EnvelopeStage::kClosed, kReleasing = EnvelopeStage::kReleasing,
                        kOpen = EnvelopeStage::kOpen, kAttacking = EnvelopeStage::kAttacking;
constexpr float kFastFrames = 64.0f;  // override switches open or close in 64 frames
}  // namespace

// Forward differences give the level after k frames as from + linear*k + quadratic*k², which
// equals to at k = n in both branches. Shape 0 rising by 1 over n = 4 gives increment 1/16 and
// step 1/8, so levels 1/16, 4/16, 9/16, 1. Count truncates n, and n too large for uint32 makes the
// ramp endless.
void Stage::Setup(float time, float shape, float from, float to, float sampleRate) {
  const float n = std::max(time * sampleRate, 1.0f);
  const float delta = to - from;
  float linear, quadratic;
  if (delta >= 0.0f) {
    linear = shape * delta / n;
    quadratic = (1.0f - shape) * delta / (n * n);
  } else {
    linear = (2.0f - shape) * delta / n;
    quadratic = (shape - 1.0f) * delta / (n * n);
  }
  increment = linear + quadratic;
  incrementStep = 2.0f * quadratic;
  count = n >= 4294967295.0f ? kEndless : static_cast<uint32_t>(n);
}

// The ramp starts at the current level, so reversing mid-ramp does not jump; it goes into the slot
// indexed by its stage.
void TapeEngine::StartEnvelope(bool attack, float seconds) {
  const float sr = m_sampleRate;
  m_envState = attack ? kAttacking : kReleasing;
  m_envStages[static_cast<int>(m_envState)].Setup(seconds, 0.0f, m_envLevel, attack ? 1.0f : 0.0f, sr);
}

// An edge of "override" forces the gate parameter and ramps over 64 frames (about 1.3 ms at 48
// kHz). Otherwise the envelope follows the gate with the attack and release times, and "override"
// is set to match once the envelope is fully open or closed.
void TapeEngine::EnvelopeGate() {
  const float sr = m_sampleRate;
  const float gate = P(kEnvGate);
  const float override = P(kEnvOverride);
  const bool changed = override != m_lastEnvOverride;
  m_lastEnvOverride = override;
  const float fast = kFastFrames / sr;
  bool gateRule = false;
  if (override == 0.0f && changed) {
    SetParameterFromEngine(kEnvGate, 0.0f);
    if (m_envState != kClosed) StartEnvelope(false, fast);
  } else if (override != 0.0f && changed) {
    SetParameterFromEngine(kEnvGate, 1.0f);
    StartEnvelope(true, fast);
  } else if (override == 0.0f) {
    if (m_envState == kOpen) SetParameterFromEngine(kEnvOverride, 1.0f);
    gateRule = true;
  } else {
    if (m_envState == kClosed) SetParameterFromEngine(kEnvOverride, 0.0f);
    gateRule = true;
  }
  if (gateRule) {
    if (gate == 0.0f && (m_envState == kOpen || m_envState == kAttacking)) {
      StartEnvelope(false, P(kEnvRelease));
    } else if (gate != 0.0f && (m_envState == kClosed || m_envState == kReleasing)) {
      StartEnvelope(true, P(kEnvAttack));
    }
  }
  // Open and closed last for ever, at exactly 1 and 0.
  m_envStages[static_cast<int>(kClosed)] = {0.0f, 0.0f, Stage::kEndless};
  m_envStages[static_cast<int>(kOpen)] = {0.0f, 0.0f, Stage::kEndless};
  // Snapping removes any rounding left over from a ramp's last frame.
  if (m_envState == kOpen) m_envLevel = 1.0f;
  if (m_envState == kClosed) m_envLevel = 0.0f;
}

// An empty block never triggers and avoids a division by zero; the halving turns the summed
// squares of both channels into their mean.
bool TapeEngine::TriggerDetect(const float* left, const float* right, unsigned long count) {
  if (count == 0) return false;
  double sum = 0.0;
  for (unsigned long i = 0; i < count; ++i) {
    sum += static_cast<double>(left[i]) * left[i] + static_cast<double>(right[i]) * right[i];
  }
  // On the sensitive meter scale: about -33 dB reads 1.
  return meters::LevelDouble(sum / count * 0.5, meters::kSensitive) >
         P(kTriggerLevel);
}

void TapeEngine::AutoClearAfterFade() {
  switch (ChoiceOf<::AutoClearAfterFade>(P(kAutoClearAfterFade))) {
    case ::AutoClearAfterFade::AutoClear:
      SetParameterFromEngine(kClearLoop, 1.0f);
      break;
    case ::AutoClearAfterFade::AutoClr2:  // clear, and open the envelope again at once
      SetParameterFromEngine(kClearLoop, 1.0f);
      SetParameterFromEngine(kEnvOverride, 1.0f);
      // A last override of 0 makes the next EnvelopeGate see a change to 1 and open the envelope
      // with the fast ramp.
      m_lastEnvOverride = 0.0f;
      break;
    default:
      break;
  }
}
