// The tape engine for one slice: the block's plan (speeds, head targets and
// the kernels' arguments), then sub-blocks of at most 128 frames, each cut
// where an event must land (a reversal, the freeze point, the end of a
// splice, a record fade or an input ramp), its heads planned, read, shaped by
// the tone stages and written; finally the meters and the display.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/Meters.h"
#include "engine/TapeKernels.h"
#include "platform/FloatMode.h"
#include "engine/TapeEngine.h"

namespace tape {
namespace {

template <int kBits>
constexpr WriteStageFn WriteStageFor() {
  return &WriteStage<(kBits & 1) != 0, static_cast<WriteMode>(kBits >> 4), (kBits & 2) != 0,
                     (kBits & 4) != 0, (kBits & 8) != 0>;
}

template <int... kBits>
constexpr std::array<WriteStageFn, sizeof...(kBits)> WriteStageTable(
    std::integer_sequence<int, kBits...>) {
  return {WriteStageFor<kBits>()...};
}

// Index: the write mode times 16, then one bit each for reverse, the
// record offset, the pre-write loop and the record fade.
constexpr auto kWriteStages = WriteStageTable(std::make_integer_sequence<int, kNumWriteModes << 4>{});
static_assert(static_cast<int>(WriteMode::UnitSpeed) == kNumWriteModes - 1);

template <int kBits>
constexpr ReadFn ReadFor() {
  constexpr bool kReverse = (kBits & 16) != 0;
  constexpr int kActive = kBits & 15;
  constexpr int kMode = kBits >> 5;
  if constexpr (kMode == 0) {
    return &ReadInterpolated<kReverse, HeadMode::Constant, kActive>;
  } else if constexpr (kMode == 1) {
    return &ReadInterpolated<kReverse, HeadMode::PerFrame, kActive>;
  } else {
    return &ReadInterpolated<kReverse, HeadMode::Crossfade, kActive>;
  }
}

template <int... kBits>
constexpr std::array<ReadFn, sizeof...(kBits)> ReadTable(std::integer_sequence<int, kBits...>) {
  return {ReadFor<kBits>()...};
}

// Index: the head mode times 32, reverse times 16, then the set of heads.
constexpr auto kReads = ReadTable(std::make_integer_sequence<int, kNumHeadModes * 2 * kNumHeadSets>{});
static_assert(static_cast<int>(HeadMode::Crossfade) == kNumHeadModes - 1 && kNumHeadSets == 16);

template <int kBits>
constexpr ReadUnitSpeedFn ReadUnitSpeedFor() {
  return &ReadUnitSpeed<(kBits & 16) != 0, (kBits & 32) != 0, (kBits & 15)>;
}

template <int... kBits>
constexpr std::array<ReadUnitSpeedFn, sizeof...(kBits)> ReadUnitSpeedTable(
    std::integer_sequence<int, kBits...>) {
  return {ReadUnitSpeedFor<kBits>()...};
}

// Index: crossfading times 32, reverse times 16, then the set of heads.
constexpr auto kReadUnitSpeed =
    ReadUnitSpeedTable(std::make_integer_sequence<int, 2 * 2 * kNumHeadSets>{});

int ActiveHeads(const float gains[kNumHeads]) {
  int active = 0;
  for (int h = 0; h < kNumHeads; ++h) {
    if (gains[h] != 0.0f) active |= 1 << h;
  }
  return active;
}

}  // namespace

ReadUnitSpeedFn SelectReadUnitSpeed(bool reverse, bool crossfade, const float gains[kNumHeads]) {
  return kReadUnitSpeed[(crossfade ? 32 : 0) | (reverse ? 16 : 0) | ActiveHeads(gains)];
}

ReadFn SelectRead(bool reverse, HeadMode mode, const float gains[kNumHeads]) {
  return kReads[(static_cast<int>(mode) << 5) | (reverse ? 16 : 0) | ActiveHeads(gains)];
}

WriteStageFn SelectWriteStage(bool reverse, WriteMode mode, bool recordOffset, bool preWrite,
                              bool recordFade) {
  return kWriteStages[(static_cast<int>(mode) << 4) | (reverse ? 1 : 0) | (recordOffset ? 2 : 0) |
                      (preWrite ? 4 : 0) | (recordFade ? 8 : 0)];
}

}  // namespace tape

