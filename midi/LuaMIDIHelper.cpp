/*
 * Hosts the Lua state that runs the MIDI scripts and gives them their API. LuaInit creates the
 * state through a LuaBudget, registers the API, stores the host and the parameter lookup in the
 * registry and runs the startup scripts. The host's audio thread queues MIDI in HandleVstEvents;
 * RunQueuedMidi drains the queue only if it wins the script lock at once, and Decode and Dispatch
 * turn each message into calls of the registered handlers. Timers fire on a shared timer thread
 * through FireTimer. Every entry into Lua goes through Call under the recursive script lock with a
 * time budget, and audio-thread reports wait in a slot ring that FlushReports prints.
 */
#include "midi/LuaMIDIHelper.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "engine/DataToGui.h"
#include "midi/ScriptDiscovery.h"
#include "osc/OSCHelper.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "shell/OdrkAuBase.h"
#include "shell/OdrkInstanceTracker.h"
#include "engine/ParamTable.h"
#include "shell/Version.h"

// Script API functions raise script errors with luaL_error, which unwinds
// with longjmp: no C++ object with a destructor may be alive at that point in
// them, so they work on plain pointers and fixed buffers only.

namespace OD {
namespace {

// Registry keys: the addresses of these are unique light userdata.
const char kRefcon = 0;
// A separate object from kRefcon, so the two registry keys differ although both hold 0.
const char kParamLookup = 0;

constexpr int kStatusOverran = LuaBudget::kStatusOverran;
// Timers further off than this (about three years) are held to it.
constexpr double kMaxTimerSeconds = 1e8;
// getParameterName hands scripts at most this many bytes of a name.
constexpr int kMaxNameBytes = 63;

// Reads the entry LuaInit stores before any script runs, so every API function finds its host.
LuaMIDIHelper* Host(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kRefcon));
  lua_rawget(L, LUA_REGISTRYINDEX);
  auto* host = static_cast<LuaMIDIHelper*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return host;
}

const ParamLookup* Lookup(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kParamLookup));
  lua_rawget(L, LUA_REGISTRYINDEX);
  auto* lookup = static_cast<const ParamLookup*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return lookup;
}

// A parameter given by id (any number, numeric strings included) or by its
// exact name; raises the script errors for unknown names and ids.
int ParamArg(lua_State* L, int index) {
  // The lookup is in the registry before any script runs, so the dereference has an object behind
  // it whenever the API is called.
  return ParamArgument(L, index, *Lookup(L));
}

int FlagArg(lua_State* L, int index) {
  // luaL_checkint truncates, so 2.7 selects indicator 2; the valid ids run from 0 to
  // kNumScriptFlags - 1.
  const int id = luaL_checkint(L, index);
  if (id < 0 || id >= DataToGui::kNumScriptFlags) return luaL_error(L, "indicator id out of range: %d", id);
  return id;
}

// ---- Parameters ----

// A value that is no finite number is a script error: it would poison the
// tape or the engine's arithmetic.
float ValueArg(lua_State* L, int index) {
  return ValueArgument(L, index);
}

int setParameter(lua_State* L) {
  // The id is checked before the value, so a call naming an unknown parameter reports that first.
  const int id = ParamArg(L, 1);
  Host(L)->Plugin()->SetParameter(id, ValueArg(L, 2), ParameterSource::kScript);
  return 0;
}

int getParameter(lua_State* L) {
  lua_pushnumber(L, Host(L)->Plugin()->GetParameterValue(ParamArg(L, 1)));
  return 1;
}

int getParameterID(lua_State* L) {
  lua_pushinteger(L, ParamArg(L, 1));
  return 1;
}

int getParameterMinMax(lua_State* L) {
  // ParamArg has raised for any id IsValidParamId rejects, so only accepted ids index the table
  // here.
  const ParamInfo& p = astParamInfos[ParamArg(L, 1)];
  lua_pushnumber(L, p.minimum);
  lua_pushnumber(L, p.maximum);
  return 2;
}

int getParameterUnit(lua_State* L) {
  lua_pushinteger(L, static_cast<int>(astParamInfos[ParamArg(L, 1)].unit));
  return 1;
}

int getParameterName(lua_State* L) {
  const char* name = astParamInfos[ParamArg(L, 1)].name;
  // lua_pushlstring copies the bytes, so a long name arrives cut to kMaxNameBytes.
  lua_pushlstring(L, name, std::min<size_t>(std::strlen(name), kMaxNameBytes));
  return 1;
}

int isParameterUsed(lua_State* L) {
  lua_pushboolean(L, Host(L)->isParameterUsed(ParamArg(L, 1)));
  return 1;
}

int getNumParameters(lua_State* L) {
  lua_pushinteger(L, kNumParams);
  return 1;
}

// ---- Other instances, addressed by OSC index ----

