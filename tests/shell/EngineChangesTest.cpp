// What the effect does with its engine's decisions: a change the engine
// makes reaches the program and the host.
#include <gtest/gtest.h>

#include "tests/support/PluginHarness.h"

namespace {

// A clear the engine finishes switches "Clear Loop" off: the program holds it
// and the host is asked to show it.
TEST(EngineChanges, AChangeTheEngineMakesReachesTheProgramAndTheHost) {
  PluginHarness plugin;
  plugin.Set(kClearLoop, 1.0f);
  const int before = plugin.host().updateDisplayCount;
  const long tapeFrames = plugin.effect().Engine().TapeFrames();
  plugin.Silence(tapeFrames / 32 + 1024);  // the wipe goes 32 tape frames per frame
  EXPECT_EQ(plugin.effect().Engine().ClearRemaining(), 0);
  EXPECT_EQ(plugin.Get(kClearLoop), 0.0f);
  plugin.effect().RunHousekeeping();  // the host is told off the audio thread
  EXPECT_GT(plugin.host().updateDisplayCount, before);
}

}  // namespace
