#include "midi/LuaBudget.h"

#include <algorithm>
#include <memory>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "platform/Clock.h"

namespace OD {
namespace {

// The time is checked every so many VM instructions: a MIDI handler of the
// default script runs a few hundred and is never interrupted.
constexpr int kHookInstructions = 10000;
// The least a pool grows by: a state that grows slowly (a table filled by a
// periodic timer) maps a new arena now and then, not at every step.
constexpr size_t kMinArenaBytes = size_t{256} << 10;

}  // namespace

LuaBudget::LuaBudget(size_t poolBytes) {
  if (poolBytes == 0) return;
  m_pool = std::make_unique<RtPool>();
  m_pool->Grow(poolBytes);  // when refused, the state's first allocations try again
}

lua_State* LuaBudget::NewState() {
  lua_State* L = lua_newstate(Allocate, this);
  if (L == nullptr) return nullptr;
  // As luaL_newstate's: an error outside any protected call cannot be
  // caught, and Lua then ends the process. Everything that may fail runs
  // inside Call, and the memory bound holds only there.
  lua_atpanic(L, [](lua_State* state) {
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n",
                 lua_tostring(state, -1));
    return 0;
  });
  lua_sethook(L, Hook, LUA_MASKCOUNT, kHookInstructions);
  return L;
}

void* LuaBudget::Allocate(void* self, void* block, size_t oldSize, size_t newSize) {
  auto* budget = static_cast<LuaBudget*>(self);
  if (newSize == 0) {
    if (budget->m_pool) {
      budget->m_pool->Free(block);
    } else {
      std::free(block);
    }
    budget->m_bytes -= oldSize;
    return nullptr;
  }
  // Inside a call the bound holds, and Lua turns a refusal into a script
  // error; outside one a refusal could not be caught.
  if (newSize > oldSize && budget->m_deadline != 0.0 &&
      budget->m_bytes - oldSize + newSize > kMaxBytes) {
    return nullptr;
  }
  void* grown =
      budget->m_pool ? budget->PoolAllocate(block, newSize) : std::realloc(block, newSize);
  if (grown != nullptr) budget->m_bytes = budget->m_bytes - oldSize + newSize;
  return grown;
}

void* LuaBudget::PoolAllocate(void* block, size_t newSize) {
  if (void* served = m_pool->Reallocate(block, newSize)) return served;
  if (m_realTime) {
    m_refused = true;  // no arena is mapped on the audio thread
    return nullptr;
  }
  // By at least half of what there is, so that a state growing to the cap
  // takes a dozen or so arenas; inside a call, within the cap.
  size_t step = std::max({newSize, m_pool->ArenaBytes() / 2, kMinArenaBytes});
  if (m_deadline != 0.0) {
    if (m_pool->ArenaBytes() + newSize > kMaxBytes) return nullptr;
    step = std::min(step, std::max(newSize, kMaxBytes - m_pool->ArenaBytes()));
  }
  if (!m_pool->Grow(step)) return nullptr;
  return m_pool->Reallocate(block, newSize);
}

bool LuaBudget::Reserve(size_t bytes) {
  if (!m_pool) return true;
  m_pool->Release(2 * bytes);
  if (m_pool->LargestFree() >= bytes) return true;
  if (m_pool->ArenaBytes() + bytes > kMaxBytes) return false;
  return m_pool->Grow(std::max(bytes, kMinArenaBytes));
}

void LuaBudget::Hook(lua_State* L, lua_Debug*) {
  void* self = nullptr;
  if (lua_getallocf(L, &self) != Allocate || self == nullptr) return;
  auto* budget = static_cast<LuaBudget*>(self);
  if (budget->m_deadline == 0.0) return;
  if (!budget->m_overran) {
    if (platform::ThreadCpuSeconds() < budget->m_deadline) return;
    // From now on at every instruction, so that a script catching the
    // error with pcall cannot carry on.
    budget->m_overran = true;
    lua_sethook(L, Hook, LUA_MASKCOUNT, 1);
  }
  luaL_error(L, "stopped: it ran past its time budget");
}

int LuaBudget::Call(lua_State* L, int nargs, int nresults, double seconds) {
  const double outerDeadline = m_deadline;
  const bool outerOverran = m_overran;
  const bool outerRefused = m_refused;
  const double deadline = platform::ThreadCpuSeconds() + seconds;
  m_deadline = outerDeadline != 0.0 ? std::min(outerDeadline, deadline) : deadline;
  m_overran = false;
  m_refused = false;
  const int status = lua_pcall(L, nargs, nresults, 0);
  const bool overran = m_overran;
  const bool refused = m_refused;
  m_deadline = outerDeadline;
  m_overran = outerOverran;
  m_refused = outerRefused || refused;
  if (overran) lua_sethook(L, Hook, LUA_MASKCOUNT, kHookInstructions);
  if (status != 0 && overran) return kStatusOverran;
  if (status == LUA_ERRMEM && refused) return kStatusOutOfPool;
  return status;
}

}  // namespace OD
