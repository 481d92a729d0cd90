// One LV2 plug-in instance as the plug-in's entry points and its editor
// see it. The editor is compiled into the same binary and reaches the
// instance through the handle the host passes on (instance-access), so both
// share one copy of the effect's code and of its process-wide state.
//
// Threads: as shell/Lv2Plugin.h describes for the entry points. The editor
// uses `effect` on the host's UI thread, as the VST editor does.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "lv2/atom/atom.h"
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

// What the effect tells the LV2 editor (shell/Lv2Ui.h) open on it.
class Lv2EditorLink {
 public:
  // UI thread: the user changed id in the editor to value (real units).
  virtual void Edited(int id, float value) = 0;
  // UI thread: the user starts or ends a gesture on id (a knob drag).
  virtual void Gesture(int id, bool begin) = 0;
  // The plug-in's cleanup, on the host's main thread: the instance goes
  // while its editor is still there. Closes the editor before it returns.
  virtual void InstanceGone() = 0;

 protected:
  ~Lv2EditorLink() = default;
};

// The effect as the LV2 side drives it: the transport comes from the event
// port rather than from a VST host, and what a VST host hears as automation
// goes to the editor's link, which writes it to the host's ports.
class Lv2Effect : public OdrkCrossDelay {
 public:
  explicit Lv2Effect(bool fxLoop) : OdrkCrossDelay(&HostCallback, fxLoop) {}

  // Audio thread: this thread is the one processing from now on.
  void NoteRunThread() { NoteAudioThread(); }
  void SetHostValue(int id, float value) { SetParameter(id, value, ParameterSource::kHost); }
  void SetTransport(const TransportInfo& transport) { m_transport = transport; }

  // ---- The editor's link (UI thread unless said) ----
  // The open editor's link, or null when none is open.
  void SetEditorLink(Lv2EditorLink* link) { m_editorLink.store(link, std::memory_order_release); }
  // Any thread; the plug-in's cleanup asks it.
  Lv2EditorLink* EditorLink() const { return m_editorLink.load(std::memory_order_acquire); }
  // A change of id the host's port should follow: set by whatever thread
  // makes it (one atomic store), taken at the editor's idle.
  void NoteOwnChange(int id) { m_ownChanges[id].store(true, std::memory_order_release); }
  bool TakeOwnChange(int id) { return m_ownChanges[id].exchange(false, std::memory_order_acq_rel); }

 protected:
  TransportInfo HostTransportInfo() override { return m_transport; }
  // The host's own writes go nowhere (it made them); the editor's go to the
  // link at once; the scripts', OSC's and the engine's are noted for the
  // editor's next idle.
  void ParameterStored(int id, float value, ParameterSource source) override {
    if (source == ParameterSource::kHost) return;
    Lv2EditorLink* link = EditorLink();
    if (source == ParameterSource::kEditor && link != nullptr) {
      link->Edited(id, value);
    } else if (link != nullptr) {
      NoteOwnChange(id);
    }
  }

 private:
  // What the effect asks of a VST host, answered for an LV2 one: the edit
  // gestures go to the editor's link (they only come from the editor, on
  // the UI thread, once the effect is whole); nothing else has a listener.
  static VstIntPtr HostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr, void*,
                                float) {
    if (opcode == audioMasterBeginEdit || opcode == audioMasterEndEdit) {
      auto* self = static_cast<Lv2Effect*>(static_cast<AudioEffect*>(effect->object));
      if (Lv2EditorLink* link = self->EditorLink()) {
        link->Gesture(index, opcode == audioMasterBeginEdit);
      }
      return 0;
    }
    return opcode == audioMasterVersion ? 2400 : 0;
  }

  TransportInfo m_transport;
  std::atomic<Lv2EditorLink*> m_editorLink{nullptr};
  std::atomic<bool> m_ownChanges[kNumParams] = {};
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
