// What the effect does around its engine: the host's transport reaches the
// engine field by field, every change the engine decides reaches the program
// and the host, and the host calls the audio thread leaves for later are made
// by the process's housekeeping thread for every instance that processes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/PluginHarness.h"

namespace {

// The effect with the adapter's reading of the host's transport open.
class TransportProbe : public OdrkCrossDelay {
 public:
  using OdrkCrossDelay::HostTransportInfo;
  using OdrkCrossDelay::OdrkCrossDelay;
};

struct TransportCase {
  const char* name;
  void (*change)(vsthost::Transport& t, RecordingHost& host);
  bool tempo, position, barStart, signature, playing, offline;
};
constexpr TransportCase kTransportCases[] = {
    {"everything given", [](vsthost::Transport&, RecordingHost&) {}, true, true, true, true, true,
     false},
    {"no tempo", [](vsthost::Transport& t, RecordingHost&) { t.tempoValid = false; }, false, true,
     true, true, true, false},
    {"no position", [](vsthost::Transport& t, RecordingHost&) { t.ppqValid = false; }, true,
     false, true, true, true, false},
    {"no bar start", [](vsthost::Transport& t, RecordingHost&) { t.barsValid = false; }, true, true,
     false, true, true, false},
    {"no signature", [](vsthost::Transport& t, RecordingHost&) { t.timeSigValid = false; }, true,
     true, true, false, true, false},
    {"stopped", [](vsthost::Transport& t, RecordingHost&) { t.playing = false; }, true, true, true,
     true, false, false},
    {"rendering offline",
     [](vsthost::Transport&, RecordingHost& h) { h.processLevel = kVstProcessLevelOffline; }, true,
     true, true, true, true, true},
};

TEST(EngineChanges, TheHostsTransportReachesTheEngineFieldByField) {
  for (const TransportCase& c : kTransportCases) {
    SCOPED_TRACE(c.name);
    RecordingHost host;
    auto effect = host.Create<TransportProbe>(false);
    vsthost::Transport t;
    t.tempo = 97.5;
    t.ppqPos = 13.25;
    t.barStartPos = 12.0;
    t.timeSigNumerator = 7;
    t.timeSigDenominator = 8;
    c.change(t, host);
    host.transport = t;
    const TransportInfo info = effect->HostTransportInfo();
    EXPECT_EQ(info.tempoValid, c.tempo);
    EXPECT_EQ(info.positionValid, c.position);
    EXPECT_EQ(info.barStartValid, c.barStart);
    EXPECT_EQ(info.signatureValid, c.signature);
    EXPECT_EQ(info.playing, c.playing);
    EXPECT_EQ(info.offline, c.offline);
    if (c.tempo) EXPECT_EQ(info.tempo, 97.5);
    if (c.position) EXPECT_EQ(info.position, 13.25);
    if (c.barStart) EXPECT_EQ(info.barStart, 12.0);
    if (c.signature) EXPECT_EQ(info.numerator * 100 + info.denominator, 708);
  }
  // A host that answers no time at all gives nothing.
  RecordingHost host;
  auto effect = host.Create<TransportProbe>(false);
  const TransportInfo none = effect->HostTransportInfo();
  EXPECT_FALSE(none.tempoValid || none.positionValid || none.barStartValid ||
               none.signatureValid || none.playing || none.offline);
}

// Every kind of decision the engine makes, each with the values the program
// must hold after it; some make several changes in one block.
struct Decision {
  const char* name;
  void (*setUp)(PluginHarness& plugin);
  void (*play)(PluginHarness& plugin);
  std::vector<std::pair<int, float>> after;
};

const Decision kDecisions[] = {
    {"a clear starts: the takes and the freeze end",
     [](PluginHarness& p) {
       p.Set(kTapRecord, 1.0f);
       p.Set(kFreezeLoop, 1.0f);
       p.Silence(512);
       p.Set(kTapTempo, 1.0f);
       p.Set(kClearLoop, 1.0f);
     },
     [](PluginHarness& p) { p.Silence(64); },
     {{kTapRecord, 0.0f}, {kTapTempo, 0.0f}, {kFreezeLoop, 0.0f}, {kClearLoop, 1.0f}}},
    {"a clear ends",
     [](PluginHarness& p) { p.Set(kClearLoop, 1.0f); },
     [](PluginHarness& p) { p.Silence(p.effect().Engine().TapeFrames() / 32 + 1024); },
     {{kClearLoop, 0.0f}}},
    {"a tapped tempo sets the delay",
     [](PluginHarness& p) {
       p.Set(kTapTempo, 1.0f);
       p.Silence(22050, 441);
       p.Set(kTapTempo, 0.0f);
     },
     [](PluginHarness& p) { p.Silence(441, 441); },
     {{kDelayTime, 0.5f}}},
    {"the input trigger starts a take",
     [](PluginHarness& p) { p.Set(kTrigger, 1.0f); },
     [](PluginHarness& p) { p.Run({Noise(512, 1, 0.9f), Noise(512, 2, 0.9f)}); },
     {{kTrigger, 0.0f}, {kTapRecord, 1.0f}}},
    {"a take of one delay's length ends by itself",
     [](PluginHarness& p) {
       p.Set(kDelayTime, 0.25f);
       p.Set(kPunchOutType, 1.0f);  // "Length"
       p.Set(kTapRecord, 1.0f);
     },
     [](PluginHarness& p) { p.Silence(22050); },
     {{kTapRecord, 0.0f}}},
};

TEST(EngineChanges, EveryChangeTheEngineMakesReachesTheProgramAndTheHost) {
  for (const Decision& d : kDecisions) {
    SCOPED_TRACE(d.name);
    PluginHarness plugin;
    d.setUp(plugin);
    plugin.effect().RunHousekeeping();
    const int before = plugin.host().updateDisplayCount;
    d.play(plugin);
    for (const auto& [id, value] : d.after) {
      EXPECT_FLOAT_EQ(plugin.Get(id), value) << astParamInfos[id].name;
    }
    plugin.effect().RunHousekeeping();  // the host is told off the audio thread
    EXPECT_GT(plugin.host().updateDisplayCount, before);
  }
}

// Loud blocks from an audio thread of their own, as a host sends them.
void PlayOnAnAudioThread(PluginHarness& plugin) {
  std::thread([&] { plugin.Run({Noise(512, 1, 0.9f), Noise(512, 2, 0.9f)}); }).join();
}

// Waits, at most ten seconds, for the host to have been asked more than
// `before` times to refresh its display.
bool DisplayRefreshed(PluginHarness& plugin, int before) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (plugin.host().updateDisplayCount <= before) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Two instances processing: the one housekeeping thread refreshes each one's
// host display, with nobody asking it to; one switched off, the other is
// still served.
TEST(HousekeepingThreaded, EveryInstanceThatProcessesIsServed) {
  std::vector<std::unique_ptr<PluginHarness>> plugins;
  for (int i = 0; i < 2; ++i) plugins.push_back(std::make_unique<PluginHarness>());
  // The input trigger fires: the engine switches it off and starts a take,
  // which the audio thread only notes.
  auto trigger = [](PluginHarness& p) {
    p.Set(kTrigger, 1.0f);
    const int before = p.host().updateDisplayCount;
    PlayOnAnAudioThread(p);
    EXPECT_EQ(p.Get(kTrigger), 0.0f);
    return before;
  };
  for (auto& p : plugins) {
    const int before = trigger(*p);
    EXPECT_TRUE(DisplayRefreshed(*p, before));
  }
  AEffect* first = plugins[0]->effect().getAeffect();
  first->dispatcher(first, effMainsChanged, 0, 0, nullptr, 0.0f);
  const int before = trigger(*plugins[1]);
  EXPECT_TRUE(DisplayRefreshed(*plugins[1], before));
}

}  // namespace
