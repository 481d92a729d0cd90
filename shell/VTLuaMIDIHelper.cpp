/*
 * Keeps script-facing state: flags per id, stored as 0 or 1 in relaxed atomics shared with the
 * GUI, and a Lua global mirroring the receive-all-channels preference.
 */
#include "shell/VTLuaMIDIHelper.h"

extern "C" {
#include <lua.h>
}

#include <mutex>

#include "shell/Preferences.h"

void OdrkCrossDelay::VTLuaMIDIHelper::setGUIBoolValue(int id, int value) {
  m_effect->GetDataToGui()->scriptFlags[id].store(value != 0 ? 1 : 0, std::memory_order_relaxed);
}

int OdrkCrossDelay::VTLuaMIDIHelper::getGUIBoolValue(int id) const {
  return m_effect->GetDataToGui()->scriptFlags[id].load(std::memory_order_relaxed);
}

void OdrkCrossDelay::VTLuaMIDIHelper::UpdateGlobals() {
  // Takes the script lock first; with no Lua state, nothing is set.
  std::lock_guard<OD::PollingRecursiveLock> guard(ScriptLock());
  if (m_state == nullptr) return;
  lua_pushboolean(m_state, g_midiRxAll.load(std::memory_order_relaxed) ? 1 : 0);
  lua_setglobal(m_state, "prefRxAllChannels");
}
