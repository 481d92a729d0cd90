# Lua 5.1 is compiled into the plug-ins from Debian's source package, with
# every symbol hidden. Hosts carry Lua interpreters of their own (Ardour
# exports its Lua 5.3 process-wide): linked against the shared liblua5.1,
# the plug-in's lua_* calls would bind to whichever copy the host loaded
# first. Debian's static liblua5.1.a cannot go into a shared object (it is
# not position-independent), and loading the shared library privately with
# RTLD_DEEPBIND does not work under the sanitizers.
include(DebianSource)
veltrane_debian_source(lua5.1 VELTRANE_LUA_SOURCE)

set(lua_dir "${VELTRANE_LUA_SOURCE}/src")
# Debian's luaconf.h takes the multiarch triplet for its module paths from a
# header its build writes.
set(lua_generated "${CMAKE_BINARY_DIR}/deps/lua")
file(CONFIGURE OUTPUT "${lua_generated}/lua5.1-deb-multiarch.h"
     CONTENT "#define DEB_HOST_MULTIARCH \"${CMAKE_LIBRARY_ARCHITECTURE}\"\n")
add_library(veltrane_lua STATIC
  ${lua_dir}/lapi.c ${lua_dir}/lcode.c ${lua_dir}/ldebug.c ${lua_dir}/ldo.c
  ${lua_dir}/ldump.c ${lua_dir}/lfunc.c ${lua_dir}/lgc.c ${lua_dir}/llex.c
  ${lua_dir}/lmem.c ${lua_dir}/lobject.c ${lua_dir}/lopcodes.c ${lua_dir}/lparser.c
  ${lua_dir}/lstate.c ${lua_dir}/lstring.c ${lua_dir}/ltable.c ${lua_dir}/ltm.c
  ${lua_dir}/lundump.c ${lua_dir}/lvm.c ${lua_dir}/lzio.c
  ${lua_dir}/lauxlib.c ${lua_dir}/lbaselib.c ${lua_dir}/ldblib.c ${lua_dir}/liolib.c
  ${lua_dir}/lmathlib.c ${lua_dir}/loslib.c ${lua_dir}/ltablib.c ${lua_dir}/lstrlib.c
  ${lua_dir}/loadlib.c ${lua_dir}/linit.c)
# POSIX, but no loading of C modules: a module built against a shared Lua
# would call into another copy of the interpreter.
target_compile_definitions(veltrane_lua PRIVATE LUA_USE_POSIX)
target_compile_options(veltrane_lua PRIVATE -w)
target_include_directories(veltrane_lua SYSTEM PUBLIC "${lua_dir}" "${lua_generated}")
target_link_libraries(veltrane_lua PUBLIC m)
set_target_properties(veltrane_lua PROPERTIES C_VISIBILITY_PRESET hidden)
