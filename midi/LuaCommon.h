// What every Lua state of the plug-in's offers alike: the parameter names
// scripts may use instead of ids, and the globals that describe the build.
#pragma once

#include <functional>
#include <map>
#include <string>

struct lua_State;

namespace OD {

// Parameter name (as ASCII) -> id, for every parameter.
using ParamLookup = std::map<std::string, int, std::less<>>;
void FillParamLookup(ParamLookup& lookup);

// The parameter at argument index, the one rule of every script API: a
// number is the id, and so is a string Lua takes for a number ("12",
// "12.0", " 12"; the fraction is cut off); any other string must be a name
// in lookup. Raises "parameter not found: '%s'" for an unknown name and
// "parameter out of range: %d" for an id no parameter has.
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
void SetBuildGlobals(lua_State* L);

}  // namespace OD
