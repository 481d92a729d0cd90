// Drives the engine directly, without any plug-in format around it: the
// harness keeps the parameter values and the host's transport, hands them to
// each block and takes back what the engine changed, as an adapter does. It
// also opens the engine's state to tests.
#pragma once

#include <memory>
#include <vector>

#include "engine/FactoryPresets.h"
#include "engine/TapeEngine.h"
#include "tests/support/Signals.h"

// The engine with its state open to tests.
class EngineProbe : public TapeEngine {
 public:
  using TapeEngine::TapeEngine;
  using TapeEngine::m_dataToGui;
  using TapeEngine::m_deferredTapEvent;
  using TapeEngine::m_delaySeconds;
  using TapeEngine::m_envLevel;
  using TapeEngine::m_envState;
  using TapeEngine::m_filterLfoPhase;
  using TapeEngine::m_filterState;
  using TapeEngine::m_freeze;
  using TapeEngine::m_freezePoint;
  using TapeEngine::m_freezeRecordToPoint;
  using TapeEngine::m_freezeSplice;
  using TapeEngine::m_heads;
  using TapeEngine::m_highCutState;
  using TapeEngine::m_lowCutState;
  using TapeEngine::m_physicalRamSize;
  using TapeEngine::m_recordGainRate;
  using TapeEngine::m_tape;
  using TapeEngine::m_tapeRequestSec;
  using TapeEngine::m_tapFrames;
  using TapeEngine::m_tapMode;
  using TapeEngine::m_tapTempoValid;
  using TapeEngine::m_tempo;
  using TapeEngine::m_waveformEnabled;
  using TapeEngine::m_wetFade;
  using TapeEngine::m_writePos;
};

class EngineHarness {
 public:
  // A host's transport as a test plays it: it advances with every block.
  struct Transport {
    double sampleRate = 44100.0;
    bool playing = true;
    double tempo = 120.0;
    bool tempoValid = true;
    double ppqPos = 0.0;  // quarter notes
    bool ppqValid = true;
    double barStartPos = 0.0;  // follows ppqPos
    bool barsValid = true;
    int timeSigNumerator = 4;
    int timeSigDenominator = 4;
    bool timeSigValid = true;

    // Moves the transport on by frames at the current tempo.
    void Advance(int frames);
    TransportInfo Info() const;
  };

  explicit EngineHarness(bool fxLoop = false, float sampleRate = 44100.0f, int blockSize = 512);

  EngineProbe& core() { return *m_engine; }
  int channels() const { return m_engine->Channels(); }

  // Gives the engine a transport, playing from ppq at tempo in 4/4 (or the
  // signature given); it advances with every processed block.
  Transport& StartTransport(double tempo, double ppq = 0.0, int numerator = 4,
                            int denominator = 4);
  // Blocks from now on are rendered offline (or not).
  void SetOffline(bool offline) { m_offline = offline; }
  EngineSettings& settings() { return m_settings; }

  // Sets a parameter in real units, as a host's automation would reach the
  // engine: normalised and back, held to its range; no number changes nothing.
  void Set(int id, float real);
  // Writes the value as given, as a program load does.
  void SetExactly(int id, float value) { m_params.values[id] = value; }
  // All values of a factory preset, as a program change brings them.
  void LoadPreset(int program);
  // The same from a normalised 0..1 value, as a host sends it.
  void SetNormalised(int id, float normalised);
  float Get(int id) const { return m_params[id]; }
  const ParameterValues& values() const { return m_params; }
  // How many parameter changes the engine has reported so far.
  int ReportedChanges() const { return m_reportedChanges; }

  // Processes the inputs (one vector per channel; missing channels are
  // silent) in blocks of at most blockFrames and returns every output channel.
  Channels Run(const Channels& inputs, int blockFrames = 512, bool inPlace = false);
  // Processes frames of silence and returns the outputs.
  Channels Silence(long frames, int blockFrames = 512);
  // One block of the given channel pointers.
  void Process(const float* const* in, float* const* out, unsigned long frames);
  // After a new "Max Delay Time": runs blocks of no frames until the new
  // tape is made and in use (the old one plays on meanwhile).
  void AwaitTape();
  // Runs silence until every head has reached its target delay.
  void Settle();

 private:
  std::unique_ptr<EngineProbe> m_engine;
  ParameterValues m_params{};
  EngineOutput m_output;
  EngineSettings m_settings;
  std::unique_ptr<Transport> m_transport;
  bool m_offline = false;
  int m_reportedChanges = 0;
};
