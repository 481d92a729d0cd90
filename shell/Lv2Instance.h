// One LV2 plug-in instance as the plug-in's entry points and its editor
// see it. The editor is compiled into the same binary and reaches the
// instance through the handle the host passes on (instance-access), so both
// share one copy of the effect's code and of its process-wide state.
//
// Threads: as shell/Lv2Plugin.h describes for the entry points. The editor
// uses `effect` on the host's UI thread, as the VST editor does.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lv2/urid/urid.h"
#include "shell/Lv2Ports.h"
#include "shell/Lv2Transport.h"
#include "shell/OdrkCrossDelay.h"

namespace lv2plugin {

// The largest piece of a block the engine is handed when the host names no
// largest block.
constexpr uint32_t kDefaultMaxSlice = 4096;
// MIDI messages handed to the scripts at once; more in one piece of a block
// go in further batches.
constexpr int kMaxMidiBatch = 64;

// The effect as the LV2 side drives it: the transport comes from the event
// port rather than from a VST host.
class Lv2Effect : public OdrkCrossDelay {
 public:
  explicit Lv2Effect(bool fxLoop) : OdrkCrossDelay(&HostCallback, fxLoop) {}

  // Audio thread: this thread is the one processing from now on.
  void NoteRunThread() { NoteAudioThread(); }
  void SetHostValue(int id, float value) { SetParameter(id, value, ParameterSource::kHost); }
  void SetTransport(const TransportInfo& transport) { m_transport = transport; }

 protected:
  TransportInfo HostTransportInfo() override { return m_transport; }

 private:
  // What the effect asks of a VST host, answered for an LV2 one: nothing is
  // there to hear automation or display refreshes.
  static VstIntPtr HostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
  }

  TransportInfo m_transport;
};

struct Urids {
  LV2_URID atomSequence, atomObject, atomBlank, atomInt, atomLong, atomFloat, atomDouble;
  LV2_URID midiEvent, timePosition, timeBar, timeBarBeat, timeBeatsPerBar, timeBeatUnit,
      timeBeatsPerMinute, timeSpeed, maxBlockLength, nominalBlockLength;
};

// A batch of MIDI messages laid out as a VST host hands them over.
struct MidiBatch {
  VstInt32 numEvents = 0;
  VstIntPtr reserved = 0;
  VstEvent* events[kMaxMidiBatch] = {};
};

struct Instance {
  bool fxLoop = false;
  double sampleRate = 44100.0;
  uint32_t maxSlice = kDefaultMaxSlice;
  Urids urids{};
  std::unique_ptr<Lv2Effect> effect;

  const float* controls[kNumParams] = {};
  float lastControls[kNumParams] = {};
  bool controlsTaken = false;  // the first run takes every port
  const LV2_Atom_Sequence* events = nullptr;
  const float* audioIn[TapeEngine::kMaxChannels] = {};
  float* audioOut[TapeEngine::kMaxChannels] = {};

  // Stand-ins for audio ports a host left unconnected: silence in, a
  // discarded output. maxSlice frames each.
  std::vector<float> silence, discard;

  Lv2Transport transport;
  VstMidiEvent midi[kMaxMidiBatch] = {};
  MidiBatch batch;
};

}  // namespace lv2plugin
