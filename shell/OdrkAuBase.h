// The parameter, program and property base of the effect. Values live in the
// current program in real units; the host boundary converts them to and from
// normalised 0..1 and asks for names, labels and display texts. The editor
// talks to the effect through the numbered property interface below.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/AudioEffect.h"
#include "shell/OdrkProgram.h"
#include "engine/ParamTable.h"

struct DataToGui;
class OdrkEditor;

// Result codes of the property interface.
constexpr int32_t kNoErr = 0;
constexpr int32_t kErrInvalidParameter = -10878;
constexpr int32_t kErrInvalidProperty = -10879;

// Property numbers.
enum : uint32_t {
  kPropertyParameterValueStrings = 16,
  kPropertyParameterStringFromValue = 33,
  kPropertyDataToGui = 64001,
  kPropertySkinChanged = 64002,
  kPropertyMidiRxChanged = 64003,
  kPropertyIsFxLoop = 64004,
  kPropertyWaveformEnabled = 64005,
  kPropertyWaveformVertices = 64006,
};

// The property interface for a host in the same process, through the VST
// dispatcher (the renderer reads the head positions this way): opcode
// effVendorSpecific, index one of these two, value the property number, ptr
// the data as the property carries it and opt its size in bytes. The answer
// is 1 when done; 0 when the property is not offered (or not writable, for a
// set), ptr is null or opt is not the property's size. Main thread.
constexpr VstInt32 kVendorGetProperty = VstFourCC('O', 'D', 'g', 'p');
constexpr VstInt32 kVendorSetProperty = VstFourCC('O', 'D', 's', 'p');

// The request record of property 33. value null means the current value; the
// text is static and needs no release.
struct ParameterStringFromValue {
  uint32_t id;
  const float* value;
  const char* text;
};

// Who writes a parameter of the current program. Every write goes through
// OdrkAuBase::SetParameter, which refuses a value that is no finite number,
// holds the value to the parameter's range, stores it and tells the editor,
// and then does what the table gives for its source:
//
// | source                 | from (thread)                    | host told       | follow-ups | OSC subscribers |
// |------------------------|----------------------------------|-----------------|------------|-----------------|
// | kHost (setParameter)   | host's main or audio thread      | - (it wrote it) | yes        | yes             |
// | kEditor (CAAUParameter)| main thread                      | as automation   | yes        | no              |
// | kScript (setParameter, | audio thread (MIDI), timer thread,| display refresh | yes        | no              |
// |  setOthersParameter)   | OSC server thread                |                 |            |                 |
// | kOsc ("/set", bound    | OSC server thread                | display refresh | yes        | no              |
// |  addresses)            |                                  |                 |            |                 |
// | kEngine                | audio thread                     | display refresh | no         | no              |
//
// After storing, every write also reaches ParameterStored with its source:
// a plug-in format whose host must hear of changes differently (the LV2
// editor writes them to the host's ports) overrides it.
//
// Follow-ups are what a value brings with it (FollowParameterChange): "OSC
// Port Offset" moves the OSC server, and Beats, Beat Divisor and Triplet set
// the delay from a tapped tempo. Subscribers over OSC hear of the host's own
// changes only. Nothing here allocates, blocks or calls the system on the
// audio thread (the thread last seen in processReplacing or processEvents):
// there the display refresh and moving the OSC server are only noted, and
// the effect's housekeeping thread carries them out within a few tens of
// milliseconds. From every other thread they happen before the write returns.
enum class ParameterSource { kHost, kEditor, kScript, kOsc, kEngine };

class OdrkAuBase : public AudioEffectX {
 public:
  using ProgramFactory = OdrkProgram* (*)();
  using PropertyListenerProc = void (*)(void* userData, OdrkAuBase* effect, uint32_t property,
                                        uint32_t scope, uint32_t element);
  struct PropertyListener {
    uint32_t property;
    PropertyListenerProc callback;
    void* userData;
  };

  // Creates numPrograms programs through factory, each holding the Default
  // column and named "Defaults"; program 0 is current.
  OdrkAuBase(audioMasterCallback audioMaster, VstInt32 numPrograms, ProgramFactory factory);
  ~OdrkAuBase() override;