namespace {

constexpr int kHeadTimeIds[kNumHeads] = {kLLTime, kLRTime, kRLTime, kRRTime};
constexpr int kHeadFeedbackIds[kNumHeads] = {kLLFeedback, kLRFeedback, kRLFeedback, kRRFeedback};
constexpr double kSpring = 40.0;             // per second squared: a glide takes about a second
constexpr double kDamping = 10.0;            // per second
constexpr int kSpringGroup = 4;              // frames of a glide computed side by side
constexpr float kInputRampStep = 0.015625f;  // the input gain moves 1/64 per frame
constexpr double kSpeedSnap = 1e-9;          // frames per frame

// Latency an FX loop adds, by its compensation choice.
float LoopLatency(float choice, float manual, uint32_t maxSlice) {
  switch (ChoiceOf<LatencyCompensation>(choice)) {
    case LatencyCompensation::Auto:
      return static_cast<float>(maxSlice);
    case LatencyCompensation::Manual:
      return manual;
    default:
      return 0.0f;
  }
}

// Whether a step of the write head from `pos` to `next` passes the freeze
// point, also across the end of the tape.
bool PassesFreezePoint(double pos, double next, bool forward, double freezePoint, double length) {
  const double f = freezePoint;
  return forward ? (pos < f && f <= next) || (pos < f + length && f + length <= next)
                 : (next < f && f <= pos) || (next < f - length && f - length <= pos);
}

// The first frame of the next len at which the speed, gliding toward its
// target, changes sign or the write head passes the freeze point (when
// frozen). 0 when neither happens.
struct LookAhead {
  int frames = 0;
  bool reversal = false;
  bool freezePointReached = false;
};
LookAhead LookAheadForEvents(tape::Motion motion, double target, double inertia, bool frozen,
                             double freezePoint, double length, int len) {
  for (int j = 1; j <= len; ++j) {
    const double nextSpeed = (target - motion.speed) * inertia + motion.speed;
    const double nextPos = motion.pos + nextSpeed;
    if ((nextSpeed < 0.0) != (motion.speed < 0.0)) return {j, true, false};
    if (frozen &&
        PassesFreezePoint(motion.pos, nextPos, nextSpeed >= 0.0, freezePoint, length)) {
      return {j, false, true};
    }
    motion.speed = nextSpeed;
    motion.pos = tape::Wrap(nextPos, length);
  }
  return {};
}

}  // namespace

// What one block core call works with: what the parameters and events fix
// for the call, and what its sub-blocks carry from one to the next.
struct TapeEngine::CoreBlock {
  float sampleRate;
  double tapeLength;        // frames
  double speedTarget;       // frames per frame; negative in reverse, 0 stopped
  double inertia;           // the share of the way to the target the speed moves per frame
  float delay;              // frames, less the FX loops' latency
  float twoDelays;          // the mirror of head targets in reverse
  double targets[kNumHeads];
  bool reverse;             // the tape runs backward (in this sub-block)
  bool digital;             // digital mode may read without interpolation
  bool inertiaCrossfade;    // heads crossfade to new delays instead of gliding
  bool tapRecording;
  bool recordOffset, preWrite, preSat;
  bool spliceNow;           // a "Last" freeze splices before the first frame
  bool digitalRead = false; // the last sub-block read whole frames
  float lfoStep, lfoDepth;  // the pitch LFO's rotation per frame, and its depth in frames
  float fadeTimeMs;
  tape::Lfo lfo;
  tape::ReadArgs read;
  tape::WriteArgs write;
  ToneConstants tone;
};

// One sub-block: its length and the events at its end.
struct TapeEngine::SubBlock {
  int frames;
  bool reversal, spliceStart, spliceEnd, recordFadeDone, rampDone, stageDone;
};

void TapeEngine::ProcessCore(const float** in, float** out, unsigned long frames) {
  platform::ScopedBlockFloatMode floatMode;
  const TapEvent tapEventAtStart = m_tapEvent;
  CoreBlock block{};
  PlanBlock(block, frames);
  unsigned long remaining = frames;
  while (remaining > 0 || block.spliceNow) {
    const SubBlock sub = NextSubBlock(block, remaining);
    remaining -= sub.frames;
    RenderSubBlock(block, sub, in, out);
    for (int c = 0; c < Channels(); ++c) {
      in[c] += sub.frames;
      out[c] += sub.frames;
    }
    EndSubBlock(block, sub);
  }
  FinishBlock(block, frames, tapEventAtStart);
}

// ---- The block's plan ----

