// Bounds on what a Lua state may take from its host: CPU time per call and
// memory. Every state that runs code a user wrote (the MIDI scripts, the
// editor's skin) is made by a budget and entered through its Call, so a
// script that loops or hoards is stopped with an error and the plug-in goes
// on. A call that runs out of time cannot carry on by catching the error: from
// then on every instruction raises it again until the call returns.
//
// A state the audio thread enters takes all its memory from a pool (RtPool)
// made with the budget: in real-time mode (SetRealTime) an allocation is
// served from the pool as it stands or fails as a script error, and never
// reaches the C library or the system. Outside it the pool grows by arenas
// as needed, up to kMaxBytes of arenas in all.
//
// Threads: a budget belongs to one state; whoever enters the state holds
// whatever lock guards it. Only Grow-ing calls (outside real-time mode, and
// Reserve) map memory.
#pragma once

#include <cstddef>
#include <memory>

#include "midi/RtPool.h"

struct lua_State;
struct lua_Debug;

namespace OD {

class LuaBudget {
 public:
  // CPU time for a call from the audio thread, and for any other call.
  static constexpr double kAudioSeconds = 0.001;
  static constexpr double kOtherSeconds = 1.0;
  // What the state may hold; allocations beyond fail as out of memory. A
  // pool's arenas stay within it too.
  static constexpr size_t kMaxBytes = size_t{256} << 20;
  // What Call returns for a call stopped at its time, and for one stopped
  // because the pool had no room in real-time mode.
  static constexpr int kStatusOverran = 100;
  static constexpr int kStatusOutOfPool = 101;

  // poolBytes 0: the state's memory comes from the C library (states only
  // other threads enter). Otherwise from a pool whose first arena, made
  // here, has room for poolBytes. Any thread but the audio thread.
  explicit LuaBudget(size_t poolBytes = 0);
  LuaBudget(const LuaBudget&) = delete;
  LuaBudget& operator=(const LuaBudget&) = delete;

  // A new state bounded by this budget (which must outlive it); null when
  // there is no memory.
  lua_State* NewState();
  // lua_pcall within seconds of this thread's CPU time (a call made from
  // inside another keeps the earlier end). Returns lua_pcall's status, or
  // kStatusOverran for a call stopped at its time, or kStatusOutOfPool;
  // either way with the error message on the stack, as lua_pcall leaves it.
  int Call(lua_State* L, int nargs, int nresults, double seconds);

  // While on, the state is entered from the audio thread: nothing grows the
  // pool. Without a pool, nothing changes.
  void SetRealTime(bool on) { m_realTime = on; }
  bool RealTime() const { return m_realTime; }
  // Outside real-time mode: grows the pool so that one block of at least
  // bytes is free, after handing back the arenas that hold nothing (beyond
  // the first). False when that would pass kMaxBytes or the system refuses.
  // Maps and unmaps memory; not for the audio thread.
  bool Reserve(size_t bytes);

  // Bytes the state holds now.
  size_t Bytes() const { return m_bytes; }
  // What the pool's arenas span (committed memory), and what is free in it.
  size_t PoolBytes() const { return m_pool ? m_pool->ArenaBytes() : 0; }
  size_t PoolFreeBytes() const { return m_pool ? m_pool->FreeBytes() : 0; }

 private:
  static void* Allocate(void* self, void* block, size_t oldSize, size_t newSize);
  static void Hook(lua_State* L, lua_Debug* info);
  void* PoolAllocate(void* block, size_t newSize);

  // The call under way: where its time ends (0: no call), and whether it
  // has run past it or been refused memory in real-time mode.
  double m_deadline = 0.0;
  bool m_overran = false;
  bool m_refused = false;
  bool m_realTime = false;
  size_t m_bytes = 0;
  std::unique_ptr<RtPool> m_pool;
};

}  // namespace OD