  // ---- Host boundary (ids checked by the adapter) ----
  // Any thread: stores the real value in the current program and tells the editor.
  void setParameter(VstInt32 id, float normalised) override;
  float getParameter(VstInt32 id) override;
  void getParameterName(VstInt32 id, char* text) override;     // 15 bytes + terminator
  void getParameterLabel(VstInt32 id, char* text) override;    // 7 bytes + terminator
  void getParameterDisplay(VstInt32 id, char* text) override;  // 23 bytes + terminator
  void setProgramName(char* name) override;
  void getProgramName(char* name) override;  // 31 bytes + terminator
  bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
  bool getVendorString(char* text) override;
  // Answers the property requests of effVendorSpecific (above); the rest as AudioEffectX.
  VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                       float opt) override;

  // ---- Inside the plug-in ----
  // The live value of id in real units; any thread, id 0..81.
  float GetParameterValue(int id) const { return CurrentProgram()->GetParameter(id); }
  // The one way to change a parameter (see ParameterSource): false, and
  // nothing changed, when value is no finite number. Any thread, id 0..81.
  bool SetParameter(int id, float value, ParameterSource source);
  // Writes the current program directly, unchecked: for loading programs
  // and for tests that set up a state. No editor, host or OSC is told.
  void SetParameterValue(int id, float value) { CurrentProgram()->SetParameter(id, value); }
  OdrkProgram* CurrentProgram() const {
    return m_programs[m_curProgram.load(std::memory_order_relaxed)].get();
  }
  OdrkProgram* Program(int index) const { return m_programs[index].get(); }
  // What a stored change of id brings with it beyond the value (any thread).
  virtual void FollowParameterChange(int id) {}
  // Tells the OSC subscribers of a change the host made (any thread).
  virtual void NotifySubscribers(int id, float value) {}
  // Every stored write, with its source, after the editor heard of it. The
  // thread of the write (the audio thread too): overrides neither block nor
  // allocate.
  virtual void ParameterStored(int id, float value, ParameterSource source) {}
  // Sends the normalised form of a real value to the host as automation.
  VstIntPtr SetParameterAutomated(int id, float value);
  // The editor as the effect sees it, or null.
  OdrkEditor* Editor() const;

  // ---- The audio thread and the host calls it leaves to others ----
  // Records the calling thread as the host's audio thread (processReplacing
  // and processEvents do, first thing), while the host has processing
  // switched on. No system call.
  void NoteAudioThread() {
    if (m_processing.load(std::memory_order_relaxed)) {
      m_audioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
  }
  // The host switches processing on (resume) or off (suspend). While it is
  // off no thread counts as the audio thread: nothing real-time runs, and
  // nothing would carry out host calls left for later.
  void NoteProcessing(bool on) {
    m_processing.store(on, std::memory_order_relaxed);
    if (!on) m_audioThread.store(std::thread::id{}, std::memory_order_relaxed);
  }
  // True on the thread last seen processing.
  // Between resume and suspend.
  bool Processing() const { return m_processing.load(std::memory_order_relaxed); }
  bool OnAudioThread() const {
    return m_audioThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }
  // Asks the host to refresh its display of the parameters: now, or from
  // the audio thread only noted for a later TakeDisplayRequest (an atomic
  // store; the host's callback may lock, allocate or draw).
  void RequestDisplayUpdate();
  // True once for every run of requests noted since the last call (any
  // thread; the effect's housekeeping thread asks).
  bool TakeDisplayRequest() { return m_displayWanted.exchange(false, std::memory_order_acquire); }

  // ---- Notices: one line the editor's banner shows for a while ----
  // What the user should hear of that no control shows, e.g. that the tape
  // was left out of the saved project. The newest notice replaces the one
  // before; serial counts the notices posted, 0 before the first.
  struct Notice {
    std::string text;
    uint64_t serial = 0;
    std::chrono::steady_clock::time_point posted;
  };
  // Longer texts are cut (the banner could not show them anyway).
  static constexpr size_t kNoticeMaxBytes = 1000;
  // Posts text as the newest notice; line breaks and other control
  // characters become spaces. Any thread but the audio thread: allocates,
  // and takes a lock that is held only while a notice is swapped or copied.
  void PostNotice(std::string text);
  // The newest notice's serial: an atomic read, any thread, never blocks.
  uint64_t NoticeSerial() const { return m_noticeSerial.load(std::memory_order_acquire); }
  // A copy of the newest notice. Any thread but the audio thread: allocates,
  // and takes the lock PostNotice takes.
  Notice LatestNotice() const;

  // ---- Property interface (main thread) ----
  virtual int32_t GetParameterValueStrings(uint32_t scope, uint32_t id,
                                           const ValueStringList** out);
  virtual int32_t GetProperty(uint32_t property, uint32_t scope, uint32_t element, void* data);
  virtual int32_t GetPropertyInfo(uint32_t property, uint32_t scope, uint32_t element,
                                  uint32_t* size, bool* writable);
  virtual int32_t SetProperty(uint32_t property, uint32_t scope, uint32_t element, const void* data,
                              uint32_t size);
  virtual int32_t AddPropertyListener(uint32_t property, PropertyListenerProc callback,
                                      void* userData);
  virtual int32_t RemovePropertyListener(uint32_t property, PropertyListenerProc callback);
  // Calls every listener of property, in registration order.
  void PropertyChanged(uint32_t property, uint32_t scope, uint32_t element);

  // ---- Provided by the effect ----
  virtual DataToGui* GetDataToGui() = 0;
  virtual int32_t Version() = 0;
  virtual int32_t Initialize() = 0;
  virtual void Cleanup() = 0;

 protected:
  std::vector<std::unique_ptr<OdrkProgram>> m_programs;
  std::vector<PropertyListener> m_propertyListeners;

 private:
  std::atomic<std::thread::id> m_audioThread{};
  std::atomic<bool> m_processing{false};
  std::atomic<bool> m_displayWanted{false};
  mutable std::mutex m_noticeLock;  // guards m_notice
  Notice m_notice;
  std::atomic<uint64_t> m_noticeSerial{0};
};

// The editor's entry points into the property interface.
int32_t AudioUnitGetProperty(OdrkAuBase* effect, uint32_t property, uint32_t scope,
                             uint32_t element, void* data, uint32_t* size);
int32_t AudioUnitGetPropertyInfo(OdrkAuBase* effect, uint32_t property, uint32_t scope,
                                 uint32_t element, uint32_t* size, bool* writable);
int32_t AudioUnitSetProperty(OdrkAuBase* effect, uint32_t property, uint32_t scope,
                             uint32_t element, const void* data, uint32_t size);
int32_t AudioUnitAddPropertyListener(OdrkAuBase* effect, uint32_t property,
                                     OdrkAuBase::PropertyListenerProc callback, void* userData);
int32_t AudioUnitRemovePropertyListener(OdrkAuBase* effect, uint32_t property,
                                        OdrkAuBase::PropertyListenerProc callback);

// "%.3f" below 10, "%.2f" below 100, "%.1f" below 1000, else "%.0f"; x >= 0.
void float2string(float x, char* text, int size);