void TapeEngine::PlanBlock(CoreBlock& block, unsigned long frames) {
  block.sampleRate = m_sampleRate;
  block.tapeLength = m_tapeFrames;
  const TapOutcome tap = ApplyTapEvent();
  if (m_tapMode != TapMode::kNone) {
    // A tap in progress counts its frames and cancels any freeze.
    m_tapFrames += static_cast<int32_t>(frames);
    m_freeze = FreezeState::kOff;
    m_freezeSplice = false;
  }
  block.tapRecording = m_tapMode == TapMode::kRecord;
  PlanSpeed(block, tap.recordPress);
  m_delaySeconds = ChooseDelaySeconds(tap.seconds);
  m_delayFrames = block.sampleRate * m_delaySeconds;
  FollowInputLevel();
  PlanHeadTargets(block);
  if (tap.loopComplete) JumpToTheTappedLoop(block);
  PlaceFreezePoint(block);
  PrepareKernels(block, frames);
}

void TapeEngine::PlanSpeed(CoreBlock& block, bool recordPress) {
  const bool stop = P(kStop) > 0.0f;
  double target = m_pitchRatio.Get({P(kPitch)}, [&] {
    return static_cast<double>(std::exp2(P(kPitch) * kOctavesPerSemitone));
  });
  if (stop) target = 0.0;
  if (P(kReverse) > 0.0f) target = -target;
  if (recordPress) target = 1.0;  // a tap recording starts at normal speed
  block.speedTarget = target;
  block.inertia = m_pitchInertia.Get({P(kPitchInertia)}, [&] {
    return std::pow(10.0, -std::pow(std::max(P(kPitchInertia), 0.0f), 0.333333));
  });

  // The wet output follows the tape speed when it stops and starts.
  const float speed = static_cast<float>(std::fabs(m_tapeSpeed));
  if (stop) {
    m_wetFade = std::min(speed * 10.0f, 1.0f);
  } else if (m_wetFade < 1.0f) {
    m_wetFade = std::min(speed * 1.1f, 1.0f);
  }
}

void TapeEngine::FollowInputLevel() {
  // A new "Input Level" is ramped to, 1/64 per frame; a step smaller than
  // that is taken at once.
  const float value = P(kInputLevel);
  if (value == m_inputLevelTarget) return;
  const float delta = value - m_inputLevel;
  const float steps = std::fabs(delta * 64.0f);
  if (steps >= 1.0f) {
    m_inputLevelTarget = value;
    m_inputLevelSteps = static_cast<uint32_t>(steps);
    m_inputLevelStep = delta > 0.0f ? kInputRampStep : -kInputRampStep;
  } else {
    m_inputLevelTarget = m_inputLevel = value;
    m_inputLevelSteps = 0;
    m_inputLevelStep = 0.0f;
  }
}

void TapeEngine::PlanHeadTargets(CoreBlock& block) {
  // FX-loop latency compensation shortens the delay by what the loops add.
  block.preWrite = isFxLoop && P(kPreWriteFxLoopEnable) != 0.0f;
  block.preSat = isFxLoop && P(kPreSatFxLoopEnable) != 0.0f;
  float delay = m_delayFrames;
  if (block.preWrite || block.preSat) {
    float latency = 0.0f;
    if (block.preSat) {
      latency += LoopLatency(P(kPreSatLatencyCompensation), P(kPreSatManualLatency), m_maxSlice);
    }
    if (block.preWrite) {
      latency +=
          LoopLatency(P(kPreWriteLatencyCompensation), P(kPreWriteManualLatency), m_maxSlice);
    }
    delay = std::max(delay - latency * static_cast<float>(std::fabs(m_tapeSpeed)), 1.0f);
  }
  block.delay = delay;
  block.twoDelays = 2.0f * delay;

  for (int h = 0; h < kNumHeads; ++h) {
    block.targets[h] =
        std::clamp(P(kHeadTimeIds[h]) * delay * 0.01f, 0.0f, static_cast<float>(m_tapeFrames));
  }
  if (P(kPitchIndependentDelay) != 0.0f) {
    for (double& t : block.targets) t *= std::fabs(m_tapeSpeed);
  }
  for (int h = 0; h < kNumHeads; ++h) block.read.gains[h] = P(kHeadFeedbackIds[h]) * 0.01f;
  block.write.master = P(kMasterFeedback) * 0.01f;
  block.lfoDepth = P(kPitchLfoDepth);
  if (P(kDigitalMode) != 0.0f && block.lfoDepth == 0.0f) ApplyDigitalMode(block);

  // Crossfade mode: a head whose target moved starts a fade to it.
  block.inertiaCrossfade = P(kDelayInertiaMode) != 0.0f;
  if (block.inertiaCrossfade) {
    for (int h = 0; h < kNumHeads; ++h) {
      HeadState& head = m_heads[h];
      if (head.fade == 0.0f && block.targets[h] != head.fadeFrom) {
        head.fade = 1.0f;
        head.fadeTo = block.targets[h];
      }
    }
  }

  // In reverse the glide targets are mirrored about the delay, so that
  // every read position stays where it is when the direction changes.
  block.reverse = m_tapeSpeed < 0.0;
  if (block.reverse) {
    for (double& t : block.targets) t = block.twoDelays - t;
  }
}

