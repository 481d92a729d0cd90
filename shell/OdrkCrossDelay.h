// The effect: one per plug-in instance. It is the VST effect and the
// parameter and program holder around the engine (engine/TapeEngine.h), and
// it owns everything an instance has: the engine, the script host, the OSC
// server and the MIDI clock. Each block it hands the engine the current
// program's values and the host's transport, then carries out what the
// engine decided.
//
// Construction and destruction run on the host's main thread, processReplacing
// on its audio thread, setParameter on either.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/TapeEngine.h"
#include "platform/Events.h"
#include "platform/MidiService.h"
#include "shell/OdrkAuBase.h"
#include "shell/Version.h"

namespace OD {
class OSCHelper;
}
namespace statechunk {
struct Tape;
}

class OdrkCrossDelay : public OdrkAuBase {
 public:
  class VTLuaMIDIHelper;

  // The two plug-ins built from these sources.
  struct BuildIdentity {
    const char* name;   // effect name and product string
    VstInt32 channels;  // inputs and outputs each
    VstInt32 uniqueId;
  };
  static const BuildIdentity& Identity(bool isFxLoop);

  static constexpr VstInt32 kVersion = veltrane::kVendorVersion;

  // The memory budget for the tape, from the machine's physical memory and
  // the host process's name (validators get a small fixed budget).
  struct MemoryBudget {
    int32_t bytes;
    bool loweredForValidator;
  };
  static MemoryBudget ComputeMemoryBudget(uint64_t physicalBytes, const std::string& processName);

  OdrkCrossDelay(audioMasterCallback audioMaster, bool isFxLoop);
  ~OdrkCrossDelay() override;

  // ---- Host requests (main thread unless noted) ----
  void resume() override;
  void setBlockSize(VstInt32 blockSize) override;
  // Audio thread: one block through the engine, with the current program's
  // values and the host's transport; then what the engine changed goes to
  // the program, the editor and the host, and its clock signals to the MIDI
  // task. Allocates nothing.
  void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override;
  // Any thread: OSC subscribers of id hear of the host's change.
  void NotifySubscribers(int id, float value) override;
  // What a change of id brings with it, for the host's changes and the
  // editor's alike: the tap-tempo delay time follows Beats, Beat Divisor and
  // Triplet, and the OSC server follows "OSC Port Offset".
  void FollowParameterChange(int id) override;
  void setProgram(VstInt32 program) override;
  // Host MIDI for the scripts (the host's event thread, usually audio).
  VstInt32 processEvents(VstEvents* events) override;
  bool getEffectName(char* name) override;
  bool getProductString(char* text) override;
  VstInt32 getVendorVersion() override { return kVersion; }
  VstInt32 canDo(char* text) override;
  VstPlugCategory getPlugCategory() override { return kPlugCategEffect; }

