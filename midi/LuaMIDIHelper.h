// The MIDI script host: a private Lua 5.1 state running "midi.lua" and the
// user's scripts, which receive the host's MIDI through the handlers they
// register and drive the plug-in through the script API (parameters, other
// instances, timers, editor indicators, OSC).
//
// Threads: the host's event thread (usually the audio thread) dispatches
// MIDI, the process's one timer thread (shared by every instance) fires
// timers, the OSC server calls functions; every use of the state after
// start-up holds the recursive script lock. The timer lock guards only the
// timer table and is taken after the script lock, never before it; the timer
// thread's own lock comes after both and is never held while a timer runs.
//
// The audio thread never waits for the script lock: the host's MIDI goes
// into a queue made with the host (kMidiQueueSlots events), and the queue
// runs, in arrival order, whenever the audio thread finds the lock free (at
// once, or at the start of a later block); a call already under way on
// another thread comes first. A full queue makes way by dropping its oldest
// event, and the scripts' next run on the audio thread reports how many went.
// The queue itself is guarded by a spin lock held for a copy of three bytes.
//
// Every entry into the scripts (main chunks, MIDI handlers, timers, calls
// over OSC) goes through Call, which gives it a budget of CPU time: a script
// that loops or works too long is stopped and reported, and the instance
// goes on. A call from the host's MIDI events runs on the audio thread and
// gets kAudioBudgetSeconds; every other gets kOtherBudgetSeconds. The state
// may hold at most kMaxScriptBytes; beyond that, allocations fail as out of
// memory inside the script.
//
// All the state's memory comes from a pool (LuaBudget, RtPool) made when the
// host is: on the audio thread a script allocates only from what the pool
// holds, and one that needs more is stopped with a report naming the pool.
// Every other entry may grow it, and after each one (and every
// kReportFlushSeconds on the timer thread) the pool is topped up so that
// kAudioReserveBytes are free for the audio thread again.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "midi/LuaBudget.h"
#include "midi/LuaCommon.h"
#include "midi/ScriptLock.h"
#include "platform/Sync.h"
#include "platform/TimerThread.h"
#include "platform/VstInterface.h"

struct lua_State;
struct lua_Debug;
class OdrkAuBase;

namespace OD {

class OSCHelper;

class LuaMIDIHelper {
 public:
  static constexpr const char* kMetatableTagTimer = "OD::LuaMIDIHelper::Timer";

  // The owning plug-in and its OSC helper (may be null: the OSC functions of
  // the script API then do nothing). No script state yet.
  LuaMIDIHelper(OdrkAuBase* plugin, OSCHelper* osc);
  // Removes every pending timer, waiting for one that is running, then
  // closes the state. Main thread, holding neither the script lock nor the
  // timer lock.
  virtual ~LuaMIDIHelper();
  LuaMIDIHelper(const LuaMIDIHelper&) = delete;
  LuaMIDIHelper& operator=(const LuaMIDIHelper&) = delete;

  // Creates the state and runs the scripts if there is none yet; returns it.
  // Main thread.
  lua_State* LuaInit();
  void LuaShutdown();

  // One block of host events (the host's event thread, normally the audio
  // thread): its MIDI joins the queue, and the queue runs if the script lock
  // is free. Never waits; allocates nothing and makes no system call beyond
  // what the handlers' time budget reads. Returns 1.
  int HandleVstEvents(const VstEvents* events);
  // Runs the queued MIDI if there is any and the script lock is free (the
  // start of every block, on the audio thread). Never waits.
  void RunQueuedMidi();
  static constexpr int kMidiQueueSlots = 512;
  // MIDI events waiting in the queue (any thread).
  int QueuedMidiCount() const;

