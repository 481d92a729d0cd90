// Bounds on what a Lua state may take from its host: CPU time per call and
// memory. Every state that runs code a user wrote (the MIDI scripts, the
// editor's skin) is made by a budget and entered through its Call, so a
// script that loops or hoards is stopped with an error and the plug-in goes
// on. A call that runs out of time cannot carry on by catching the error: from
// then on every instruction raises it again until the call returns.
//
// Threads: a budget belongs to one state; whoever enters the state holds
// whatever lock guards it.
#pragma once

#include <cstddef>

struct lua_State;
struct lua_Debug;

namespace OD {

class LuaBudget {
 public:
  // CPU time for a call from the audio thread, and for any other call.
  static constexpr double kAudioSeconds = 0.001;
  static constexpr double kOtherSeconds = 1.0;
  // What the state may hold; allocations beyond fail as out of memory.
  static constexpr size_t kMaxBytes = size_t{256} << 20;
  // What Call returns for a call stopped at its time.
  static constexpr int kStatusOverran = 100;

  LuaBudget() = default;
  LuaBudget(const LuaBudget&) = delete;
  LuaBudget& operator=(const LuaBudget&) = delete;

  // A new state bounded by this budget (which must outlive it); null when
  // there is no memory.
  lua_State* NewState();
  // lua_pcall within seconds of this thread's CPU time (a call made from
  // inside another keeps the earlier end). Returns lua_pcall's status, or
  // kStatusOverran for a call stopped at its time; either way with the error
  // message on the stack, as lua_pcall leaves it.
  int Call(lua_State* L, int nargs, int nresults, double seconds);

  // Bytes the state holds now.
  size_t Bytes() const { return m_bytes; }

 private:
  static void* Allocate(void* self, void* block, size_t oldSize, size_t newSize);
  static void Hook(lua_State* L, lua_Debug* info);

  // The call under way: where its time ends (0: no call), and whether it
  // has run past it.
  double m_deadline = 0.0;
  bool m_overran = false;
  size_t m_bytes = 0;
};

}  // namespace OD
