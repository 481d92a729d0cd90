/*
 * Builds a real effect over scratch data folders that hold the given scripts, then drives its
 * script host from tests. Send feeds one block of events and drains the host's MIDI queue. Run and
 * Global execute Lua under the script lock and return either error text or a tostring result. Log
 * reads the table that the prelude's log function fills.
 */
#include "tests/midi/ScriptTestSupport.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <mutex>
#include <thread>

#include "shell/VTLuaMIDIHelper.h"

// The default "midi.lua" is read from the source tree in these tests.
const ScopedEnvironment kResources("VELTRANE_RESOURCES", VELTRANE_SOURCE_RESOURCES);

const char* const kLogPrelude = R"(
log_entries = {}
function log(...)
  local parts = {}
  for i = 1, select('#', ...) do parts[#parts + 1] = tostring(select(i, ...)) end
  log_entries[#log_entries + 1] = table.concat(parts, " ")
end
)";

// The script is written before Create, because the effect loads its scripts as it is created.
ScriptedEffect::ScriptedEffect(const std::string& midiLua) {
  m_homes.AddScript(platform::Domain::User, "midi.lua", midiLua);
  m_effect = m_host.Create(false);
}

ScriptedEffect::ScriptedEffect(const std::vector<Script>& others) {
  for (const Script& s : others) m_homes.AddScript(s.domain, s.name, s.text);
  m_effect = m_host.Create(false);
}

// RunQueuedMidi is called again after each yield because a thread holding the script lock leaves
// events queued; the loop spins until that thread lets go.
void ScriptedEffect::Send(const std::vector<Midi>& messages) {
  SendMidi(m_effect->getAeffect(), messages);
  auto* host = m_effect->ScriptHost();
  while (host->QueuedMidiCount() > 0) {
    std::this_thread::yield();
    host->RunQueuedMidi();
  }
}

std::string ScriptedEffect::Run(const std::string& code) {
  auto* host = m_effect->ScriptHost();
  std::lock_guard guard(host->ScriptLock());
  lua_State* L = host->State();
  if (luaL_dostring(L, code.c_str()) == 0) return "";
  std::string error = lua_tostring(L, -1);
  lua_pop(L, 1);
  return error;
}

// The "or {}" makes Log return "" when the prelude never ran, as with the default script alone.
std::string ScriptedEffect::Log() {
  return Global("table.concat(log_entries or {}, ',')");
}

// name is pasted into "return tostring(...)", so any Lua expression works, as WaitFor relies on; a
// failure returns "error: " plus the message.
std::string ScriptedEffect::Global(const std::string& name) {
  auto* host = m_effect->ScriptHost();
  std::lock_guard guard(host->ScriptLock());
  lua_State* L = host->State();
  const std::string code = "return tostring(" + name + ")";
  if (luaL_dostring(L, code.c_str()) != 0) {
    std::string error = lua_tostring(L, -1);
    lua_pop(L, 1);
    return "error: " + error;
  }
  std::string value = lua_tostring(L, -1);
  lua_pop(L, 1);
  return value;
}