void TapeEngine::ApplyDigitalMode(CoreBlock& block) {
  // Whole-frame delays; at a speed of exactly one either way, reading
  // without interpolation; feedback within a thousandth of 100 % is 100 %.
  for (double& t : block.targets) t = std::floor(t + 0.5);
  double& target = block.speedTarget;
  if (std::fabs(m_tapeSpeed - 1.0) < 0.0001 && std::fabs(target - 1.0) < 0.0001) {
    m_tapeSpeed = target = 1.0;
    block.digital = true;
  } else if (std::fabs(m_tapeSpeed + 1.0) < 0.0001 && std::fabs(target + 1.0) < 0.0001) {
    m_tapeSpeed = target = -1.0;
    block.digital = true;
  }
  for (float& g : block.read.gains) {
    if (1.0f - g < 0.001f) g = 1.0f;
  }
  if (1.0f - block.write.master < 0.001f) block.write.master = 1.0f;
}

void TapeEngine::JumpToTheTappedLoop(CoreBlock& block) {
  // The heads jump to one loop behind the write head, which sits at its
  // start, and the LFO starts from its rest.
  m_pitchLfo[0] = 0.0f;
  m_pitchLfo[1] = -1.0f;
  for (int h = 0; h < kNumHeads; ++h) {
    HeadState& head = m_heads[h];
    if (block.inertiaCrossfade) {
      head.fade = 0.0f;
      head.fadeFrom = block.reverse ? block.twoDelays - block.targets[h] : block.targets[h];
    }
    head.glidePosition = block.targets[h];
    head.glideVelocity = 0.0;
  }
}

void TapeEngine::PlaceFreezePoint(CoreBlock& block) {
  // A freeze request closes the loop one delay ahead ("Current") or here
  // ("Last", spliced before the first frame).
  if (m_freeze != FreezeState::kRequested) return;
  m_freeze = FreezeState::kFrozen;
  if (ChoiceOf<FreezeMode>(P(kFreezeMode)) == FreezeMode::Current) {
    m_freezePoint = tape::Wrap(block.reverse ? m_writePos - block.delay : m_writePos + block.delay,
                               block.tapeLength);
    m_freezeRecordToPoint = true;
  } else {
    m_freezePoint = m_writePos;
    m_freezeRecordToPoint = false;
    block.spliceNow = true;
  }
}

void TapeEngine::PrepareKernels(CoreBlock& block, unsigned long frames) {
  const float sr = block.sampleRate;

  // The pitch LFO, normalised to unit length once per call.
  block.lfo = {m_pitchLfo[0], m_pitchLfo[1]};
  const float norm = std::sqrt(block.lfo.x * block.lfo.x + block.lfo.y * block.lfo.y);
  if (norm > 0.0f) {
    block.lfo.x /= norm;
    block.lfo.y /= norm;
  } else {
    block.lfo = {0.0f, 1.0f};
  }
  const float lfoSpeed = std::max(P(kPitchLfoSpeed), astParamInfos[kPitchLfoSpeed].minimum);
  block.lfoStep = m_pitchLfoStep.Get(
      {lfoSpeed, sr}, [&] { return 2.0f * std::sin(3.14159265358979f * lfoSpeed / sr); });
  block.lfoDepth = (1.0f / lfoSpeed) * 100.0f * block.lfoDepth;
  block.fadeTimeMs =
      std::max(P(kDelayInertiaFadeTime), astParamInfos[kDelayInertiaFadeTime].minimum);

  tape::ReadArgs& read = block.read;
  read.tape = m_tape.data();
  read.frames = m_tapeFrames;
  read.length = block.tapeLength;
  read.r = block.speedTarget;
  read.k = block.inertia;
  read.fadeStep = (1.0f / (block.fadeTimeMs * sr)) * kPerMillisecond;

  tape::WriteArgs& write = block.write;
  write.tape = m_tape.data();
  write.frames = m_tapeFrames;
  write.length = block.tapeLength;
  write.r = block.speedTarget;
  write.k = block.inertia;
  write.motion = {m_writePos, m_tapeSpeed};
  write.dry = P(kDryLevel);
  // While tap recording the output is dry and the tape takes the input alone.
  write.effectGain = block.tapRecording ? 0.0f : P(kEffectLevel) * m_wetFade;
  if (block.tapRecording) write.master = 0.0f;
  const float monoize = P(kMonoizeInput), pan = P(kInitialPan);
  write.keep = 1.0f - monoize;
  write.inGainL = 0.5f * monoize * (0.5f - 0.5f * pan);
  write.inGainR = 0.5f * monoize * (0.5f + 0.5f * pan);
  if (m_freeze == FreezeState::kFrozen && !m_freezeRecordToPoint) {
    write.keep = write.inGainL = write.inGainR = 0.0f;  // frozen: the input is not recorded
  }
  block.recordOffset = P(kRecordOffsetEnable) != 0.0f;
  if (block.recordOffset) {
    switch (ChoiceOf<LatencyCompensation>(P(kRecordOffsetType))) {
      case LatencyCompensation::Auto:
        write.offsetFrames = m_maxSlice;
        break;
      case LatencyCompensation::Manual:
        write.offsetFrames = std::max(P(kRecordOffsetFrames), 0.0f);
        break;
      default:
        write.offsetFrames = 0.0;
    }
  }
  write.inputLevel = m_inputLevel;
  write.envLevel = m_envLevel;
  write.recordGain = m_recordGain;
  write.feedback = m_feedbackWrite;
  write.input = m_inputWrite;
  block.tone = ToneStageConstants(m_params, m_settings.legacyFilter, frames);
}

