// Drives an effect constructed in the test through its VST record, in blocks,
// as a host would: for tests of what the plug-in does around its engine.
#pragma once

#include <string>
#include <vector>

#include "shell/OdrkCrossDelay.h"
#include "tests/support/RecordingHost.h"
#include "tests/support/Signals.h"

class PluginHarness {
 public:
  explicit PluginHarness(bool fxLoop = false, float sampleRate = 44100.0f, int blockSize = 512);

  OdrkCrossDelay& effect() { return *m_effect; }
  RecordingHost& host() { return m_host; }
  int channels() const { return m_channels; }

  // Gives the host a transport, playing from ppq at tempo in 4/4 (or the
  // signature given); it advances with every processed block.
  vsthost::Transport& StartTransport(double tempo, double ppq = 0.0, int numerator = 4,
                                     int denominator = 4);

  // Sets a parameter in real units, the way host automation does.
  void Set(int id, float real);
  float Get(int id) { return m_effect->GetParameterValue(id); }

  // Processes the inputs (one vector per channel; missing channels are
  // silent) in blocks of at most blockFrames and returns every output channel.
  Channels Run(const Channels& inputs, int blockFrames = 512, bool inPlace = false);
  // Processes frames of silence and returns the outputs.
  Channels Silence(long frames, int blockFrames = 512);
  // After a new "Max Delay Time": runs blocks of no frames until the new
  // tape is made and in use (the old one plays on meanwhile).
  void AwaitTape();
  // Runs silence until every head has reached its target delay.
  void Settle();

 private:
  RecordingHost m_host;
  std::unique_ptr<OdrkCrossDelay> m_effect;
  AEffect* m_record;
  int m_channels;
  float m_sampleRate = 44100.0f;
};

// The same for an effect driven directly; false if the tape never came.
bool AwaitTapeSwitch(OdrkCrossDelay& effect);