  // One decoded event each; channels are 0..15.
  virtual void HandleNoteOn(int channel, unsigned char note, unsigned char velocity,
                            unsigned long deltaFrames);
  virtual void HandleNoteOff(int channel, unsigned char note, unsigned char velocity,
                             unsigned long deltaFrames);
  virtual void HandleControlChange(int channel, unsigned char controller, unsigned char value,
                                   unsigned long deltaFrames);
  virtual void HandlePitchWheel(int channel, unsigned char lsb, unsigned char msb,
                                unsigned long deltaFrames);
  virtual bool isParameterUsed(int id) { return true; }
  virtual void setGUIBoolValue(int id, int value) = 0;
  virtual int getGUIBoolValue(int id) const = 0;
  void HandleProgramChange(int channel, unsigned char program);
  void HandleChannelPressure(int channel, unsigned char pressure, unsigned long deltaFrames);
  void HandlePolyPressure(int channel, unsigned char note, unsigned char pressure,
                          unsigned long deltaFrames);

  static constexpr double kAudioBudgetSeconds = LuaBudget::kAudioSeconds;
  static constexpr double kOtherBudgetSeconds = LuaBudget::kOtherSeconds;
  static constexpr size_t kMaxScriptBytes = LuaBudget::kMaxBytes;
  // The pool's first arena, committed for every instance: the state the
  // default script leaves (tens of KiB) and the audio thread's reserve, with
  // room to spare for a user's script of a few hundred lines. 64 instances
  // commit 32 MiB.
  static constexpr size_t kScriptPoolBytes = size_t{512} << 10;
  // Free in one block for the audio thread after every other entry: far
  // more than a handler's few tables and strings for one block's events, and
  // as much again as a collection cycle lets pile up in a state of this size.
  static constexpr size_t kAudioReserveBytes = size_t{256} << 10;
  // Shortest period of requestPeriodicCallback: a periodic timer is not a loop.
  static constexpr double kMinTimerPeriodSeconds = 0.01;

  // Calls the function below nargs pushed arguments, protected and within
  // the budget of the calling context, holding the script lock. On success
  // leaves nresults results; on failure nothing, and reports with one "@@@"
  // line naming the function's script: always when the budget ran out,
  // other errors when reportErrors. what names the kind of entry in that
  // line ("MIDI handler", "timer", ...). Returns the call's status.
  int Call(int nargs, int nresults, const char* what, bool reportErrors = true);
  // Call with no results, for a "script function".
  int protectedPcall(int nargs);
  // Prints the reports the audio thread has queued. The timer thread does so
  // every kReportFlushSeconds (an idle instance should not wake more often);
  // any thread may, and every report from another thread does first.
  static constexpr double kReportFlushSeconds = 1.0;
  void FlushReports();

  // A report line (with its newline): printed now, or queued for the timer
  // thread when the caller is on the audio thread, which does no I/O. Held
  // to kReportBytes there. With the script lock held.
  static constexpr int kReportBytes = 256;
  void Report(const char* line);
  // True while the scripts run for the host's MIDI (on the audio thread).
  bool InAudioContext() const { return m_audioContext; }
  // The pool's committed bytes and the free ones (with the script lock held).
  size_t PoolBytes() const { return m_budget.PoolBytes(); }
  size_t PoolFreeBytes() const { return m_budget.PoolFreeBytes(); }

  // Prints "@@@ " and the formatted text on standard output.
  static void LuaError(lua_State* state, const char* format, ...)
      __attribute__((format(printf, 2, 3)));

  // The parameter at stack index: an id or an exact name. Raises the script
  // errors "parameter not found: '%s'" and "parameter out of range: %d".
  static int ParameterArgument(lua_State* L, int index);

  PollingRecursiveLock& ScriptLock() { return m_scriptLock; }
  lua_State* State() const { return m_state; }
  OdrkAuBase* Plugin() const { return m_plugin; }
  OSCHelper* Osc() const { return m_osc; }
  // The instance's OSC server, once it exists (main thread, before use).
  void SetOsc(OSCHelper* osc) { m_osc = osc; }
  // True for the globals the standard libraries define (dofile, require,
  // loadstring, ...), which the network may not call.
  bool IsStandardGlobal(const char* name) const { return m_standardGlobals.count(name) > 0; }
  size_t PendingTimers();