// ---- Sub-blocks ----

TapeEngine::SubBlock TapeEngine::NextSubBlock(CoreBlock& block, unsigned long remaining) {
  SubBlock sub{};
  tape::WriteArgs& write = block.write;
  Stage& stage = m_envStages[static_cast<int>(m_envState)];
  int len = static_cast<int>(std::min<unsigned long>(remaining, kSubBlockFrames));
  if (stage.count != Stage::kEndless) len = static_cast<int>(std::min<uint32_t>(len, stage.count));
  // A speed within a billionth of a frame per frame of its target is taken
  // as the target: inertia alone would leave it short for ever, rounding
  // toward zero.
  if (std::fabs(block.speedTarget - write.motion.speed) < kSpeedSnap) {
    write.motion.speed = block.speedTarget;
  }

  // End where the tape speed changes sign or the write head passes the
  // freeze point; a "Last" freeze splices first, in a sub-block of no frames.
  if (block.spliceNow) {
    len = 0;
    sub.spliceStart = true;
    block.spliceNow = false;
  } else if (m_freeze == FreezeState::kFrozen ||
             (block.speedTarget < 0.0) != (write.motion.speed < 0.0)) {
    const LookAhead ahead =
        LookAheadForEvents(write.motion, block.speedTarget, block.inertia,
                           m_freeze == FreezeState::kFrozen, m_freezePoint, block.tapeLength, len);
    if (ahead.frames > 0) {
      len = ahead.frames;
      sub.reversal = ahead.reversal;
      sub.spliceStart = ahead.freezePointReached;
    }
  }
  // While splicing, end where the splice's fade reaches zero.
  if (m_freezeSplice && !sub.spliceStart) {
    const int limit =
        static_cast<int>(m_heads[0].fade * block.fadeTimeMs * block.sampleRate * 0.001f);
    if (limit <= len) {
      len = std::max(limit, 0);
      sub.spliceEnd = true;
    }
  }
  // End where the record fade reaches one and where the input ramp ends.
  if (write.recordGain < 1.0f && m_recordGainRate > 0.0f) {
    const double toGo = std::ceil((1.0 - write.recordGain) / m_recordGainRate);
    if (toGo <= len) {
      len = std::max(static_cast<int>(toGo), 1);
      sub.recordFadeDone = true;
    }
  }
  if (m_inputLevelSteps > 0 && m_inputLevelSteps <= static_cast<uint32_t>(len)) {
    len = static_cast<int>(m_inputLevelSteps);
    sub.rampDone = true;
  }

  sub.frames = len;
  if (m_inputLevelSteps > 0) m_inputLevelSteps -= len;
  if (stage.count != Stage::kEndless) {
    stage.count -= len;
    sub.stageDone = stage.count == 0;
  }
  return sub;
}

