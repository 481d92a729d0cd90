// The engine's life: construction, prepare, and the entry of every block.
#include "engine/TapeEngine.h"

SyncGroupRecord TapeEngine::ms_syncGroupData[kNumSyncGroups] = {};

TapeEngine::TapeEngine(bool fxLoop, float sampleRate, int32_t memoryBudgetBytes)
    : isFxLoop(fxLoop), m_sampleRate(sampleRate), m_physicalRamSize(memoryBudgetBytes) {
  // The heads start at 1 ms (straight) and 0.5 ms (cross) and glide out to
  // their first targets when processing begins.
  for (int k = 0; k < kNumHeads; ++k) {
    const bool straight = k == 0 || k == 3;
    m_heads[k].glidePosition = (straight ? 0.001f : 0.0005f) * sampleRate;
    m_heads[k].glideVelocity = 0.0;
  }
  m_recordGainRate = RecordFadeRate(sampleRate);

  // Every waveform column starts as a flat line at its own x position.
  m_waveform.reset(new float[waveform::kFloats]);
  for (int channel = 0; channel < 2; ++channel) {
    for (int j = 0; j < waveform::kColumns; ++j) {
      float* column = waveform::Column(m_waveform.get(), channel, j);
      column[0] = column[2] = static_cast<float>(j);
      column[waveform::kLow] = column[waveform::kHigh] = 0.0f;
    }
  }
}

TapeEngine::~TapeEngine() = default;

void TapeEngine::prepare(float sampleRate, uint32_t largestBlock, const ParameterValues& params) {
  m_maxSlice = largestBlock;
  if (sampleRate > 0.0f && sampleRate != m_tapeSampleRate) {
    m_sampleRate = sampleRate;
    InitBuffer(m_tapeRequestSec);
    ResetDelayInertiaVars(params);
  }
  PublishSnapshot();
}

void TapeEngine::process(const Block& block, EngineOutput& output) noexcept {
  output.Clear();
  m_output = &output;
  m_params = *block.params;
  m_transportInfo = block.transport;
  m_hostOffline = block.transport.offline;
  m_settings = block.settings;
  // The stages advance their own copies of the channel pointers.
  const float* in[kMaxChannels];
  float* out[kMaxChannels];
  for (int c = 0; c < Channels(); ++c) {
    in[c] = block.in[c];
    out[c] = block.out[c];
  }
  TakeRestoredTape();
  ProcessMain(in, out, block.frames);
  PublishSnapshot();
}