  // ---- Saved state (main thread; shell/ProjectState.cpp) ----
  // A program (isPreset) or the bank with the tape, as the host keeps it.
  // The bytes stay valid until the next call or the effect's end. Taken
  // while audio plays without making the audio thread wait.
  VstInt32 getChunk(void** data, bool isPreset) override;
  // Restores what getChunk made (of this or an earlier version). A chunk
  // that cannot be read is refused with a message on standard error and
  // changes nothing; a tape that cannot be restored leaves the parameters
  // restored. The tape is decoded here and handed to the audio thread.
  VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset) override;
  // Says something about the saved state to the user: once through
  // WriteNotice and in the editor's banner.
  void StateNotice(const std::string& text);

  // ---- Property interface ----
  int32_t GetParameterValueStrings(uint32_t scope, uint32_t id,
                                   const ValueStringList** out) override;
  int32_t GetProperty(uint32_t property, uint32_t scope, uint32_t element, void* data) override;
  int32_t GetPropertyInfo(uint32_t property, uint32_t scope, uint32_t element, uint32_t* size,
                          bool* writable) override;
  int32_t SetProperty(uint32_t property, uint32_t scope, uint32_t element, const void* data,
                      uint32_t size) override;
  DataToGui* GetDataToGui() override { return &m_engine.Data(); }
  int32_t Version() override { return kVersion; }
  int32_t Initialize() override;
  void Cleanup() override;

  // The engine, for what the editor, tests and benchmarks look at.
  TapeEngine& Engine() { return m_engine; }
  const TapeEngine& Engine() const { return m_engine; }
  bool IsFxLoop() const { return m_engine.IsFxLoop(); }
  int32_t PhysicalRamSize() const { return m_engine.MemoryBudget(); }
  double Tempo() const { return m_engine.Tempo(); }

  // The UDP port the OSC server listens on for this instance; 0 when it is off.
  int OscListenPort() const { return m_oscListenPort.load(); }

  VTLuaMIDIHelper* ScriptHost() const { return m_scriptHost.get(); }
  OD::OSCHelper* Osc() const { return m_osc.get(); }

  // ---- MIDI output task ----
  // Event bits the task wakes on.
  enum : uint32_t {
    kMidiEventQuit = 1,
    kMidiEventTapStart = 2,
    kMidiEventTapEnd = 4,
    kMidiEventPause = 8,
    kMidiEventResume = 16,
  };
  static constexpr int kMaxMidiPackets = 32;  // one list per wake-up
  using MidiServiceFactory = std::unique_ptr<platform::MidiService> (*)();
  // How tasks reach the system's MIDI service (tests install a recording one).
  static MidiServiceFactory ms_midiServiceFactory;
  bool HasMidiTask() const { return static_cast<bool>(m_midiTask); }
  // "Veltrane N" once the task has made its source; empty before or without.
  std::string MidiSourceName() const;

 protected:
  // Follows "OSC Port Offset": base port + offset, or off for offset 0.
  void ApplyOscPortOffset();

  // The MIDI output task (its own thread; Initialize starts it, the
  // destructor ends it within ten seconds).
  struct MidiTask;
  void CreateMIDITask();
  void DestroyMIDITask();
  void MIDITaskMain(MidiTask& task);
  void DoMIDIOut(MidiTask& task, uint32_t bits);
  // After a block: a take that started or ended, or a change of "Pause
  // Clock" (ClockSignal bits), wakes the task. Never blocks.
  void SignalMidiTask(uint32_t clockSignals);

  // The current program's values for the next block.
  void TakeParameterValues(ParameterValues& values) const;
  // The host's transport, as it answers for this block (another plug-in
  // format hears it otherwise and overrides this).
  virtual TransportInfo HostTransportInfo();

  // ---- The engine and what passes to it ----
  TapeEngine m_engine;
  ParameterValues m_blockParams{};  // the audio thread's
  EngineOutput m_engineOutput;      // the audio thread's

  // ---- Saved state ----
  // The bank into `chunk`; true when the tape is in it (written, within the
  // "Keep Tape Minutes" limit, compressed and small enough for a host).
  bool SaveBank(std::vector<uint8_t>& chunk);
  bool SaveBankWith(const TapeSnapshot& tape, std::vector<uint8_t>& chunk);
  VstInt32 RestoreChunk(const void* data, VstInt32 byteSize);
  // Restores a parsed tape for the engine as it is now; false with a notice.
  bool RestoreTape(const statechunk::Tape& tape);
  std::vector<uint8_t> m_chunk;          // the last chunk handed to the host
  std::vector<uint8_t> m_restoredChunk;  // restored while switched off: again at resume if the rate changed
  float m_restoredAtRate = 0.0f;
  bool m_tapeLimitNoticed = false;       // the tape limit was reported for the tape as it is
  // Where a state notice goes besides the banner: standard error here; a
  // plug-in format with a log of the host's overrides it. Called where
  // StateNotice is (never the audio thread).
  virtual void WriteNotice(const std::string& text);

  // ---- The shell's own bookkeeping ----
  std::unique_ptr<VTLuaMIDIHelper> m_scriptHost;
  std::unique_ptr<OD::OSCHelper> m_osc;
  std::shared_ptr<MidiTask> m_midiTask;         // null when no task runs
  platform::EventFlags* m_midiEvent = nullptr;  // the task's flags, while it runs
  std::thread m_midiThread;
  double m_hostClockFrequency = platform::kHostClockFrequency;
  std::atomic<int> m_oscListenPort{0};

  // ---- Housekeeping: what the audio thread leaves to another thread ----
  // On the audio thread a parameter change only notes the host calls and
  // the OSC server's move it brings; the process's housekeeping thread
  // (shell/Housekeeper.h) carries them out while the instance is switched
  // on. resume joins it; suspend and the destructor leave it and carry out
  // what is left, so a loaded instance that processes nothing adds no thread.
 public:
  void suspend() override;
  // Carries out now what is noted. Any thread but the audio thread; may
  // block briefly (a port to bind, the host's display refresh).
  void RunHousekeeping();

 private:
  void StartHousekeeping();
  void StopHousekeeping();
  // Moves the OSC server to the port "OSC Port Offset" asks for, now.
  void MoveOscServer();
  std::atomic<bool> m_oscPortWanted{false};  // set by the audio thread
  std::mutex m_housekeepingLock;             // one carrier at a time
};
