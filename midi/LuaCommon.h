// What every Lua state of the plug-in's offers alike: the parameter names
// scripts may use instead of ids, and the globals that describe the build.
//
// Threads: FillParamLookup and SetBuildGlobals run once, on the thread that
// creates a state (the MIDI script host's on the main thread, the skin's on
// the thread that constructs the plug-in), before any other thread uses it;
// both allocate. ParamArgument and ValueArgument serve the script API's
// functions on whichever thread runs the state at the time, the audio
// thread included for the MIDI scripts (which hold the script lock): they
// only read the lookup, which nothing changes once it is filled, take no
// lock and make no system call, and allocate nothing unless they fail.
// A failure is a Lua error, raised with a longjmp out of the caller: no C++
// object that owns anything may be alive there when they are called.
#pragma once

#include <functional>
#include <map>
#include <string>

struct lua_State;

namespace OD {

// Parameter name (as ASCII) -> id, for every parameter. Searched by
// string_view, so a look-up allocates nothing.
using ParamLookup = std::map<std::string, int, std::less<>>;
// The state's creating thread; allocates.
void FillParamLookup(ParamLookup& lookup);

// The parameter at argument index, the one rule of every script API: a
// number is the id, and so is a string Lua takes for a number ("12",
// "12.0", " 12"; the fraction is cut off); any other string must be a name
// in lookup. Raises "parameter not found: '%s'" for an unknown name and
// "parameter out of range: %d" for an id no parameter has (the message is
// allocated by the state's allocator: on the audio thread, from the script
// host's pool).
int ParamArgument(lua_State* L, int index, const ParamLookup& lookup);

// A parameter value at argument index: a number that is finite as a float;
// raises "parameter value is not a finite number: %f" otherwise.
float ValueArgument(lua_State* L, int index);

// How a script reaches the other instances, addressed by their OSC index:
// set and get are called with context on the thread the script runs on.
struct OthersAccess {
  void* context = nullptr;
  void (*set)(void* context, int index, int id, float value) = nullptr;
  float (*get)(void* context, int index, int id) = nullptr;
};

// Registers setOthersParameter(index, parameter, value) and
// getOthersParameter(index, parameter) in L, reading their arguments as
// ParamArgument and ValueArgument do. lookup and access must outlive L.
void RegisterOthersParameter(lua_State* L, const ParamLookup* lookup, const OthersAccess* access);

// isMac, isWin, isVST, isAU, majorVersion, minorVersion, dotVersion, version.
// The state's creating thread, before its scripts run.
void SetBuildGlobals(lua_State* L);

}  // namespace OD
