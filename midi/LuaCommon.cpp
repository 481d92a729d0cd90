/*
 * Lets every Lua state of the plug-in name parameters and read the build in the same way.
 * FillParamLookup builds the name-to-id map once, and ParamArgument and ValueArgument check script
 * arguments against it, raising Lua errors on bad input. RegisterOthersParameter installs two
 * closures that carry the lookup and an OthersAccess as light userdata upvalues, so the same
 * functions can serve any state with its own access. SetBuildGlobals writes fixed build facts into
 * the globals.
 */
#include "midi/LuaCommon.h"

#include <cmath>
#include <cstdio>
#include <string_view>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "engine/ParamTable.h"
#include "shell/Version.h"

namespace OD {

void FillParamLookup(ParamLookup& lookup) {
  // Starts from empty, so filling again replaces the map instead of merging; emplace keeps the
  // first id when two parameters share a name.
  lookup.clear();
  for (int id = 0; id < kNumParams; ++id) {
    char ascii[100];
    // The name is copied through a 100-byte buffer, so a name longer than 99 bytes is keyed by its
    // first 99 bytes only.
    std::snprintf(ascii, sizeof ascii, "%s", astParamInfos[id].name);
    lookup.emplace(ascii, id);
  }
}

int ParamArgument(lua_State* L, int index, const ParamLookup& lookup) {
  int id;
  // lua_isnumber is true for numeric strings too, and lua_tointeger truncates, so 12.9 and "12.9"
  // both give id 12.
  if (lua_isnumber(L, index)) {
    id = static_cast<int>(lua_tointeger(L, index));
  } else {
    const char* name = luaL_checkstring(L, index);
    const auto it = lookup.find(std::string_view(name));
    if (it == lookup.end()) return luaL_error(L, "parameter not found: '%s'", name);
    id = it->second;
  }
  // Both paths end here, so a number and a looked-up name are checked against the same range.
  if (!IsValidParamId(id)) return luaL_error(L, "parameter out of range: %d", id);
  return id;
}

float ValueArgument(lua_State* L, int index) {
  const lua_Number value = luaL_checknumber(L, index);
  const auto single = static_cast<float>(value);
  if (!std::isfinite(single)) {
    // luaL_error does not return; the comma gives the expression the float type the function
    // needs.
    return luaL_error(L, "parameter value is not a finite number: %f", value), 0.0f;
  }
  return single;
}

namespace {

// Upvalues of both functions: the lookup and the access, as light userdata.
const ParamLookup& LookupUpvalue(lua_State* L) {
  // Index 1 is the first value RegisterOthersParameter pushes for each closure, and index 2 below
  // is the second.
  return *static_cast<const ParamLookup*>(lua_touserdata(L, lua_upvalueindex(1)));
}

const OthersAccess& AccessUpvalue(lua_State* L) {
  return *static_cast<const OthersAccess*>(lua_touserdata(L, lua_upvalueindex(2)));
}

int SetOthersParameter(lua_State* L) {
  // lua_tointeger gives 0 for an index that is not a number; the index is passed on unchecked.
  const int index = static_cast<int>(lua_tointeger(L, 1));
  const int id = ParamArgument(L, 2, LookupUpvalue(L));
  const float value = ValueArgument(L, 3);
  const OthersAccess& access = AccessUpvalue(L);
  // Both arguments are checked before set is called, so a bad argument raises without touching any
  // instance.
  access.set(access.context, index, id, value);
  return 0;
}

int GetOthersParameter(lua_State* L) {
  const int index = static_cast<int>(lua_tointeger(L, 1));
  const int id = ParamArgument(L, 2, LookupUpvalue(L));
  const OthersAccess& access = AccessUpvalue(L);
  lua_pushnumber(L, access.get(access.context, index, id));
  return 1;
}

}  // namespace

void RegisterOthersParameter(lua_State* L, const ParamLookup* lookup, const OthersAccess* access) {
  const struct {
    const char* name;
    lua_CFunction function;
  } functions[] = {{"setOthersParameter", SetOthersParameter},
                   {"getOthersParameter", GetOthersParameter}};
  for (const auto& entry : functions) {
    // Each closure gets its own pair of upvalues; the const_cast is only because light userdata
    // takes a plain pointer, and the functions read through const pointers.
    lua_pushlightuserdata(L, const_cast<ParamLookup*>(lookup));
    lua_pushlightuserdata(L, const_cast<OthersAccess*>(access));
    lua_pushcclosure(L, entry.function, 2);
    lua_setglobal(L, entry.name);
  }
}

void SetBuildGlobals(lua_State* L) {
  // These flags are constants of this build, not detected at run time.
  lua_pushboolean(L, 1);
  lua_setglobal(L, "isMac");
  lua_pushboolean(L, 0);
  lua_setglobal(L, "isWin");
  lua_pushboolean(L, 1);
  lua_setglobal(L, "isVST");
  lua_pushboolean(L, 0);
  lua_setglobal(L, "isAU");
  lua_pushinteger(L, veltrane::kVersionMajor);
  lua_setglobal(L, "majorVersion");
  lua_pushinteger(L, veltrane::kVersionMinor);
  lua_setglobal(L, "minorVersion");
  lua_pushinteger(L, veltrane::kVersionPatch);
  lua_setglobal(L, "dotVersion");
  lua_pushinteger(L, veltrane::kScriptVersion);
  lua_setglobal(L, "version");
}

}  // namespace OD
