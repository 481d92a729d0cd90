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

// The parameter at argument index: a number is the id (numeric strings
// included), anything else must be a name in lookup. Raises "parameter not
// found: '%s'" for an unknown name and "parameter out of range: %d" for an
// id no parameter has.
int ParamArgument(lua_State* L, int index, const ParamLookup& lookup);

// A parameter value at argument index: a number that is finite as a float;
// raises "parameter value is not a finite number: %f" otherwise.
float ValueArgument(lua_State* L, int index);

// isMac, isWin, isVST, isAU, majorVersion, minorVersion, dotVersion, version.
void SetBuildGlobals(lua_State* L);

}  // namespace OD