// setOthersParameter and getOthersParameter (registered with the others'
// access below) reach every instance through the tracker.
const OthersAccess kOthers{
    nullptr,
    [](void*, int index, int id, float value) {
      // The context stays null and is never read: the tracker is reached through static functions.
      OdrkInstanceTracker::SetParameterOnAllByOSCIndex(index, id, value);
    },
    [](void*, int index, int id) {
      return OdrkInstanceTracker::GetParameterFromAllByOSCIndex(index, id);
    },
};

int setGUIBoolValue(lua_State* L) {
  const int id = FlagArg(L, 1);
  // lua_toboolean gives false for nil and false and true for anything else, so a missing value
  // clears the indicator.
  Host(L)->setGUIBoolValue(id, lua_toboolean(L, 2));
  return 0;
}

int getGUIBoolValue(lua_State* L) {
  lua_pushboolean(L, Host(L)->getGUIBoolValue(FlagArg(L, 1)) != 0);
  return 1;
}

int setOthersGUIBoolValue(lua_State* L) {
  // The index is not checked here; a non-number reads as 0.
  const int index = static_cast<int>(lua_tointeger(L, 1));
  const int id = FlagArg(L, 2);
  OdrkInstanceTracker::SetGUIBoolValueOnAllByOSCIndex(index, id, lua_toboolean(L, 3));
  return 0;
}

int getOthersGUIBoolValue(lua_State* L) {
  const int index = static_cast<int>(lua_tointeger(L, 1));
  const int id = FlagArg(L, 2);
  lua_pushboolean(L, OdrkInstanceTracker::GetGUIBoolValueFromAllByOSCIndex(index, id) != 0);
  return 1;
}

// ---- OSC: nothing to do without the instance's OSC helper ----

int sendOSC(lua_State* L) {
  OSCHelper* osc = Host(L)->Osc();
  // Without an OSC helper the function returns no values and raises no error, so a script's call
  // just does nothing.
  return osc != nullptr ? osc->LuaSendOSC(L) : 0;
}

int registerOSCPathForParameter(lua_State* L) {
  OSCHelper* osc = Host(L)->Osc();
  return osc != nullptr ? osc->RegisterOSCPathForParameter(L, false) : 0;
}

int registerOSCPathForParameterNormalized(lua_State* L) {
  OSCHelper* osc = Host(L)->Osc();
  return osc != nullptr ? osc->RegisterOSCPathForParameter(L, true) : 0;
}

// ---- Handler registration ----

// Upvalues: the kind of event and the error text for a missing function.
int RequestAll(lua_State* L) {
  // Both upvalues are set by RegisterHandlers: the kind as an integer and the complete error text.
  const auto kind = static_cast<LuaMIDIHelper::Kind>(lua_tointeger(L, lua_upvalueindex(1)));
  if (!lua_isfunction(L, 1)) return luaL_error(L, "%s", lua_tostring(L, lua_upvalueindex(2)));
  lua_pushvalue(L, 1);
  // luaL_ref pops the copy and keeps the function in the registry; every call takes a new
  // reference, even for a function already registered.
  Host(L)->RegisterAll(kind, luaL_ref(L, LUA_REGISTRYINDEX));
  return 0;
}

int RequestKeyed(lua_State* L) {
  const auto kind = static_cast<LuaMIDIHelper::Kind>(lua_tointeger(L, lua_upvalueindex(1)));
  // The key is checked before the function, so a bad key is the error reported when both arguments
  // are wrong.
  const int key = luaL_checkint(L, 1);
  if (!lua_isfunction(L, 2)) return luaL_error(L, "%s", lua_tostring(L, lua_upvalueindex(2)));
  lua_pushvalue(L, 2);
  Host(L)->RegisterKeyed(kind, key, luaL_ref(L, LUA_REGISTRYINDEX));
  return 0;
}

// Pitch wheel and channel pressure have no kind or key, so they register through their own methods
// instead of the closures.
int requestPitchWheel(lua_State* L) {
  if (!lua_isfunction(L, 1)) {
    return luaL_error(L, "first argument to requestPitchWheel() is not a function");
  }
  lua_pushvalue(L, 1);
  Host(L)->RegisterPitchWheel(luaL_ref(L, LUA_REGISTRYINDEX));
  return 0;
}

int requestChannelPressure(lua_State* L) {
  if (!lua_isfunction(L, 1)) {
    return luaL_error(L, "first argument to requestChannelPressure() is not a function");
  }
  lua_pushvalue(L, 1);
  Host(L)->RegisterChannelPressure(luaL_ref(L, LUA_REGISTRYINDEX));
  return 0;
}

// ---- Time and timers ----

int time(lua_State* L) {
  // Wall-clock monotonic time, unlike the CPU time the budget counts.
  lua_pushnumber(L, platform::MonotonicSeconds());
  return 1;
}

