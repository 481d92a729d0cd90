// The LV2 plug-ins as an LV2 host sees them: found by URI in the build's
// bundles, their ports as the Turtle describes them, and what a listener
// hears through run() with control ports, MIDI and the host's transport.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/FactoryPresets.h"
#include "engine/ParamTable.h"
#include "lv2/instance-access/instance-access.h"
#include "lv2/midi/midi.h"
#include "lv2/presets/presets.h"
#include "lv2/time/time.h"
#include "lv2/ui/ui.h"
#include "lv2/units/units.h"
#include "shell/Lv2Ports.h"
#include "tests/lv2/Lv2TestHost.h"

namespace {

using lv2test::Events;
using lv2test::Instance;
using lv2test::Position;
using lv2test::UridMap;
using Audio = std::vector<std::vector<float>>;

constexpr double kRate = 48000.0;

// Runs `in` through in blocks of `block` frames; `events(start, frames)`
// gives each block's sequence (or null).
template <typename EventsFor>
Audio RunBlocks(Instance& plugin, const Audio& in, uint32_t block, EventsFor&& events) {
  Audio out;
  const size_t length = in[0].size();
  for (size_t start = 0; start < length; start += block) {
    const uint32_t frames = static_cast<uint32_t>(std::min<size_t>(block, length - start));
    plugin.Run(in, start, frames, out, events(start, frames));
  }
  return out;
}

Audio RunBlocks(Instance& plugin, const Audio& in, uint32_t block) {
  return RunBlocks(plugin, in, block, [](size_t, uint32_t) { return nullptr; });
}

// The largest magnitude in [from, to) and where it is.
std::pair<long, float> Peak(const std::vector<float>& s, long from, long to) {
  long at = from;
  for (long i = from; i < to; ++i) {
    if (std::fabs(s[i]) > std::fabs(s[at])) at = i;
  }
  return {at, s[at]};
}

Audio Silence(int channels, size_t frames) {
  return Audio(channels, std::vector<float>(frames, 0.0f));
}

// The frames where |x| rises above threshold after being below it for a
// while: one per click or echo.
std::vector<size_t> Onsets(const std::vector<float>& x, float threshold, size_t from = 0) {
  std::vector<size_t> onsets;
  size_t quiet = 1000;
  for (size_t i = from; i < x.size(); ++i) {
    if (std::fabs(x[i]) > threshold) {
      if (quiet >= 1000) onsets.push_back(i);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}

}  // namespace

namespace {

// ---- The bundles as the host reads them ----

class Lv2Bundle : public ::testing::TestWithParam<bool> {
 protected:
  bool fx() const { return GetParam(); }
  LilvWorld* world() const { return lv2test::World::Get().world(); }
  const LilvPlugin* plugin() const {
    return lv2test::World::Get().Plugin(lv2ports::PluginUri(fx()));
  }
  // A node for uri, freed with the fixture.
  const LilvNode* Node(const char* uri) {
    m_nodes.push_back(lilv_new_uri(world(), uri));
    return m_nodes.back();
  }
  void TearDown() override {
    for (LilvNode* node : m_nodes) lilv_node_free(node);
  }

 private:
  std::vector<LilvNode*> m_nodes;
};

TEST_P(Lv2Bundle, EveryPortIsThereWithTheTablesRanges) {
  const LilvPlugin* p = plugin();
  ASSERT_NE(p, nullptr) << lv2ports::PluginUri(fx()) << " is not found by its URI";
  LilvNode* name = lilv_plugin_get_name(p);
  EXPECT_STREQ(lilv_node_as_string(name), lv2ports::PluginName(fx()));
  lilv_node_free(name);
  ASSERT_EQ(lilv_plugin_get_num_ports(p), lv2ports::PortCount(fx()));

  std::vector<float> mins(lilv_plugin_get_num_ports(p)), maxs(mins.size()), defs(mins.size());
  lilv_plugin_get_port_ranges_float(p, mins.data(), maxs.data(), defs.data());
  for (int id = 0; id < kNumParams; ++id) {
    const ParamInfo& info = astParamInfos[id];
    SCOPED_TRACE(info.name);
    LilvNode* symbol = lilv_new_string(world(), lv2ports::ParamSymbol(id).c_str());
    const LilvPort* port = lilv_plugin_get_port_by_symbol(p, symbol);
    lilv_node_free(symbol);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(lilv_port_get_index(p, port), static_cast<uint32_t>(id));
    EXPECT_TRUE(lilv_port_is_a(p, port, Node(LV2_CORE__ControlPort)));
    EXPECT_TRUE(lilv_port_is_a(p, port, Node(LV2_CORE__InputPort)));
    LilvNode* portName = lilv_port_get_name(p, port);
    EXPECT_STREQ(lilv_node_as_string(portName), info.name);
    lilv_node_free(portName);
    EXPECT_EQ(mins[id], info.minimum);
    EXPECT_EQ(maxs[id], info.maximum);
    EXPECT_EQ(defs[id], info.defaultValue);

    const ValueStringList* strings = ValueStringsFor(id);
    const bool whole = info.unit == ParamUnit::Indexed || info.unit == ParamUnit::Beats ||
                       info.unit == ParamUnit::SampleFrames;
    EXPECT_EQ(lilv_port_has_property(p, port, Node(LV2_CORE__toggled)),
              info.unit == ParamUnit::Boolean);
    EXPECT_EQ(lilv_port_has_property(p, port, Node(LV2_CORE__integer)), whole);
    EXPECT_EQ(lilv_port_has_property(p, port, Node(LV2_CORE__enumeration)), strings != nullptr);
    LilvScalePoints* points = lilv_port_get_scale_points(p, port);
    if (strings != nullptr) {
      ASSERT_NE(points, nullptr);
      ASSERT_EQ(static_cast<int>(lilv_scale_points_size(points)), strings->count);
      // Each choice's text at its value.
      std::map<float, std::string> labels;
      LILV_FOREACH(scale_points, i, points) {
        const LilvScalePoint* point = lilv_scale_points_get(points, i);
        labels[lilv_node_as_float(lilv_scale_point_get_value(point))] =
            lilv_node_as_string(lilv_scale_point_get_label(point));
      }
      for (int k = 0; k < strings->count; ++k) {
        EXPECT_EQ(labels[info.minimum + static_cast<float>(k)], strings->strings[k]);
      }
    }
    lilv_scale_points_free(points);
  }

  // URIs and symbols are what sessions keep: these must never change.
  EXPECT_STREQ(lv2ports::PluginUri(fx()), fx() ? lv2test::kFxLoopUri : lv2test::kStandardUri);
  const std::pair<const char*, uint32_t> kKept[] = {
      {"max_delay_time", kMaxDelayTime},
      {"l_r_feedback", kLRFeedback},
      {"pitch_independent_delay", kPitchIndependentDelay},
      {"saturation_on_off", kSaturationOnOff},
      {"pre_sat_fx_loop_enable", kPreSatFxLoopEnable},
      {"osc_port_offset", kOscPortOffset},
      {"post_gain", kPostGain}};
  for (const auto& [symbol, index] : kKept) {
    LilvNode* node = lilv_new_string(world(), symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(p, node);
    lilv_node_free(node);
    ASSERT_NE(port, nullptr) << symbol;
    EXPECT_EQ(lilv_port_get_index(p, port), index) << symbol;
  }

  // Units a host shows beside the values.
  const std::pair<int, const char*> kUnits[] = {{kDelayTime, LV2_UNITS__s},
                                                {kFilterCutoff, LV2_UNITS__hz},
                                                {kDrive, LV2_UNITS__db},
                                                {kLLTime, LV2_UNITS__pc},
                                                {kDelayInertiaFadeTime, LV2_UNITS__ms},
                                                {kPitch, LV2_UNITS__semitone12TET}};
  for (const auto& [id, unit] : kUnits) {
    const LilvPort* port = lilv_plugin_get_port_by_index(p, static_cast<uint32_t>(id));
    LilvNodes* units = lilv_port_get_value(p, port, Node(LV2_UNITS__unit));
    ASSERT_NE(units, nullptr) << astParamInfos[id].name;
    EXPECT_STREQ(lilv_node_as_uri(lilv_nodes_get_first(units)), unit) << astParamInfos[id].name;
    lilv_nodes_free(units);
  }

  // The event input: MIDI for the scripts and the host's transport.
  const LilvPort* events = lilv_plugin_get_port_by_index(p, lv2ports::kEvents);
  EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(p, events)), "events");
  EXPECT_TRUE(lilv_port_is_a(p, events, Node(LV2_ATOM__AtomPort)));
  EXPECT_TRUE(lilv_port_is_a(p, events, Node(LV2_CORE__InputPort)));
  EXPECT_TRUE(lilv_port_supports_event(p, events, Node(LV2_MIDI__MidiEvent)));
  EXPECT_TRUE(lilv_port_supports_event(p, events, Node(LV2_TIME__Position)));

  // The audio: the build's channels in and out.
  EXPECT_EQ(lilv_plugin_get_num_ports_of_class(p, Node(LV2_CORE__AudioPort),
                                               Node(LV2_CORE__InputPort), nullptr),
            static_cast<uint32_t>(lv2ports::Channels(fx())));
  EXPECT_EQ(lilv_plugin_get_num_ports_of_class(p, Node(LV2_CORE__AudioPort),
                                               Node(LV2_CORE__OutputPort), nullptr),
            static_cast<uint32_t>(lv2ports::Channels(fx())));

  // urid:map is the one feature it cannot do without.
  LilvNodes* required = lilv_plugin_get_required_features(p);
  ASSERT_EQ(lilv_nodes_size(required), 1u);
  EXPECT_STREQ(lilv_node_as_uri(lilv_nodes_get_first(required)), LV2_URID__map);
  lilv_nodes_free(required);
}

// Collects the port values a preset restores.
void CollectValue(const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
  if (size == sizeof(float)) {
    float v;
    std::memcpy(&v, value, sizeof v);
    (*static_cast<std::map<std::string, float>*>(data))[symbol] = v;
  }
}

TEST_P(Lv2Bundle, TheFactoryProgramsArePresets) {
  const LilvPlugin* p = plugin();
  ASSERT_NE(p, nullptr);
  LilvNodes* presets = lilv_plugin_get_related(p, Node(LV2_PRESETS__Preset));
  ASSERT_EQ(lilv_nodes_size(presets), static_cast<unsigned>(kNumPrograms));
  lv2test::UridMap map;
  std::map<std::string, int> found;
  LILV_FOREACH(nodes, i, presets) {
    const LilvNode* preset = lilv_nodes_get(presets, i);
    lilv_world_load_resource(world(), preset);
    LilvNode* label = lilv_world_get(world(), preset, Node(LILV_NS_RDFS "label"), nullptr);
    ASSERT_NE(label, nullptr);
    const std::string name = lilv_node_as_string(label);
    lilv_node_free(label);
    int program = -1;
    for (int k = 0; k < kNumPrograms; ++k) {
      if (name == esPresets[k].name) program = k;
    }
    ASSERT_GE(program, 0) << "a preset no program has: " << name;
    ++found[name];

    LilvState* state = lilv_state_new_from_world(world(), map.Feature(), preset);
    ASSERT_NE(state, nullptr) << name;
    std::map<std::string, float> values;
    lilv_state_restore(state, nullptr, &CollectValue, &values, 0, nullptr);
    lilv_state_free(state);
    ASSERT_EQ(values.size(), static_cast<size_t>(kNumParams)) << name;
    for (int id = 0; id < kNumParams; ++id) {
      EXPECT_EQ(values[lv2ports::ParamSymbol(id)], PresetValue(esPresets[program], id))
          << name << ": " << astParamInfos[id].name;
    }
  }
  lilv_nodes_free(presets);
  EXPECT_EQ(found.size(), static_cast<size_t>(kNumPrograms)) << "each program once";
}

// The editor: an X11 UI in the plug-in's own binary that needs the plug-in
// instance (instance-access), the host's window and idle calls (the idle
// interface it offers). The plug-in itself needs only urid:map, so a host
// that cannot give instance-access still runs it with its own controls.
TEST_P(Lv2Bundle, TheEditorIsAnX11UiInThePluginsBinary) {
  const LilvPlugin* p = plugin();
  ASSERT_NE(p, nullptr);
  auto uris = [](const LilvNodes* nodes) {
    std::set<std::string> set;
    LILV_FOREACH(nodes, i, nodes) set.insert(lilv_node_as_uri(lilv_nodes_get(nodes, i)));
    return set;
  };
  LilvNodes* pluginNeeds = lilv_plugin_get_required_features(p);
  EXPECT_EQ(uris(pluginNeeds), std::set<std::string>{LV2_URID__map});
  lilv_nodes_free(pluginNeeds);

  LilvUIs* uis = lilv_plugin_get_uis(p);
  ASSERT_EQ(lilv_uis_size(uis), 1u);
  const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
  const LilvNode* uri = lilv_ui_get_uri(ui);
  EXPECT_STREQ(lilv_node_as_uri(uri), lv2ports::UiUri(fx()));
  EXPECT_TRUE(lilv_ui_is_a(ui, Node(LV2_UI__X11UI)));
  EXPECT_TRUE(lilv_node_equals(lilv_ui_get_binary_uri(ui), lilv_plugin_get_library_uri(p)));

  lilv_world_load_resource(world(), uri);
  auto objects = [&](const char* predicate) {
    LilvNodes* nodes = lilv_world_find_nodes(world(), uri, Node(predicate), nullptr);
    std::set<std::string> set = uris(nodes);
    lilv_nodes_free(nodes);
    return set;
  };
  EXPECT_EQ(objects(LV2_CORE__requiredFeature),
            (std::set<std::string>{LV2_INSTANCE_ACCESS_URI, LV2_UI__parent,
                                   LV2_UI__idleInterface}));
  EXPECT_EQ(objects(LV2_CORE__optionalFeature),
            (std::set<std::string>{LV2_UI__resize, LV2_UI__touch, LV2_UI__noUserResize}));
  EXPECT_EQ(objects(LV2_CORE__extensionData), std::set<std::string>{LV2_UI__idleInterface});
  lilv_uis_free(uis);
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, Lv2Bundle, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FxLoop" : "Standard"; });

// ---- What runs through it ----

class Lv2Run : public ::testing::TestWithParam<bool> {
 protected:
  bool fx() const { return GetParam(); }
  std::unique_ptr<Instance> Make(int32_t maxBlock = 4096) {
    return Instance::Make(lv2ports::PluginUri(fx()), kRate, maxBlock);
  }
  int channels() const { return lv2ports::Channels(fx()); }
};

// The heads glide from where they start to their delays; a listener plays
// into a settled delay.
constexpr size_t kSettle = static_cast<size_t>(4 * kRate);

TEST_P(Lv2Run, AClickThroughTheDefaultProgramEchoesAtTheDelayTime) {
  auto plugin = Make();
  ASSERT_TRUE(plugin);
  // "Defaults": Delay Time 1 s, L->L time 100 %, L->R time 50 %, Effect
  // Level 0.8, Master feedback 90 %.
  const long at = static_cast<long>(kSettle) + 100, D = static_cast<long>(kRate);
  Audio in = Silence(channels(), at + 3 * D);
  in[0][at] = 1.0f;
  in[1][at] = 0.5f;
  const Audio out = RunBlocks(*plugin, in, 512);
  EXPECT_FLOAT_EQ(out[0][at], 1.0f);  // dry, at once
  auto [first, value] = Peak(out[0], at + 1, at + D + 100);
  EXPECT_EQ(first, at + D);
  EXPECT_GT(value, 0.5f);
  auto [second, value2] = Peak(out[0], at + D + 100, at + 2 * D + 100);
  EXPECT_EQ(second, at + 2 * D);
  EXPECT_LT(value2, value);  // fed back at 90 %
  EXPECT_GT(value2, 0.5f * value);
  // Nothing before the first repeat but the click itself.
  EXPECT_LT(std::fabs(Peak(out[0], at + 1, at + D - 1).second), 1e-3f);
}

// The default MIDI script maps controller 14 on channel 1 to "Dry Level".
// The script's change stays in the effect while the host leaves the port
// alone (the port is the host's: the plug-in never writes it), and the host
// moving the port again wins.
TEST_P(Lv2Run, MidiReachesTheDefaultScript) {
  auto plugin = Make();
  ASSERT_TRUE(plugin);
  Audio out;
  plugin->Run(Silence(channels(), kSettle), 0, 0, out);  // an empty block first
  RunBlocks(*plugin, Silence(channels(), kSettle), 512);
  Audio dc(channels(), std::vector<float>(512, 0.5f));
  Events events(plugin->map());

  auto block = [&](const Events* e) {
    Audio o;
    plugin->Run(dc, 0, 512, o, e);
    return o;
  };
  EXPECT_FLOAT_EQ(block(nullptr)[0][511], 0.5f) << "the dry signal before";
  events.Midi(0, {0xB0, 14, 0});
  Audio o = block(&events);
  EXPECT_FLOAT_EQ(o[0][511], 0.0f) << "controller 14 at 0 silences the dry signal";
  EXPECT_FLOAT_EQ(o[1][511], 0.0f);
  EXPECT_FLOAT_EQ(plugin->Get("dry_level"), 1.0f) << "the host's port is not written";
  EXPECT_FLOAT_EQ(block(nullptr)[0][511], 0.0f) << "and the script's value stays";
  // A controller on channel 2 is not the script's.
  events.Clear();
  events.Midi(0, {0xB1, 14, 127});
  EXPECT_FLOAT_EQ(block(&events)[0][511], 0.0f);
  // The host moves the port: its value holds from then on.
  plugin->Set("dry_level", 0.25f);
  EXPECT_FLOAT_EQ(block(nullptr)[0][511], 0.125f);
  // Controller 14 at 127: full dry again, from a message in mid-block.
  events.Clear();
  events.Midi(300, {0xB0, 14, 127});
  block(&events);
  EXPECT_FLOAT_EQ(block(nullptr)[0][511], 0.5f);
}

// A take with "Punch In Quantize" at "1 Bar" waits for the next bar line of
// the host's transport. At 240 BPM in 4/4 a bar is one second; the take is
// pressed half way through bar 3, so it starts 24000 frames later. A click
// before the bar line (+) is then not on the loop, one after it (-) is, and
// the loop is as long as from the bar line to the release.
struct Take {
  std::vector<size_t> onsets;  // of the wet signal after the release
  std::vector<float> values;
};

// A signature and where in its bar the transport starts: half a second
// (24000 frames at 240 quarters a minute) before the next bar line.
struct Meter {
  const char* name;
  double beatsPerBar, beatUnit, barBeat;
};
constexpr Meter kMeters[] = {
    {"4/4", 4, 4, 2}, {"3/4", 3, 4, 1},  {"2/2", 2, 2, 1},   {"6/8", 6, 8, 2},
    {"7/8", 7, 8, 3}, {"12/8", 12, 8, 8}, {"9/16", 9, 16, 1}, {"5/4", 5, 4, 3},
};

Take PunchedTake(Instance& plugin, int channels, bool withBar, const Meter& meter = kMeters[0]) {
  const uint32_t kBlock = 500;
  plugin.Set("dry_level", 0.0f);
  plugin.Set("saturation_on_off", 0.0f);
  plugin.Set("punch_in_quantize", 3.0f);  // "1 Bar"
  RunBlocks(plugin, Silence(channels, kSettle), kBlock);

  const size_t release = 60000, length = release + 3 * 36000;
  Audio in = Silence(channels, length);
  in[0][12000] = in[1][12000] = 0.5f;
  in[0][36000] = in[1][36000] = -0.5f;
  Events position(plugin.map());
  Position p;
  p.bar = 3, p.barBeat = meter.barBeat, p.beatsPerBar = meter.beatsPerBar;
  p.beatUnit = meter.beatUnit, p.tempo = 240, p.speed = 1;
  position.Time(0, p);
  Audio out;
  plugin.Set("tap_record", 1.0f);
  for (size_t start = 0; start < length; start += kBlock) {
    if (start == release) plugin.Set("tap_record", 0.0f);
    plugin.Run(in, start, kBlock, out, start == 0 && withBar ? &position : nullptr);
  }
  Take take;
  take.onsets = Onsets(out[0], 0.05f, release);
  for (size_t o : take.onsets) take.values.push_back(Peak(out[0], o, o + 50).second);
  return take;
}

// Each case: the wet signal after the release, click by click.
void ExpectClicks(const Take& take, const std::vector<std::pair<size_t, float>>& expected) {
  ASSERT_EQ(take.onsets.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // The bar line lands within a frame of where exact arithmetic puts it
    // (beats add up in floating point), and each round repeats that frame.
    EXPECT_NEAR(static_cast<double>(take.onsets[i]), static_cast<double>(expected[i].first),
                2.0 + static_cast<double>(i))
        << "click " << i;
    EXPECT_GT(take.values[i] * expected[i].second, 0.0f) << "the sign of click " << i;
  }
}

TEST_P(Lv2Run, ATimePositionWithABarMakesAPunchInWaitForTheBar) {
  // The take from the bar line (frame 24000) to the release (60000): the
  // loop of 36000 frames holds the second click only, 12000 frames in. In
  // every meter, with the tempo in quarters and the bar's beats in its unit.
  for (const Meter& meter : kMeters) {
    SCOPED_TRACE(meter.name);
    auto withBar = Make();
    ASSERT_TRUE(withBar);
    ExpectClicks(PunchedTake(*withBar, channels(), true, meter),
                 {{72000, -1.0f}, {108000, -1.0f}, {144000, -1.0f}});
  }
  // Without a position there is no bar line to wait for: the take starts at
  // the press, and its loop of 60000 frames holds both clicks.
  auto noBar = Make();
  ASSERT_TRUE(noBar);
  ExpectClicks(PunchedTake(*noBar, channels(), false),
               {{72000, 1.0f}, {96000, -1.0f}, {132000, 1.0f}, {156000, -1.0f}});
}

// ---- Events a host should not send ----

// The run every case below is compared with: clicks into a delay that
// follows the host's tempo ("Host Sync": 4 beats of 1/4), the transport
// told once at the start, and the test's own events in the blocks after.
Audio SyncedClicks(Instance& plugin, int channels,
                   const std::function<void(Events&, size_t block)>& extra) {
  const uint32_t kBlock = 512;
  plugin.Set("host_sync", 1.0f);
  Audio in = Silence(channels, kSettle + static_cast<size_t>(3 * kRate));
  for (size_t t = kSettle; t < in[0].size(); t += 10007) in[0][t] = in[1][t] = 0.5f;
  Events events(plugin.map());
  Position p;
  p.bar = 0, p.barBeat = 0.0, p.beatsPerBar = 4, p.beatUnit = 4, p.tempo = 240, p.speed = 1;
  return RunBlocks(plugin, in, kBlock, [&](size_t start, uint32_t) -> const Events* {
    events.Clear();
    if (start == 0) events.Time(0, p);
    if (start >= kSettle) extra(events, start / kBlock);
    return &events;
  });
}

// The same audio, frame for frame. The engine's glide and filter step four
// frames at a time; where a block or an event splits such a group the
// rounding differs a little, so "the same" is within -120 dBFS (what the
// engine's output test allows), far below anything a change of tempo, delay
// or level makes.
constexpr float kSameWithin = 1e-6f;

void ExpectSameAudio(const Audio& a, const Audio& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t c = 0; c < a.size(); ++c) {
    ASSERT_EQ(a[c].size(), b[c].size());
    size_t differ = 0, first = 0, last = 0;
    float most = 0.0f;
    for (size_t i = 0; i < a[c].size(); ++i) {
      if (std::fabs(a[c][i] - b[c][i]) <= kSameWithin) continue;
      if (differ++ == 0) first = i;
      last = i;
      most = std::max(most, std::fabs(a[c][i] - b[c][i]));
    }
    EXPECT_EQ(differ, 0u) << what << ": channel " << c << " differs in " << differ
                          << " frames from " << first << " to " << last << ", by up to " << most;
  }
}

// A change that is heard: more than kSameWithin somewhere.
bool Heard(const Audio& a, const Audio& b) {
  for (size_t c = 0; c < a.size() && c < b.size(); ++c) {
    for (size_t i = 0; i < a[c].size() && i < b[c].size(); ++i) {
      if (std::fabs(a[c][i] - b[c][i]) > 1e-3f) return true;
    }
  }
  return false;
}

TEST_P(Lv2Run, NonsenseTimePositionsAndMalformedMidiChangeNothing) {
  auto reference = Make();
  ASSERT_TRUE(reference);
  const Audio expected = SyncedClicks(*reference, channels(), [](Events&, size_t) {});

  using Property = Events::Property;
  const float kNan = std::nanf("");
  const float kInf = INFINITY;
  // Each case adds its events to every block after the settling; a case
  // accepted as sense would change the delay (the tempo, the signature) or
  // silence the dry signal (controller 14).
  struct Case {
    const char* name;
    std::function<void(Events&)> add;
  };
  auto position = [](auto set) {
    return [set](Events& e) {
      Position p;
      set(p);
      e.Time(100, p);
    };
  };
  auto raw = [](const char* key, const char* type, std::vector<uint8_t> body) {
    return [=](Events& e) {
      UridMap& u = e.map();
      e.Object(100, u.Map(LV2_TIME__Position), {Property{u.Map(key), u.Map(type), body}});
    };
  };
  const std::vector<Case> cases = {
      {"tempo NaN", position([&](Position& p) { p.tempo = kNan; })},
      {"tempo 0", position([](Position& p) { p.tempo = 0; })},
      {"tempo negative", position([](Position& p) { p.tempo = -120; })},
      {"tempo infinite", position([&](Position& p) { p.tempo = kInf; })},
      {"bar negative", position([](Position& p) { p.bar = -1, p.barBeat = 0; })},
      {"bar beat beyond the bar", position([](Position& p) { p.bar = 2, p.barBeat = 5; })},
      {"bar beat NaN", position([&](Position& p) { p.bar = 2, p.barBeat = kNan; })},
      {"beat unit 0", position([](Position& p) { p.beatUnit = 0; })},
      {"beats per bar NaN", position([&](Position& p) { p.beatsPerBar = kNan; })},
      {"beats per bar negative", position([](Position& p) { p.beatsPerBar = -3; })},
      {"speed NaN", position([&](Position& p) { p.speed = kNan; })},
      {"tempo as a string", raw(LV2_TIME__beatsPerMinute, LV2_ATOM__String, {'1', '2', '0', 0})},
      {"tempo float of 8 bytes",
       raw(LV2_TIME__beatsPerMinute, LV2_ATOM__Float, {0, 0, 0xF0, 0x42, 0, 0, 0, 0})},
      {"tempo float of 2 bytes", raw(LV2_TIME__beatsPerMinute, LV2_ATOM__Float, {0xF0, 0x42})},
      {"a property past the object's end",
       [](Events& e) {
         UridMap& u = e.map();
         std::vector<uint8_t> body(sizeof(LV2_Atom_Object_Body) + sizeof(LV2_Atom_Property_Body));
         LV2_Atom_Object_Body head{0, u.Map(LV2_TIME__Position)};
         LV2_Atom_Property_Body property{
             u.Map(LV2_TIME__beatsPerMinute), 0, {4000, u.Map(LV2_ATOM__Float)}};
         std::memcpy(body.data(), &head, sizeof head);
         std::memcpy(body.data() + sizeof head, &property, sizeof property);
         e.Raw(100, u.Map(LV2_ATOM__Object), body);
       }},
      {"an object that is not a position",
       [](Events& e) {
         UridMap& u = e.map();
         float tempo = 120.0f;
         std::vector<uint8_t> body(4);
         std::memcpy(body.data(), &tempo, 4);
         e.Object(100, u.Map(LV2_ATOM__eventTransfer),
                  {Property{u.Map(LV2_TIME__beatsPerMinute), u.Map(LV2_ATOM__Float), body}});
       }},
      {"an object too short for its header",
       [](Events& e) {
         e.Raw(100, e.map().Map(LV2_ATOM__Object), {1, 0, 0, 0});
       }},
      {"MIDI of no bytes", [](Events& e) { e.Midi(100, {}); }},
      {"controller of 4 bytes",
       [](Events& e) {
         e.Midi(100, {0xB0, 14, 0, 0});
       }},
      {"controller of 2 bytes",
       [](Events& e) {
         e.Midi(100, {0xB0, 14});
       }},
      {"controller with a status byte for data",
       [](Events& e) {
         e.Midi(100, {0xB0, 0x8E, 0});
       }},
      {"data without status",
       [](Events& e) {
         e.Midi(100, {14, 0});
       }},
      {"note on of 2 bytes",
       [](Events& e) {
         e.Midi(100, {0x90, 52});
       }},
      {"system exclusive",
       [](Events& e) {
         e.Midi(100, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
       }},
      {"an event of unknown type",
       [](Events& e) {
         e.Raw(100, e.map().Map("urn:nonsense"), {1, 2, 3});
       }},
      {"an event past the sequence's end",
       [](Events& e) {
         e.Truncated(100, e.map().Map(LV2_MIDI__MidiEvent), 1000000, {0xB0, 14, 0});
       }},
      {"a time stamp past the block",
       [&](Events& e) {
         Position p;
         p.tempo = kNan;
         e.Time(1 << 30, p);
       }},
  };
  for (const Case& c : cases) {
    auto plugin = Make();
    ASSERT_TRUE(plugin);
    const Audio out = SyncedClicks(*plugin, channels(), [&](Events& e, size_t) { c.add(e); });
    ExpectSameAudio(out, expected, c.name);
  }

  // What the cases would have done as sense: a tempo, a controller each
  // change what is heard. (The beat unit shows only in where bars fall, which
  // the punch test hears; the tempo counts quarters in every signature.)
  const std::vector<Case> sense = {
      {"tempo 120", position([](Position& p) { p.tempo = 120; })},
      {"controller 14 at 0",
       [](Events& e) {
         e.Midi(100, {0xB0, 14, 0});
       }},
  };
  for (const Case& c : sense) {
    auto plugin = Make();
    ASSERT_TRUE(plugin);
    const Audio out = SyncedClicks(*plugin, channels(), [&](Events& e, size_t) { c.add(e); });
    EXPECT_TRUE(Heard(out, expected)) << c.name << " should be heard";
  }
}

// ---- Block lengths ----

// The same input, transport and MIDI in blocks of any length give the same
// output, frame for frame: events act on the frame they name, and blocks
// longer than the largest the host announced are cut.
TEST_P(Lv2Run, AnyBlockLengthGivesTheSameOutput) {
  const size_t length = kSettle + static_cast<size_t>(2.5 * kRate);
  Audio in = Silence(channels(), length);
  for (size_t t = kSettle; t < length; t += 7919) in[0][t] = in[1][t] = 0.5f;
  Position p;
  p.bar = 5, p.barBeat = 1.5, p.beatsPerBar = 3, p.beatUnit = 4, p.tempo = 150, p.speed = 1;
  Position faster = p;
  faster.tempo = 200;
  // Absolute frames: a position at the start, a tempo change, controllers.
  const size_t kTempoAt = kSettle + 30011, kMidiAt = kSettle + 50021;

  auto render = [&](uint32_t block, int32_t maxBlock) {
    auto plugin = Make(maxBlock);
    EXPECT_TRUE(plugin);
    if (!plugin) return Audio{};
    plugin->Set("host_sync", 1.0f);
    Events events(plugin->map());
    return RunBlocks(*plugin, in, block, [&](size_t start, uint32_t frames) -> const Events* {
      events.Clear();
      auto inBlock = [&](size_t at) { return at >= start && at < start + frames; };
      if (start == 0) events.Time(0, p);
      if (inBlock(kTempoAt)) events.Time(static_cast<int64_t>(kTempoAt - start), faster);
      if (inBlock(kMidiAt)) {
        events.Midi(static_cast<int64_t>(kMidiAt - start), {0xB0, 13, 40});  // Master feedback
        events.Midi(static_cast<int64_t>(kMidiAt - start), {0xB0, 14, 64});  // Dry Level
      }
      return &events;
    });
  };
  const Audio whole = render(static_cast<uint32_t>(length), 1 << 20);
  ASSERT_FALSE(whole.empty());
  const std::pair<uint32_t, int32_t> kBlocks[] = {{1, 1},       {7, 4096},   {333, 4096},
                                                  {4096, 4096}, {1000, 256}, {4099, 128}};
  for (const auto& [block, maxBlock] : kBlocks) {
    ExpectSameAudio(
        render(block, maxBlock), whole,
        "blocks of " + std::to_string(block) + " (largest " + std::to_string(maxBlock) + ")");
  }
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, Lv2Run, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FxLoop" : "Standard"; });

}  // namespace
