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
#include <string>
#include <vector>

#include "lv2/atom/atom.h"
#include "lv2/core/lv2.h"
#include "lv2/log/log.h"
#include "lv2/state/state.h"
#include "lv2/urid/urid.h"
#include "lv2/worker/worker.h"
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

// Where the plug-in's messages go: the host's log (log:log) when it gives
// one, else standard error, each line starting "Veltrane: ". Any thread but
// the audio thread (a host's log may lock or allocate; run() logs nothing).
class Logger {
 public:
  // Takes the log and urid:map from the features, where there are both.
  void Take(const LV2_Feature* const* features);
  // A failure: something the user asked for did not happen.
  void Error(const char* text) const;
  // Something the user should know that does not stop the plug-in.
  void Warning(const char* text) const;

 private:
  void Write(LV2_URID level, const char* text) const;
  LV2_Log_Log* m_log = nullptr;
  LV2_URID m_error = 0, m_warning = 0;
};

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
// port rather than from a VST host, its notices go to the host's log, and
// what a VST host hears as automation goes to the editor's link, which
// writes it to the host's ports.
class Lv2Effect : public OdrkCrossDelay {
 public:
  Lv2Effect(bool fxLoop, const Logger& logger)
      : OdrkCrossDelay(&HostCallback, fxLoop), m_logger(logger) {}

  // Audio thread: this thread is the one processing from now on.
  void NoteRunThread() { NoteAudioThread(); }
  void SetHostValue(int id, float value) { SetParameter(id, value, ParameterSource::kHost); }
  void SetTransport(const TransportInfo& transport) { m_transport = transport; }
  // Audio thread: as the VST effect, and notes a recording that ended.
  void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override {
    OdrkCrossDelay::processReplacing(inputs, outputs, sampleFrames);
    if ((m_engineOutput.clockSignals & kClockTapEnd) != 0) m_loopRecorded = true;
  }
  // Audio thread: true once for the blocks since the last call in which a
  // recording ended (a tap released, a punch-out reached, a script's or
  // MIDI's release alike: each ends the take the loop is made of).
  bool TakeLoopRecorded() {
    const bool recorded = m_loopRecorded;
    m_loopRecorded = false;
    return recorded;
  }

  // ---- Saved state (shell/Lv2State.cpp) ----
  // Host's main thread (save may overlap run()): the bank as the VST build
  // saves it, into `chunk`. True when the tape is in it. Allocates.
  bool SaveState(std::vector<uint8_t>& chunk);
  // Any thread but the audio thread, also while run() runs: restores a bank
  // read from `source` (named in every notice it gives). False when it was
  // refused as a whole; the parameters then stay as they were. Allocates.
  bool RestoreState(const std::vector<uint8_t>& chunk, const std::string& source);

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
  void WriteNotice(const std::string& text) override;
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
  bool m_loopRecorded = false;  // the audio thread's
  const Logger& m_logger;
  std::string m_noticeSource;  // the file a restore reads, while it does
  std::atomic<Lv2EditorLink*> m_editorLink{nullptr};
  std::atomic<bool> m_ownChanges[kNumParams] = {};
};

struct Urids {
  LV2_URID atomSequence, atomObject, atomBlank, atomInt, atomLong, atomFloat, atomDouble;
  LV2_URID midiEvent, timePosition, timeBar, timeBarBeat, timeBeatsPerBar, timeBeatUnit,
      timeBeatsPerMinute, timeSpeed, maxBlockLength, nominalBlockLength;
};

// The URIs of saved state and of the notify port.
struct StateUrids {
  LV2_URID atomPath, tapeFile, stateChanged;
};

// How the next run treats the control ports after a restore.
//
// A restore that brought the bank back (the tape file read) makes the
// effect as it was saved, including values the effect set itself that the
// host never heard of, since LV2 control inputs cannot be written by the
// plug-in: the length of a tapped loop is "Delay Time", while the host's
// port still shows the value it last set. The bank wins then: the next run
// notes every port's value as seen without applying it, so that the first
// block after a restore cannot shorten or lengthen the restored loop; any
// port the host moves after that is taken as usual. Without the bank (no
// tape was saved, or its file is missing or bad) the ports are all the
// host kept: the next run takes every port, as a first run does, except
// the momentary ones (Tap Record, Tap Tempo, Clear Loop), which are noted
// and not acted on, so a session saved mid-take reopens at rest.
enum PortsAfterRestore : int { kPortsAsUsual = 0, kPortsTakeAll, kPortsAdopt };

// The host's worker as the engine's tape server: a wake-up from any thread
// is noted, and the next run() asks the host to call work(), which serves the
// tape supply on the host's worker thread.
class Lv2TapeServer final : public TapeServer {
 public:
  void Wake() override { m_wanted.store(true, std::memory_order_release); }
  // Audio thread (run): true once for the wake-ups noted since the last call.
  bool TakeWanted() {
    return m_wanted.load(std::memory_order_relaxed) &&
           m_wanted.exchange(false, std::memory_order_acq_rel);
  }

 private:
  std::atomic<bool> m_wanted{false};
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
  StateUrids stateUrids{};
  LV2_URID_Map* map = nullptr;
  Logger logger;  // before the effect, which holds on to it
  // The host's worker (null: the process's tape thread serves the tapes),
  // and the server the engine wakes; before the effect, which holds on to it.
  const LV2_Worker_Schedule* schedule = nullptr;
  Lv2TapeServer tapeServer;
  std::unique_ptr<Lv2Effect> effect;

  const float* controls[kNumParams] = {};
  float lastControls[kNumParams] = {};
  bool controlsTaken = false;  // the first run takes every port
  // Set by a restore, taken by the next run.
  std::atomic<int> portsAfterRestore{kPortsAsUsual};
  const LV2_Atom_Sequence* events = nullptr;
  LV2_Atom_Sequence* notify = nullptr;
  const float* audioIn[TapeEngine::kMaxChannels] = {};
  float* audioOut[TapeEngine::kMaxChannels] = {};

  // Stand-ins for audio ports a host left unconnected: silence in, a
  // discarded output. maxSlice frames each.
  std::vector<float> silence, discard;

  Lv2Transport transport;
  VstMidiEvent midi[kMaxMidiBatch] = {};
  MidiBatch batch;
};

// The state interface (shell/Lv2State.cpp): save and restore on the host's
// main thread; restore also while run() runs (state:threadSafeRestore).
const LV2_State_Interface& StateInterface();

}  // namespace lv2plugin