int RequestTimer(lua_State* L, bool periodic) {
  double seconds = luaL_checknumber(L, 1);
  // Checked before clamping, because clamping cannot turn NaN into a usable interval.
  if (!std::isfinite(seconds)) return luaL_error(L, "timer interval is not a finite number");
  // For example, a periodic request for 0 s rises to kMinTimerPeriodSeconds, a one-shot request
  // for -5 s becomes 0, and 1e9 s comes down to 1e8.
  seconds = std::clamp(seconds, periodic ? LuaMIDIHelper::kMinTimerPeriodSeconds : 0.0,
                       kMaxTimerSeconds);
  if (!lua_isfunction(L, 2)) {
    return luaL_error(L, "second argument to requestTimerCallback() is not a function");
  }
  lua_pushvalue(L, 2);
  // The reference is taken before AddTimer, which is why a refused timer leaves it for the state's
  // closing to free.
  const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
  const auto handle = Host(L)->AddTimer(seconds, periodic, reference);
  auto* timer = static_cast<platform::TimerThread::Handle*>(
      lua_newuserdata(L, sizeof(platform::TimerThread::Handle)));
  *timer = handle;
  // The metatable marks the userdata, so cancelTimer's luaL_checkudata accepts only handles made
  // here.
  luaL_getmetatable(L, LuaMIDIHelper::kMetatableTagTimer);
  lua_setmetatable(L, -2);
  return 1;
}

int requestTimedCallback(lua_State* L) {
  return RequestTimer(L, false);
}
int requestPeriodicCallback(lua_State* L) {
  return RequestTimer(L, true);
}

int cancelTimer(lua_State* L) {
  auto* timer = static_cast<platform::TimerThread::Handle*>(
      luaL_checkudata(L, 1, LuaMIDIHelper::kMetatableTagTimer));
  // A handle whose one-shot timer has fired, or that was cancelled already, is no longer in the
  // table and changes nothing.
  Host(L)->CancelTimer(*timer);
  return 0;
}

// ---- print: tostring on each argument, tabs between, a newline after ----

int print(lua_State* L) {
  // The argument count is read before tostring is pushed above the arguments.
  const int n = lua_gettop(L);
  LuaMIDIHelper* host = Host(L);
  // On the audio thread the line goes to the report queue, held to one
  // report's length; elsewhere straight to standard output.
  const bool queued = host->InAudioContext();
  // Text is cut so that two bytes stay free; a buffer of N bytes holds at most N - 2 bytes of
  // text.
  char line[LuaMIDIHelper::kReportBytes];
  size_t used = 0;
  auto append = [&](const char* text) {
    // Cannot wrap below zero: append never lets used exceed sizeof line - 2.
    const size_t room = sizeof line - 2 - used;  // the newline and the terminator
    const size_t length = std::min(std::strlen(text), room);
    std::memcpy(line + used, text, length);
    used += length;
  };
  // The global is looked up at each print, so a script that replaces tostring changes what print
  // writes.
  lua_getglobal(L, "tostring");
  for (int i = 1; i <= n; ++i) {
    lua_pushvalue(L, -1);
    lua_pushvalue(L, i);
    // The copy of tostring and the argument are consumed, leaving the result on top with tostring
    // still below it for the next argument.
    lua_call(L, 1, 1);
    const char* text = lua_tostring(L, -1);
    if (text == nullptr) return luaL_error(L, "'tostring' must return a string to 'print'");
    if (queued) {
      if (i > 1) append("\t");
      append(text);
    } else {
      if (i > 1) std::fputc('\t', stdout);
      std::fputs(text, stdout);
    }
    // Pops the result only; the original tostring stays for the next turn and is left to Lua when
    // the function returns.
    lua_pop(L, 1);
  }
  if (queued) {
    // At most sizeof line - 2 bytes are used here, so the newline and the terminator both fit.
    line[used++] = '\n';
    line[used] = '\0';
    host->Report(line);
    return 0;
  }
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return 0;
}

struct Registration {
  const char* name;
  lua_CFunction function;
};

// The five tables are registered in the order LuaInit lists them.
const Registration kFunctions[] = {
    {"setParameter", setParameter},
    {"getParameter", getParameter},
    {"getParameterID", getParameterID},
    {"getParameterMinMax", getParameterMinMax},
    {"getParameterUnit", getParameterUnit},
    {"getParameterName", getParameterName},
    {"isParameterUsed", isParameterUsed},
    {"getNumParameters", getNumParameters},
    {"sendOSC", sendOSC},
};

// keyed selects RequestKeyed, whose key comes first and whose function comes second.
struct HandlerRegistration {
  const char* name;
  LuaMIDIHelper::Kind kind;
  bool keyed;
};

const HandlerRegistration kHandlers[] = {
    {"requestAllNoteOn", LuaMIDIHelper::kNoteOn, false},
    {"requestAllNoteOff", LuaMIDIHelper::kNoteOff, false},
    {"requestAllCC", LuaMIDIHelper::kControlChange, false},
    {"requestAllNRPN", LuaMIDIHelper::kNrpn, false},
    {"requestAllProgramChange", LuaMIDIHelper::kProgramChange, false},
    {"requestAllPolyPressure", LuaMIDIHelper::kPolyPressure, false},
    {"requestNoteOn", LuaMIDIHelper::kNoteOn, true},
    {"requestNoteOff", LuaMIDIHelper::kNoteOff, true},
    {"requestCC", LuaMIDIHelper::kControlChange, true},
    {"requestNRPN", LuaMIDIHelper::kNrpn, true},
};