tape::HeadMode TapeEngine::PlanHeads(CoreBlock& block, int len) {
  bool anyFading = false;
  for (const HeadState& head : m_heads) anyFading |= head.fade > 0.0f;
  if (m_tapeBlank && block.inertiaCrossfade) {
    // Nothing to fade over: every head goes straight to its target.
    for (HeadState& head : m_heads) {
      head.fade = 0.0f;
      head.glideVelocity = 0.0;
      head.fadeFrom = head.glidePosition = head.fadeTo;
    }
    anyFading = false;
  }
  if (anyFading) return tape::HeadMode::Crossfade;

  double motion = 0.0;
  for (int h = 0; h < kNumHeads; ++h) {
    motion += std::fabs(m_heads[h].glideVelocity) +
              std::fabs(block.targets[h] - m_heads[h].glidePosition);
  }
  const double threshold = std::max(block.delay / block.sampleRate * 1e-6, 1e-6);
  if (motion < threshold) {
    for (int h = 0; h < kNumHeads; ++h) {
      m_heads[h].glidePosition = block.targets[h];
      m_heads[h].glideVelocity = 0.0;
    }
    return tape::HeadMode::Constant;
  }
  // A damped spring per head: about a second to any new delay. With e the
  // distance from the target and v the velocity, a frame's step is linear:
  //   e' = e + dt v,  v' = -K dt e + (1 - D dt) v,
  // a 2x2 matrix A. Taken one frame after another each step waits for the
  // last (a chain of four roundings per frame); here the frames of a group
  // of up to four come from the state before it through A^1..A^4, side by
  // side, and the state moves on by A^4 once per group. The positions differ
  // from the frame-by-frame ones by rounding alone (under 1e-8 frames).
  // The four springs run as lanes, on local copies: kept in the heads, which
  // every store of a delay may alias, they would be stored and loaded again
  // each frame.
  const double dt = 1.0 / block.sampleRate;
  const double tapeLength = block.tapeLength;
  double steps[kSpringGroup + 1][2][2];
  steps[0][0][0] = steps[0][1][1] = 1.0;
  steps[0][0][1] = steps[0][1][0] = 0.0;
  const double a[2][2] = {{1.0, dt}, {-kSpring * dt, 1.0 - kDamping * dt}};
  for (int j = 1; j <= kSpringGroup; ++j) {
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c < 2; ++c) {
        steps[j][r][c] = a[r][0] * steps[j - 1][0][c] + a[r][1] * steps[j - 1][1][c];
      }
    }
  }
  double error[kNumHeads], velocity[kNumHeads], target[kNumHeads];
  for (int h = 0; h < kNumHeads; ++h) {
    target[h] = block.targets[h];
    error[h] = m_heads[h].glidePosition - target[h];
    velocity[h] = m_heads[h].glideVelocity;
  }
  double (*delays)[kNumHeads] = m_workBuffer.delays;
  for (int f = 0; f < len; f += kSpringGroup) {
    const int group = std::min(kSpringGroup, len - f);
    for (int j = 1; j <= group; ++j) {
      const double ee = steps[j][0][0], ev = steps[j][0][1];
      for (int h = 0; h < kNumHeads; ++h) {
        const double position = target[h] + (ee * error[h] + ev * velocity[h]);
        delays[f + j - 1][h] = std::min(std::max(position, 1.0), tapeLength);
      }
    }
    const double (&m)[2][2] = steps[group];
    for (int h = 0; h < kNumHeads; ++h) {
      const double e = error[h], v = velocity[h];
      error[h] = m[0][0] * e + m[0][1] * v;
      velocity[h] = m[1][0] * e + m[1][1] * v;
    }
  }
  double position[kNumHeads];
  for (int h = 0; h < kNumHeads; ++h) position[h] = target[h] + error[h];
  for (int h = 0; h < kNumHeads; ++h) {
    m_heads[h].glidePosition = position[h];
    m_heads[h].glideVelocity = velocity[h];
  }
  block.digital = false;
  return tape::HeadMode::PerFrame;
}