  // ---- For the script API (called with the script lock held) ----
  enum Kind { kNoteOn, kNoteOff, kControlChange, kNrpn, kProgramChange, kPolyPressure, kKinds };
  void RegisterAll(Kind kind, int reference) { m_all[kind].push_back(reference); }
  void RegisterKeyed(Kind kind, int32_t key, int reference) {
    m_keyed[kind][key].push_back(reference);
  }
  void RegisterPitchWheel(int reference) { m_pitchWheel.push_back(reference); }
  void RegisterChannelPressure(int reference) { m_channelPressure.push_back(reference); }
  // Installs a timer calling the function behind reference; returns its handle.
  platform::TimerThread::Handle AddTimer(double seconds, bool periodic, int reference);
  void CancelTimer(platform::TimerThread::Handle handle);

 protected:
  lua_State* m_state = nullptr;

 private:
  using HandlerList = std::vector<int>;

  // Calls each function of list with the arguments; an error ends that
  // function only.
  void CallEach(const HandlerList& list, int a, int b, int c, int count);
  void Dispatch(Kind kind, int channel, int key, int value);
  void FireTimer(platform::TimerThread::Handle handle);
  void RunStartupScripts();
  // Loads and runs one main chunk; reports failures with the prefix.
  void RunChunk(int loadStatus, const char* failure);
  // One queued message: decoded and handed to the handlers.
  struct QueuedMidi {
    unsigned char status, data1, data2;
    unsigned long deltaFrames;
  };
  void Enqueue(const QueuedMidi& message);
  bool Dequeue(QueuedMidi& message);
  void Decode(const QueuedMidi& message);
  // On the timer thread: the pool topped up, if the lock is free.
  void TopUpPool();

  OdrkAuBase* m_plugin;
  OSCHelper* m_osc;
  PollingRecursiveLock m_scriptLock;
  HandlerList m_all[kKinds];
  std::map<int32_t, HandlerList> m_keyed[kKinds];
  HandlerList m_pitchWheel;
  HandlerList m_channelPressure;
  // The NRPN selection and data entry, shared by all channels.
  int32_t m_nrpnLow = 0, m_nrpnHigh = 0, m_dataLow = 0, m_dataHigh = 0;
  ParamLookup m_paramLookup;
  std::set<std::string, std::less<>> m_standardGlobals;

  struct PendingTimer {
    int reference;
    bool periodic;
  };
  // The state's time and memory bounds, and whether calls now come from the
  // audio thread. Guarded by the script lock.
  LuaBudget m_budget{kScriptPoolBytes};
  bool m_audioContext = false;
  bool m_runningQueue = false;  // RunQueuedMidi is under way on this stack

  // The host's MIDI waiting for the script lock.
  platform::SpinLock m_queueLock;
  QueuedMidi m_queue[kMidiQueueSlots] = {};
  std::atomic<uint32_t> m_queueWritten{0};
  std::atomic<uint32_t> m_queueRead{0};
  std::atomic<uint32_t> m_queueDropped{0};

  // Reports from the audio thread wait here for the timer thread: a ring
  // with one writer at a time (under the script lock) and one reader.
  static constexpr int kReportSlots = 16;
  char m_reports[kReportSlots][kReportBytes] = {};
  std::atomic<uint32_t> m_reportsWritten{0};
  std::atomic<uint32_t> m_reportsRead{0};
  std::atomic<uint32_t> m_reportsDropped{0};
  std::mutex m_reportReadLock;  // the timer thread and a reporting thread may both flush
  platform::TimerThread::Handle m_reportTimer = 0;

  std::mutex m_timerLock;  // guards m_timers
  std::map<platform::TimerThread::Handle, PendingTimer> m_timers;
  // The process's timer thread, shared by every script host; this host's
  // timers (the report flush among them) are the ones it owns as `this`.
  std::shared_ptr<platform::TimerThread> m_timerThread;
};

}  // namespace OD