const Registration kLaterFunctions[] = {
    {"requestPitchWheel", requestPitchWheel},
    {"requestChannelPressure", requestChannelPressure},
};

const HandlerRegistration kLaterHandlers[] = {
    {"requestProgramChange", LuaMIDIHelper::kProgramChange, true},
    {"requestPolyPressure", LuaMIDIHelper::kPolyPressure, true},
};

const Registration kLastFunctions[] = {
    {"time", time},
    {"requestTimedCallback", requestTimedCallback},
    {"requestPeriodicCallback", requestPeriodicCallback},
    {"cancelTimer", cancelTimer},
    {"setGUIBoolValue", setGUIBoolValue},
    {"getGUIBoolValue", getGUIBoolValue},
    {"setOthersGUIBoolValue", setOthersGUIBoolValue},
    {"getOthersGUIBoolValue", getOthersGUIBoolValue},
    {"registerOSCPathForParameter", registerOSCPathForParameter},
    {"registerOSCPathForParameterNormalized", registerOSCPathForParameterNormalized},
    {"print", print},
};

void RegisterFunctions(lua_State* L, const Registration* begin, const Registration* end) {
  for (const Registration* r = begin; r != end; ++r) lua_register(L, r->name, r->function);
}

void RegisterHandlers(lua_State* L, const HandlerRegistration* begin,
                      const HandlerRegistration* end) {
  // The message is built once per name, for example "second argument to requestNoteOn() is not a
  // function"; snprintf cuts anything over 95 bytes.
  char message[96];
  for (const HandlerRegistration* h = begin; h != end; ++h) {
    std::snprintf(message, sizeof message, "%s argument to %s() is not a function",
                  h->keyed ? "second" : "first", h->name);
    lua_pushinteger(L, h->kind);
    lua_pushstring(L, message);
    // lua_pushstring has copied the message, so the buffer is reused for the next entry.
    lua_pushcclosure(L, h->keyed ? RequestKeyed : RequestAll, 2);
    lua_setglobal(L, h->name);
  }
}

// Gives the end pointer for std::begin's range over a fixed-size table.
template <typename T, size_t N>
constexpr const T* End(const T (&array)[N]) {
  return array + N;
}

}  // namespace

LuaMIDIHelper::LuaMIDIHelper(OdrkAuBase* plugin, OSCHelper* osc)
    : m_plugin(plugin), m_osc(osc), m_timerThread(platform::TimerThread::Shared()) {
  // A periodic timer owned by this, which RemoveAll(this) in the destructor takes away with the
  // script timers; it prints queued reports and refills the pool off the audio thread.
  m_reportTimer = m_timerThread->Add(
      kReportFlushSeconds, true,
      [this](platform::TimerThread::Handle) {
        FlushReports();
        TopUpPool();
      },
      this);
}

LuaMIDIHelper::~LuaMIDIHelper() {
  // The timer thread is shared with the other instances and goes on. Once
  // this returns none of this host's functions runs; one that had already
  // begun, which needs the script state, has finished. It takes the timer
  // lock and the script lock, so neither is held here.
  m_timerThread->RemoveAll(this);
  {
    // After RemoveAll no timer of this host can fire, so the table is emptied without racing
    // FireTimer.
    std::lock_guard<std::mutex> guard(m_timerLock);
    m_timers.clear();
  }
  // The state closes only once no timer can enter it; the last flush then prints whatever reports
  // are left.
  LuaShutdown();
  FlushReports();
}

lua_State* LuaMIDIHelper::LuaInit() {
  std::lock_guard<PollingRecursiveLock> guard(m_scriptLock);
  // A second call returns the existing state and runs no script again.
  if (m_state != nullptr) return m_state;
  lua_State* L = m_budget.NewState();
  // The budget could not make a state; nothing is registered and the next call tries again.
  if (L == nullptr) return nullptr;
  luaL_openlibs(L);
  m_state = L;
  // Everything the standard libraries put in the globals, before the API.
  lua_pushnil(L);
  // Taken before the API is registered, so the set holds only the standard libraries' names;
  // popping the value leaves the key for lua_next.
  while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING) m_standardGlobals.insert(lua_tostring(L, -2));
    lua_pop(L, 1);
  }

  RegisterFunctions(L, std::begin(kFunctions), End(kFunctions));
  RegisterHandlers(L, std::begin(kHandlers), End(kHandlers));
  RegisterFunctions(L, std::begin(kLaterFunctions), End(kLaterFunctions));
  RegisterHandlers(L, std::begin(kLaterHandlers), End(kLaterHandlers));
  RegisterFunctions(L, std::begin(kLastFunctions), End(kLastFunctions));

  // Created empty and popped; RequestTimer and cancelTimer look it up by the tag.
  luaL_newmetatable(L, kMetatableTagTimer);
  lua_pop(L, 1);
  lua_pushlightuserdata(L, const_cast<char*>(&kRefcon));
  lua_pushlightuserdata(L, this);
  lua_rawset(L, LUA_REGISTRYINDEX);

  // The lookup and the registry entries are in place before the startup scripts run and use them.
  FillParamLookup(m_paramLookup);
  lua_pushlightuserdata(L, const_cast<char*>(&kParamLookup));
  lua_pushlightuserdata(L, &m_paramLookup);
  lua_rawset(L, LUA_REGISTRYINDEX);
  RegisterOthersParameter(L, &m_paramLookup, &kOthers);

  // What scripts may ask of the build they run in.
  SetBuildGlobals(L);

  RunStartupScripts();
  // After the scripts have taken their memory, the pool is grown so that a block of
  // kAudioReserveBytes is free for the audio thread; a refusal is ignored.
  m_budget.Reserve(kAudioReserveBytes);
  return m_state;
}