void TapeEngine::RenderSubBlock(CoreBlock& block, const SubBlock& sub, const float** in,
                                   float** out) {
  const int len = sub.frames;
  tape::WriteArgs& write = block.write;
  const tape::HeadMode mode = PlanHeads(block, len);
  block.digitalRead = block.digital && mode == tape::HeadMode::Constant;

  // At exactly one frame per frame every position keeps its fraction
  // between two tape frames, so the heads and the write head each step one
  // tape frame per frame: the work of the general loops for less, with the
  // same samples up to the last bits of a position.
  const double startPos = write.motion.pos;
  const bool unitSpeed =
      write.motion.speed == block.speedTarget && std::fabs(block.speedTarget) == 1.0;
  ReadHeads(block, mode, unitSpeed, len);
  RenderToneStages(block, in, out, len);

  // Write stage.
  tape::WriteMode writeMode = tape::WriteMode::General;
  if (block.digitalRead) {
    writeMode = tape::WriteMode::Digital;
  } else if (unitSpeed && !SkipFillPending(block)) {
    writeMode = tape::WriteMode::UnitSpeed;
  }
  for (int c = 0; c < Channels(); ++c) {
    write.in[c] = in[c];
    write.out[c] = out[c];
  }
  write.inputLevelStep = m_inputLevelSteps > 0 || sub.rampDone ? m_inputLevelStep : 0.0f;
  Stage& stage = m_envStages[static_cast<int>(m_envState)];
  write.envIncrement = stage.increment;
  write.envIncrementStep = stage.incrementStep;
  write.recordGainRate = m_recordGainRate;
  tape::SelectWriteStage(block.reverse, writeMode, block.recordOffset, block.preWrite,
                         write.recordGain < 1.0f)(write, m_workBuffer.wet, len);
  stage.increment = write.envIncrement;
  // The sends of loops that are switched off carry silence.
  if (isFxLoop) {
    if (!block.preWrite) {
      std::memset(out[2], 0, len * sizeof(float));
      std::memset(out[3], 0, len * sizeof(float));
    }
    if (!block.preSat) {
      std::memset(out[4], 0, len * sizeof(float));
      std::memset(out[5], 0, len * sizeof(float));
    }
  }
  if (len > 0) NoteWrite(block, startPos);

  // End of a crossfade: the heads settle where they faded to.
  if (mode == tape::HeadMode::Crossfade && !m_freezeSplice) {
    for (HeadState& head : m_heads) {
      if (head.fade == 0.0f) {
        head.glideVelocity = 0.0;
        head.fadeFrom = head.glidePosition = head.fadeTo;
      }
    }
  }
}

bool TapeEngine::SkipFillPending(const CoreBlock& block) const {
  // The unit-speed writer has no skip fill: it is used only when neither
  // writer has one waiting at the frame it starts on.
  const tape::WriteArgs& write = block.write;
  const double pos = write.motion.pos;
  if (write.feedback.skipCheck == tape::DigitalIndex(pos, block.reverse, m_tapeFrames)) return true;
  if (!block.recordOffset) return false;
  const double offsetPos = block.reverse ? pos + write.offsetFrames : pos - write.offsetFrames;
  return write.input.skipCheck ==
         tape::DigitalIndex(tape::Wrap(offsetPos, block.tapeLength), block.reverse, m_tapeFrames);
}

void TapeEngine::ReadHeads(CoreBlock& block, tape::HeadMode mode, bool unitSpeed, int len) {
  // The LFO moves on whether or not its offsets are used.
  const tape::ReadArgs& read = block.read;
  const tape::Motion& motion = block.write.motion;
  auto& wet = m_workBuffer.wet;
  if (m_tapeBlank) {
    block.lfo.Advance(len, block.lfoStep);
    for (int f = 0; f < len; ++f) wet[f][0] = wet[f][1] = 0.0f;
  } else if (block.digitalRead) {
    block.lfo.Advance(len, block.lfoStep);
    if (block.reverse) {
      tape::ReadDigital<true>(read, motion.pos, block.targets, wet, len);
    } else {
      tape::ReadDigital<false>(read, motion.pos, block.targets, wet, len);
    }
  } else if (unitSpeed && block.lfoDepth == 0.0f && mode != tape::HeadMode::PerFrame) {
    block.lfo.Advance(len, block.lfoStep);
    tape::SelectReadUnitSpeed(block.reverse, mode == tape::HeadMode::Crossfade, read.gains)(
        read, motion.pos, block.targets, m_heads, wet, len);
  } else {
    block.lfo.Fill(m_workBuffer.lfoOffsets, len, block.lfoStep, block.lfoDepth);
    tape::SelectRead(block.reverse, mode, read.gains)(read, motion, m_workBuffer.lfoOffsets,
                                                      block.targets, m_workBuffer.delays, m_heads,
                                                      wet, len);
  }
}

void TapeEngine::RenderToneStages(const CoreBlock& block, const float** in, float** out,
                                      int len) {
  // In place on the wet frames, in the loop's order.
  const ToneConstants& tone = block.tone;
  float* wet = &m_workBuffer.wet[0][0];
  if (tone.monoRead) RenderConvertToMono(wet, len);
  if (block.preSat) {
    const float* sendIn[kMaxChannels] = {in[0], in[1], in[2], in[3], in[4], in[5]};
    float* sendOut[kMaxChannels] = {out[0], out[1], out[2], out[3], out[4], out[5]};
    RenderPreSatFxLoop(wet, sendIn, sendOut, len);
  }
  // Crunch, the shelves, saturation and the filter, together.
  RenderToneChain(wet, len, tone, tone.saturation && !m_tapeBlank);
}

