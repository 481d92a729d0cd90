/*
 * Drives the effect only through its AEffect record, as a host would. The constructor sets the
 * sample rate and block size, then turns the effect on with effMainsChanged. Run pads the inputs
 * to the record's channel count and the longest input, then feeds them to processReplacing in
 * slices. After each slice it moves the host's transport on by that slice's frames, so the next
 * audioMasterGetTime answer sees the new position. AwaitTapeSwitch and Settle poll the engine
 * between empty or silent blocks.
 */
#include "tests/support/PluginHarness.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

PluginHarness::PluginHarness(bool fxLoop, float sampleRate, int blockSize)
    : m_effect(m_host.Create<OdrkCrossDelay>(fxLoop)),
      m_record(m_effect->getAeffect()),
      m_channels(m_record->numInputs) {
  m_record->dispatcher(m_record, effSetSampleRate, 0, 0, nullptr, sampleRate);
  m_sampleRate = sampleRate;
  // Rate and block size come before effMainsChanged switches the effect on, the order hosts use.
  m_record->dispatcher(m_record, effSetBlockSize, 0, blockSize, nullptr, 0.0f);
  m_record->dispatcher(m_record, effMainsChanged, 0, 1, nullptr, 0.0f);
}

vsthost::Transport& PluginHarness::StartTransport(double tempo, double ppq, int numerator,
                                                  int denominator) {
  vsthost::Transport t;
  t.sampleRate = m_sampleRate;
  t.tempo = tempo;
  t.ppqPos = ppq;
  t.timeSigNumerator = numerator;
  t.timeSigDenominator = denominator;
  t.Advance(0);  // the bar start that goes with the position
  // The returned reference is the host's own copy, so a test that edits it changes what
  // audioMasterGetTime reports.
  m_host.transport = t;
  return *m_host.transport;
}

void PluginHarness::Set(int id, float real) {
  m_record->setParameter(m_record, id, NormalisedFromReal(id, real));
}

// For example, one input of 600 samples on two channels with blockFrames 512 gives a silent second
// channel and blocks of 512 and 88 frames.
Channels PluginHarness::Run(const Channels& inputs, int blockFrames, bool inPlace) {
  size_t frames = 0;
  for (const auto& channel : inputs) frames = std::max(frames, channel.size());
  Channels in(m_channels, std::vector<float>(frames, 0.0f));
  for (size_t c = 0; c < inputs.size() && c < in.size(); ++c) {
    std::copy(inputs[c].begin(), inputs[c].end(), in[c].begin());
  }
  Channels out(m_channels, std::vector<float>(frames, 0.0f));
  // In place, the input pointers below point at out as well, so the effect reads and writes the
  // same buffers.
  if (inPlace) out = in;
  std::vector<float*> inPtr(m_channels), outPtr(m_channels);
  if (frames == 0) {  // a block of no frames is a block too
    float* none[6] = {};
    // The loop below never runs for zero frames, so this call is the only block sent then.
    m_record->processReplacing(m_record, none, none, 0);
  }
  for (size_t done = 0; done < frames; done += blockFrames) {
    const int n = static_cast<int>(std::min<size_t>(blockFrames, frames - done));
    for (int c = 0; c < m_channels; ++c) {
      inPtr[c] = (inPlace ? out[c].data() : in[c].data()) + done;
      outPtr[c] = out[c].data() + done;
    }
    m_record->processReplacing(m_record, inPtr.data(), outPtr.data(), n);
    if (m_host.transport) m_host.transport->Advance(n);
  }
  return out;
}

Channels PluginHarness::Silence(long frames, int blockFrames) {
  return Run(Channels(m_channels, std::vector<float>(frames, 0.0f)), blockFrames);
}

bool AwaitTapeSwitch(OdrkCrossDelay& effect) {
  // Blocks of no frames, as a host with nothing to play would send them,
  // until the worker has made the tape and a block has switched to it.
  AEffect* e = effect.getAeffect();
  float* none[6] = {};
  // Up to 20000 tries with a 1 ms sleep after each, so false comes only after at least 20 seconds.
  for (int tries = 0; tries < 20000; ++tries) {
    e->processReplacing(e, none, none, 0);
    if (!effect.Engine().TapeOrderPending()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void PluginHarness::AwaitTape() {
  ASSERT_TRUE(AwaitTapeSwitch(*m_effect)) << "the tape worker never delivered";
}

void PluginHarness::Settle() {
  for (int i = 0; i < 400; ++i) {
    bool settled = true;
    for (int k = 0; k < kNumHeads; ++k) settled &= m_effect->Engine().Head(k).glideVelocity == 0.0;
    // `i > 0` makes at least one 4096-frame silence run before returning, even if every head
    // starts settled; after 400 rounds it returns without a result.
    if (settled && i > 0) return;
    Silence(4096);
  }
}