void LuaMIDIHelper::RunStartupScripts() {
  lua_State* L = m_state;
  std::vector<std::string> scripts;
  GetScripts(scripts);
  bool userMidi = false;
  for (const std::string& path : scripts) {
    // rfind returns npos when there is no '/', and npos + 1 wraps to 0, so the whole path is the
    // name.
    const std::string name = path.substr(path.rfind('/') + 1);
    // Only the first 8 bytes are compared, so "midi.lua.bak" also counts and makes the bundled
    // midi.lua be skipped.
    userMidi |= name.compare(0, 8, "midi.lua") == 0;
  }
  if (!userMidi) {
    // When it runs, the bundled script runs before any user script.
    std::ifstream file(platform::ResourceDir() + "/midi.lua", std::ios::binary);
    if (file) {
      std::stringstream text;
      text << file.rdbuf();
      const std::string buffer = text.str();
      RunChunk(luaL_loadbuffer(L, buffer.data(), buffer.size(), "midi.lua"),
               "failed to run buffer");
    }
  }
  for (const std::string& path : scripts) {
    RunChunk(luaL_loadfile(L, path.c_str()), "failed to run file");
  }
}

// A failed load leaves its message on the stack as a failed call does, so the message is popped on
// both paths; for example, a syntax error prints "@@@ failed to run file: " and the message.
void LuaMIDIHelper::RunChunk(int loadStatus, const char* failure) {
  lua_State* L = m_state;
  int status = loadStatus;
  if (status == 0) status = Call(0, 0, "main chunk", /*reportErrors=*/false);
  if (status == 0) return;
  // Call has already reported an overrun, so it is not printed a second time.
  if (status != kStatusOverran) LuaError(L, "%s: %s\n", failure, lua_tostring(L, -1));
  lua_pop(L, 1);
}

void LuaMIDIHelper::LuaShutdown() {
  std::lock_guard<PollingRecursiveLock> guard(m_scriptLock);
  // The state closes under the script lock, so no handler or timer is inside it meanwhile; later
  // entries find m_state null.
  if (m_state == nullptr) return;
  m_paramLookup.clear();
  lua_close(m_state);
  m_state = nullptr;
}

int LuaMIDIHelper::ParameterArgument(lua_State* L, int index) {
  return ParamArg(L, index);
}

void LuaMIDIHelper::LuaError(lua_State*, const char* format, ...) {
  // Writes straight to standard output with the "@@@ " prefix, bypassing the report ring.
  va_list args;
  va_start(args, format);
  std::fputs("@@@ ", stdout);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
}

int LuaMIDIHelper::protectedPcall(int nargs) {
  return Call(nargs, 0, "script function");
}

int LuaMIDIHelper::Call(int nargs, int nresults, const char* what, bool reportErrors) {
  std::lock_guard<PollingRecursiveLock> guard(m_scriptLock);
  lua_State* L = m_state;
  char where[96] = "?";
  if (lua_isfunction(L, -(nargs + 1))) {  // lua_getinfo takes nothing else
    lua_Debug info;
    lua_pushvalue(L, -(nargs + 1));
    lua_getinfo(L, ">S", &info);  // pops the copy
    if (std::strcmp(info.what, "Lua") == 0) {
      std::snprintf(where, sizeof where, "%s:%d", info.short_src, info.linedefined);
    } else {
      std::snprintf(where, sizeof where, "%s", info.short_src);
    }
  }
  // Code entered from the audio thread gets the short budget; %g below prints 0.001 s as "1 ms".
  const double budget = m_audioContext ? kAudioBudgetSeconds : kOtherBudgetSeconds;
  const int status = m_budget.Call(L, nargs, nresults, budget);
  // What the audio thread may allocate is there again for its next block.
  if (!m_budget.RealTime()) m_budget.Reserve(kAudioReserveBytes);
  if (status == 0) return 0;
  char line[kReportBytes];
  // On this path and the next the message stays on the stack unless reportErrors is set, so a
  // caller like RunChunk must pop it.
  if (status == kStatusOverran) {
    std::snprintf(line, sizeof line, "@@@ %s: %s ran past its time budget of %g ms and was stopped\n",
                  where, what, budget * 1000.0);
    Report(line);
  } else if (status == LuaBudget::kStatusOutOfPool) {
    std::snprintf(line, sizeof line,
                  "@@@ %s: %s ran out of its memory budget on the audio thread (a pool of %zu KiB, "
                  "%zu KiB free) and was stopped\n",
                  where, what, m_budget.PoolBytes() >> 10, m_budget.PoolFreeBytes() >> 10);
    Report(line);
  } else if (reportErrors) {
    const char* error = lua_tostring(L, -1);
    std::snprintf(line, sizeof line, "@@@ %s: error in %s: %s\n", where, what,
                  error != nullptr ? error : "(an error that is no text)");
    Report(line);
  }
  // When reportErrors is off the error message stays for the caller, as RunChunk expects.
  if (reportErrors) lua_pop(L, 1);
  return status;
}

