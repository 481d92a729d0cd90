// The main of the editor tests: the isolated preference folders of every
// test program, the plug-in's resources from the source tree, and Mesa's driver kept loaded for the whole run. The driver
// is loaded when a view first asks GLX for a visual and unloaded when its
// connection closes, and a few bytes it keeps would otherwise show as leaks
// from an unknown module.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/RecordingHost.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (const char* driver : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "swrast_dri.so"}) {
    if (dlopen(driver, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE) != nullptr) break;
  }
  // The plug-in's own files (the default MIDI script, the knob shader) from
  // the source tree.
  setenv("VELTRANE_RESOURCES", VELTRANE_SOURCE_RESOURCES, 0);
  ScopedConfigHome config;
  ScopedDataHomes data;
  return RUN_ALL_TESTS();
}