void TapeEngine::NoteWrite(const CoreBlock& block, double from) {
  // What the write head (and the input behind it, with a record offset)
  // went over: for the clear, and for the waveform display. A sub-block
  // travels a few hundred frames at most; the shortest tape is a second.
  const double to = block.write.motion.pos;
  const double length = block.tapeLength;
  const bool reverse = block.reverse;
  m_tapeWritten.MarkTravel(from, to, reverse);
  if (block.recordOffset && block.write.offsetFrames != 0.0) {
    const double shift = reverse ? block.write.offsetFrames : -block.write.offsetFrames;
    m_tapeWritten.MarkTravel(tape::Wrap(from + shift, length), tape::Wrap(to + shift, length),
                             reverse);
  }
  if (!m_waveformEnabled.load(std::memory_order_relaxed)) return;
  if (reverse ? to <= from : to >= from) {
    UpdateWaveform(from, to, reverse, false);
  } else {  // the write head wrapped
    UpdateWaveform(from, reverse ? 0.0 : length, reverse, true);
    UpdateWaveform(reverse ? length : 0.0, to, reverse, false);
  }
}

void TapeEngine::EndSubBlock(CoreBlock& block, const SubBlock& sub) {
  tape::WriteArgs& write = block.write;
  if (sub.spliceStart) StartSplice(block.delay);
  if (sub.spliceEnd) EndSplice(block.delay, block.reverse, write.motion.pos, write.recordGain);
  if (sub.recordFadeDone || write.recordGain > 1.0f) write.recordGain = 1.0f;
  if (sub.rampDone) {
    m_inputLevel = write.inputLevel = m_inputLevelTarget;
    m_inputLevelStep = 0.0f;
  }
  if (sub.stageDone) {
    m_envState = StageAfter(m_envState);
    if (m_envState == EnvelopeStage::kOpen) write.envLevel = 1.0f;
    if (m_envState == EnvelopeStage::kClosed) write.envLevel = 0.0f;
  }
  if (sub.reversal) {
    // The write head jumps by twice the delay, so every read position
    // stays where it is.
    write.motion.pos =
        tape::Wrap(block.reverse ? write.motion.pos + block.twoDelays
                                 : write.motion.pos - block.twoDelays,
                   block.tapeLength);
    write.recordGain = 0.0f;
    m_recordGainRate = RecordFadeRate(block.sampleRate);
    for (int h = 0; h < kNumHeads; ++h) {
      block.targets[h] = block.twoDelays - block.targets[h];
      m_heads[h].glidePosition = block.twoDelays - m_heads[h].glidePosition;
    }
    write.feedback.skipCheck = -1;
    write.input.skipCheck = -1;
    block.reverse = !block.reverse;
  }
}

// ---- The end of the call ----

void TapeEngine::FinishBlock(const CoreBlock& block, unsigned long frames,
                                 TapEvent tapEventAtStart) {
  const tape::WriteArgs& write = block.write;
  m_writePos = write.motion.pos;
  m_tapeSpeed = write.motion.speed;
  m_feedbackWrite = write.feedback;
  m_inputWrite = write.input;
  m_recordGain = write.recordGain;
  m_envLevel = write.envLevel;
  m_inputLevel = write.inputLevel;
  m_pitchLfo[0] = block.lfo.x;
  m_pitchLfo[1] = block.lfo.y;

  if (frames > 0) {
    const meters::Scale input =
        P(kInputLevelSensitivity) != 0.0f ? meters::kSensitive : meters::kNormal;
    const double n = static_cast<double>(frames);
    m_dataToGui.InputRmsLeft = meters::Level(write.sumIn[0] / n, input);
    m_dataToGui.InputRmsRight = meters::Level(write.sumIn[1] / n, input);
    m_dataToGui.FxRmsLeft = meters::Level(write.sumWet[0] / n, meters::kNormal);
    m_dataToGui.FxRmsRight = meters::Level(write.sumWet[1] / n, meters::kNormal);
    // The tape holds something once the input has reached it.
    if (m_tapeBlank &&
        (static_cast<double>(write.sumIn[0]) + write.sumIn[1]) * m_inputLevelTarget > 1e-10) {
      m_tapeBlank = false;
    }
  }
  m_dataToGui.Tempo = static_cast<float>(m_tempo.load(std::memory_order_relaxed));
  m_dataToGui.DelayTime = m_tapMode != TapMode::kNone
                              ? std::min(m_tapFrames / block.sampleRate, m_maxDelaySec)
                              : m_delaySeconds;
  m_dataToGui.EnvLevel = m_envLevel;
  m_dataToGui.DigitalModeActive = block.digitalRead ? 1 : 0;
  if (m_waveformEnabled.load(std::memory_order_relaxed)) PublishDisplayPositions();
  SignalClock(tapEventAtStart);
}
