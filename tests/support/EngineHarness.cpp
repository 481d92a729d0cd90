#include "tests/support/EngineHarness.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

namespace {
// The budget the plug-in gives its tape on a machine with 2 GiB or more: all
// a signed 32-bit byte count holds, less 128 MiB kept back for the host.
constexpr int32_t kTestMemoryBudget = 2147483647 - 134217728;
// A VST effect is made at this rate, before the host gives its own.
constexpr float kConstructionRate = 44100.0f;
}  // namespace

void EngineHarness::Transport::Advance(int frames) {
  if (playing && sampleRate > 0.0) ppqPos += frames / sampleRate * tempo / 60.0;
  if (timeSigNumerator <= 0 || timeSigDenominator <= 0) return;
  const double barLength = timeSigNumerator * 4.0 / timeSigDenominator;
  // The accumulated position can land a hair below an exact bar line; the
  // tolerance keeps such a position in the bar it really has reached.
  barStartPos = std::floor(ppqPos / barLength + 1e-9) * barLength;
}

TransportInfo EngineHarness::Transport::Info() const {
  TransportInfo info;
  info.tempoValid = tempoValid;
  info.tempo = tempo;
  info.positionValid = ppqValid;
  info.position = ppqPos;
  info.barStartValid = barsValid;
  info.barStart = barStartPos;
  info.signatureValid = timeSigValid;
  info.numerator = timeSigNumerator;
  info.denominator = timeSigDenominator;
  info.playing = playing;
  return info;
}

EngineHarness::EngineHarness(bool fxLoop, float sampleRate, int blockSize)
    : m_engine(std::make_unique<EngineProbe>(fxLoop, kConstructionRate, kTestMemoryBudget)) {
  for (int id = 0; id < kNumParams; ++id) m_params.values[id] = astParamInfos[id].defaultValue;
  m_engine->prepare(sampleRate, static_cast<uint32_t>(blockSize), m_params);
}

EngineHarness::Transport& EngineHarness::StartTransport(double tempo, double ppq, int numerator,
                                                        int denominator) {
  m_transport = std::make_unique<Transport>();
  m_transport->sampleRate = m_engine->SampleRate();
  m_transport->tempo = tempo;
  m_transport->ppqPos = ppq;
  m_transport->timeSigNumerator = numerator;
  m_transport->timeSigDenominator = denominator;
  m_transport->Advance(0);  // the bar start that goes with the position
  return *m_transport;
}

void EngineHarness::Set(int id, float real) { SetNormalised(id, NormalisedFromReal(id, real)); }

void EngineHarness::LoadPreset(int program) {
  for (int id = 0; id < kNumParams; ++id) m_params.values[id] = PresetValue(esPresets[program], id);
  m_engine->ForgetTapTempo();
}

void EngineHarness::SetNormalised(int id, float normalised) {
  if (std::isnan(normalised)) return;
  const float value = RealFromNormalised(id, std::clamp(normalised, 0.0f, 1.0f));
  if (std::isfinite(value)) m_params.values[id] = ParameterValues::Held(id, value);
}

void EngineHarness::Process(const float* const* in, float* const* out, unsigned long frames) {
  TapeEngine::Block block{in, out, frames, &m_params, {}, m_settings};
  if (m_transport) block.transport = m_transport->Info();
  block.transport.offline = m_offline;
  m_engine->process(block, m_output);
  for (int i = 0; i < m_output.numChanges; ++i) {
    m_params.values[m_output.changedIds[i]] = m_output.changedValues[i];
  }
  m_reportedChanges += m_output.numChanges;
  if (m_transport) m_transport->Advance(static_cast<int>(frames));
}

Channels EngineHarness::Run(const Channels& inputs, int blockFrames, bool inPlace) {
  const int channels = m_engine->Channels();
  size_t frames = 0;
  for (const auto& channel : inputs) frames = std::max(frames, channel.size());
  Channels in(channels, std::vector<float>(frames, 0.0f));
  for (size_t c = 0; c < inputs.size() && c < in.size(); ++c) {
    std::copy(inputs[c].begin(), inputs[c].end(), in[c].begin());
  }
  Channels out(channels, std::vector<float>(frames, 0.0f));
  if (inPlace) out = in;
  std::vector<const float*> inPtr(channels);
  std::vector<float*> outPtr(channels);
  if (frames == 0) {  // a block of no frames is a block too
    static float none[1];
    float* noneOut[TapeEngine::kMaxChannels] = {none, none, none, none, none, none};
    const float* noneIn[TapeEngine::kMaxChannels] = {none, none, none, none, none, none};
    Process(noneIn, noneOut, 0);
  }
  for (size_t done = 0; done < frames; done += blockFrames) {
    const int n = static_cast<int>(std::min<size_t>(blockFrames, frames - done));
    for (int c = 0; c < channels; ++c) {
      inPtr[c] = (inPlace ? out[c].data() : in[c].data()) + done;
      outPtr[c] = out[c].data() + done;
    }
    Process(inPtr.data(), outPtr.data(), n);
  }
  return out;
}

Channels EngineHarness::Silence(long frames, int blockFrames) {
  return Run(Channels(m_engine->Channels(), std::vector<float>(frames, 0.0f)), blockFrames);
}

void EngineHarness::AwaitTape() {
  // Blocks of no frames, as a host with nothing to play would send them,
  // until the worker has made the tape and a block has switched to it.
  for (int tries = 0; tries < 20000; ++tries) {
    Run({});
    if (!m_engine->TapeOrderPending()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FAIL() << "the tape worker never delivered";
}

void EngineHarness::Settle() {
  for (int i = 0; i < 400; ++i) {
    bool settled = true;
    for (const HeadState& head : m_engine->m_heads) settled &= head.glideVelocity == 0.0;
    if (settled && i > 0) return;
    Silence(4096);
  }
}
