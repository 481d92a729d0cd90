// The main of the toolkit's media tests: Mesa's software renderer, its driver
// kept loaded for the whole run, and user and machine data folders of the
// process's own, so no font or skin of the machine's user is seen.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/gui/MediaTestSupport.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The same renderer on machines with a GPU.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
#ifdef VELTRANE_SWRAST_DRI
  // Mesa unloads its driver when a display connection closes, and what the
  // driver keeps then shows as leaks from an unknown module; loaded here and
  // never unloaded, its allocations stay attributable.
  dlopen(VELTRANE_SWRAST_DRI, RTLD_NOW | RTLD_NODELETE);
#endif
  test_gl::TempFolder user("veltrane-gui-data-");
  test_gl::TempFolder machine("veltrane-gui-machine-");
  test_gl::ScopedEnv userEnv("XDG_DATA_HOME", user.path());
  test_gl::ScopedEnv machineEnv("VELTRANE_MACHINE_DATA_HOME", machine.path());
  return RUN_ALL_TESTS();
}