void LuaMIDIHelper::Report(const char* line) {
  // On the audio thread the line goes into a slot of the ring without locking or printing; the
  // unsigned difference stays right across wrap-around of the counters.
  if (m_audioContext) {
    const uint32_t written = m_reportsWritten.load(std::memory_order_relaxed);
    // Full when written - read reaches kReportSlots; the line is then counted as dropped instead
    // of overwriting one not yet printed.
    if (written - m_reportsRead.load(std::memory_order_acquire) >= kReportSlots) {
      m_reportsDropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    std::snprintf(m_reports[written % kReportSlots], kReportBytes, "%s", line);
    // Release, so a reader that sees the new count also sees the slot's text.
    m_reportsWritten.store(written + 1, std::memory_order_release);
    return;
  }
  FlushReports();  // what the audio thread reported comes first
  std::fputs(line, stdout);
  std::fflush(stdout);
}

void LuaMIDIHelper::FlushReports() {
  // Serializes readers; the audio thread, the only writer, never takes this lock.
  std::lock_guard<std::mutex> guard(m_reportReadLock);
  uint32_t read = m_reportsRead.load(std::memory_order_relaxed);
  const uint32_t written = m_reportsWritten.load(std::memory_order_acquire);
  for (; read != written; ++read) {
    std::fputs(m_reports[read % kReportSlots], stdout);
    // Advanced after the slot is printed, so the writer cannot reuse the slot while it is read.
    m_reportsRead.store(read + 1, std::memory_order_release);
  }
  // The count is taken and reset in one step, so every drop is announced once.
  if (const uint32_t dropped = m_reportsDropped.exchange(0)) {
    std::printf("@@@ %u more script reports from the audio thread were dropped\n", dropped);
  }
  std::fflush(stdout);
}

size_t LuaMIDIHelper::PendingTimers() {
  std::lock_guard<std::mutex> guard(m_timerLock);
  return m_timers.size();
}

// ---- Events ----

int LuaMIDIHelper::HandleVstEvents(const VstEvents* events) {
  // An empty event list still reports success to the host.
  if (events == nullptr) return 1;
  for (VstInt32 e = 0; e < events->numEvents; ++e) {
    const VstEvent* event = events->events[e];
    if (event == nullptr || event->type != kVstMidiType) continue;
    const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
    // The status byte is kept whole to select the message type; the data bytes are masked to 7
    // bits and a negative delta becomes 0.
    Enqueue({static_cast<unsigned char>(midi->midiData[0]),
             static_cast<unsigned char>(midi->midiData[1] & 0x7F),
             static_cast<unsigned char>(midi->midiData[2] & 0x7F),
             static_cast<unsigned long>(std::max(midi->deltaFrames, 0))});
  }
  // The scripts run on the same audio call if the script lock is free; otherwise the events wait
  // in the queue.
  RunQueuedMidi();
  return 1;
}

void LuaMIDIHelper::Enqueue(const QueuedMidi& message) {
  std::lock_guard<platform::SpinLock> guard(m_queueLock);
  const uint32_t written = m_queueWritten.load(std::memory_order_relaxed);
  const uint32_t read = m_queueRead.load(std::memory_order_relaxed);
  // When full the oldest message makes way: read moves on by one and the drop is counted, so the
  // newest events survive.
  if (written - read == kMidiQueueSlots) {
    m_queueRead.store(read + 1, std::memory_order_relaxed);  // the oldest makes way
    m_queueDropped.fetch_add(1, std::memory_order_relaxed);
  }
  m_queue[written % kMidiQueueSlots] = message;
  m_queueWritten.store(written + 1, std::memory_order_release);
}

bool LuaMIDIHelper::Dequeue(QueuedMidi& message) {
  std::lock_guard<platform::SpinLock> guard(m_queueLock);
  const uint32_t read = m_queueRead.load(std::memory_order_relaxed);
  if (read == m_queueWritten.load(std::memory_order_relaxed)) return false;
  message = m_queue[read % kMidiQueueSlots];
  m_queueRead.store(read + 1, std::memory_order_relaxed);
  return true;
}

// Read without the queue lock, so the count can be stale; it only decides whether there is work.
int LuaMIDIHelper::QueuedMidiCount() const {
  return static_cast<int>(m_queueWritten.load(std::memory_order_acquire) -
                          m_queueRead.load(std::memory_order_acquire));
}

void LuaMIDIHelper::RunQueuedMidi() {
  // Nothing queued and nothing dropped: the audio thread returns without touching the script lock.
  if (QueuedMidiCount() == 0 && m_queueDropped.load(std::memory_order_relaxed) == 0) return;
  // try_to_lock, so the audio thread never waits for a timer, an OSC call or the editor to leave
  // the scripts.
  std::unique_lock<PollingRecursiveLock> lock(m_scriptLock, std::try_to_lock);
  // Taken: a timer, an OSC call or the editor is in the scripts, and the
  // queue waits for a later block. Already running further up this stack:
  // that run goes on with what is queued.
  if (!lock.owns_lock() || m_runningQueue) return;
  // The host's events come on its audio thread: the scripts get the short
  // budget and only the pool's memory, and their reports wait for the timer
  // thread.
  m_runningQueue = true;
  // Saved and restored afterwards, so the outer caller's context and real-time mode return once
  // the queue is drained.
  const bool outerContext = m_audioContext;
  const bool outerRealTime = m_budget.RealTime();
  m_audioContext = true;
  m_budget.SetRealTime(true);
  if (const uint32_t dropped = m_queueDropped.exchange(0, std::memory_order_relaxed)) {
    char line[kReportBytes];
    std::snprintf(line, sizeof line,
                  "@@@ %u MIDI events for the scripts were dropped: %d waited while the scripts "
                  "were busy, and the oldest made way\n",
                  dropped, kMidiQueueSlots);
    Report(line);
  }
  QueuedMidi message;
  while (Dequeue(message)) Decode(message);
  m_budget.SetRealTime(outerRealTime);
  m_audioContext = outerContext;
  m_runningQueue = false;
}

void LuaMIDIHelper::Decode(const QueuedMidi& message) {
  const unsigned char status = message.status;
  // For example, status 0x93 with data2 0 is a note-off on channel 3, which Dispatch shows scripts
  // as channel 4.
  const int channel = status & 0x0F;
  const unsigned char data1 = message.data1;
  const unsigned char data2 = message.data2;
  const unsigned long delta = message.deltaFrames;
  switch (status & 0xF0) {
    case 0x80:
    case 0x90:
      // In this case block the status is 0x8n or 0x9n, so >= 0x90 picks out a note-on.
      if (status >= 0x90 && data2 != 0) {
        HandleNoteOn(channel, data1, data2, delta);
      } else {
        HandleNoteOff(channel, data1, data2, delta);  // a note-on at velocity 0 is a note-off
      }
      break;
    case 0xA0:
      HandlePolyPressure(channel, data1, data2, delta);
      break;
    case 0xB0:
      HandleControlChange(channel, data1, data2, delta);
      break;
    case 0xC0:
      // A program change has one data byte, so data2 is not used.
      HandleProgramChange(channel, data1);
      break;
    case 0xD0:
      HandleChannelPressure(channel, data1, delta);
      break;
    case 0xE0:
      HandlePitchWheel(channel, data1, data2, delta);
      break;
    default:
      break;  // system messages
  }
}

void LuaMIDIHelper::TopUpPool() {
  // Runs on the timer thread; when the script lock is busy it skips and tries again at the next
  // flush.
  std::unique_lock<PollingRecursiveLock> lock(m_scriptLock, std::try_to_lock);
  if (lock.owns_lock() && m_state != nullptr) m_budget.Reserve(kAudioReserveBytes);
}

void LuaMIDIHelper::CallEach(const HandlerList& list, int a, int b, int c, int count) {
  // By index: a handler may register more handlers while the list is walked.
  for (size_t i = 0; i < list.size(); ++i) {
    // list[i] is a registry reference made by luaL_ref; the arguments follow the function on the
    // stack.
    lua_rawgeti(m_state, LUA_REGISTRYINDEX, list[i]);
    lua_pushinteger(m_state, a);
    if (count > 1) lua_pushinteger(m_state, b);
    if (count > 2) lua_pushinteger(m_state, c);
    // count 2 pushes a and b only, count 3 all three; Call pops the function and its arguments.
    Call(count, 0, "MIDI handler");  // an error ends that handler only
  }
}

void LuaMIDIHelper::Dispatch(Kind kind, int channel, int key, int value) {
  std::lock_guard<PollingRecursiveLock> guard(m_scriptLock);
  if (m_state == nullptr) return;
  // A program change has no value, so its handlers get channel and program only.
  const int arguments = kind == kProgramChange ? 2 : 3;
  // Channels 0 to 15 reach scripts as 1 to 16; handlers for all events run before those registered
  // for this key.
  CallEach(m_all[kind], channel + 1, key, value, arguments);
  const auto keyed = m_keyed[kind].find(key);
  if (keyed != m_keyed[kind].end()) CallEach(keyed->second, channel + 1, key, value, arguments);
}

void LuaMIDIHelper::HandleNoteOn(int channel, unsigned char note, unsigned char velocity,
                                 unsigned long) {
  Dispatch(kNoteOn, channel, note, velocity);
}

void LuaMIDIHelper::HandleNoteOff(int channel, unsigned char note, unsigned char velocity,
                                  unsigned long) {
  Dispatch(kNoteOff, channel, note, velocity);
}

void LuaMIDIHelper::HandlePolyPressure(int channel, unsigned char note, unsigned char pressure,
                                       unsigned long) {
  Dispatch(kPolyPressure, channel, note, pressure);
}

void LuaMIDIHelper::HandleProgramChange(int channel, unsigned char program) {
  Dispatch(kProgramChange, channel, program, 0);
}

void LuaMIDIHelper::HandlePitchWheel(int channel, unsigned char lsb, unsigned char msb,
                                     unsigned long) {
  std::lock_guard<PollingRecursiveLock> guard(m_scriptLock);
  // A 14-bit value: lsb 0 and msb 64 give 64 * 128 + 0 = 8192, the wheel's centre.
  if (m_state != nullptr) CallEach(m_pitchWheel, channel + 1, msb * 128 + lsb, 0, 2);
}

void LuaMIDIHelper::HandleChannelPressure(int channel, unsigned char pressure, unsigned long) {
  std::lock_guard<PollingRecursiveLock> guard(m_scriptLock);
  if (m_state != nullptr) CallEach(m_channelPressure, channel + 1, pressure, 0, 2);
}

void LuaMIDIHelper::HandleControlChange(int channel, unsigned char controller, unsigned char value,
                                        unsigned long) {
  std::lock_guard<PollingRecursiveLock> guard(m_scriptLock);
  // NRPN selection and data entry; one data-entry controller is one NRPN
  // event, with the other half of the value as last received.
  if (controller == 99) m_nrpnHigh = value;
  if (controller == 98) m_nrpnLow = value;
  if (controller == 6 || controller == 38) {
    if (controller == 6) {
      m_dataHigh = value;
    } else {
      m_dataLow = value;
    }
    // For example CC 99 = 1, CC 98 = 2 and then CC 6 = 3 give NRPN 1 * 128 + 2 = 130 with value 3
    // * 128 plus the last low data byte.
    Dispatch(kNrpn, channel, m_nrpnHigh * 128 + m_nrpnLow, m_dataHigh * 128 + m_dataLow);
  }
  // Every controller, the NRPN ones included, is also dispatched as an ordinary control change.
  Dispatch(kControlChange, channel, controller, value);
}

// ---- Timers ----

platform::TimerThread::Handle LuaMIDIHelper::AddTimer(double seconds, bool periodic,
                                                      int reference) {
  // The table entry exists before the timer can fire.
  std::lock_guard<std::mutex> guard(m_timerLock);
  // Added while m_timerLock is held; FireTimer takes the same lock first, so it always finds the
  // entry of a timer that has fired.
  const auto handle = m_timerThread->Add(
      seconds, periodic, [this](platform::TimerThread::Handle h) { FireTimer(h); }, this);
  // 0: refused while this host goes; it never fires, and the state's
  // closing frees the function.
  if (handle != 0) m_timers[handle] = {reference, periodic};
  return handle;
}

void LuaMIDIHelper::CancelTimer(platform::TimerThread::Handle handle) {
  std::lock_guard<std::mutex> guard(m_timerLock);
  // Removed from the timer thread only when the entry was still there, so a second cancel does
  // nothing.
  if (m_timers.erase(handle) > 0) m_timerThread->Remove(handle);
}

void LuaMIDIHelper::FireTimer(platform::TimerThread::Handle handle) {
  PendingTimer timer{};
  {
    std::lock_guard<std::mutex> guard(m_timerLock);
    const auto it = m_timers.find(handle);
    if (it == m_timers.end()) return;
    timer = it->second;
    // A one-shot entry is erased before the call, so a cancelTimer from inside the callback finds
    // nothing to remove.
    if (!timer.periodic) m_timers.erase(it);
  }
  // The timer lock is released before the script lock is taken.
  std::lock_guard<PollingRecursiveLock> guard(m_scriptLock);
  if (m_state == nullptr) return;
  lua_rawgeti(m_state, LUA_REGISTRYINDEX, timer.reference);
  Call(0, 0, "timer");
  // A one-shot timer's function is released once it has run; a periodic one keeps its reference
  // for the next firing.
  if (!timer.periodic) luaL_unref(m_state, LUA_REGISTRYINDEX, timer.reference);
}

}  // namespace OD
