#include "tests/lv2/Lv2TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "lv2/buf-size/buf-size.h"
#include "lv2/midi/midi.h"
#include "lv2/time/time.h"

namespace lv2test {

const char* const kStandardUri = "https://veltrane.invalid/plugins/veltrane";
const char* const kFxLoopUri = "https://veltrane.invalid/plugins/veltrane-fx-loop";

LV2_URID UridMap::Map(const char* uri) {
  auto found = m_ids.find(uri);
  if (found != m_ids.end()) return found->second;
  const LV2_URID id = static_cast<LV2_URID>(m_ids.size() + 1);
  m_ids.emplace(uri, id);
  return id;
}

LV2_URID UridMap::MapThunk(LV2_URID_Map_Handle handle, const char* uri) {
  return static_cast<UridMap*>(handle)->Map(uri);
}

World::World() : m_world(lilv_world_new()) {
  // The build's bundles and the installed LV2 vocabularies, not the user's
  // ~/.lv2 (an installed copy has the same URIs).
  LilvNode* path = lilv_new_string(m_world, VELTRANE_BUILD_LV2_DIR ":/usr/lib/lv2");
  lilv_world_set_option(m_world, LILV_OPTION_LV2_PATH, path);
  lilv_node_free(path);
  lilv_world_load_all(m_world);
}

World& World::Get() {
  static World* world = new World;  // lives as long as the process
  return *world;
}

const LilvPlugin* World::Plugin(const char* uri) const {
  LilvNode* node = Uri(uri);
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(m_world), node);
  lilv_node_free(node);
  return plugin;
}

// ---- Events ----

Events::Events(UridMap& map) : m_map(map) {
  Clear();
}

void Events::Clear() {
  m_buffer.assign(2, 0);
  auto* sequence = Sequence();
  sequence->atom.type = m_map.Map(LV2_ATOM__Sequence);
  sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
  sequence->body.unit = 0;
}

uint8_t* Events::Append(int64_t frame, LV2_URID type, uint32_t claimedSize, const void* body,
                        uint32_t size) {
  const uint32_t padded = (static_cast<uint32_t>(sizeof(LV2_Atom_Event)) + size + 7) & ~7u;
  const size_t used = sizeof(LV2_Atom) + Sequence()->atom.size;
  m_buffer.resize((used + padded + 7) / 8, 0);
  auto* bytes = reinterpret_cast<uint8_t*>(m_buffer.data());
  LV2_Atom_Event header{};
  header.time.frames = frame;
  header.body.size = claimedSize;
  header.body.type = type;
  std::memcpy(bytes + used, &header, sizeof header);
  if (size > 0) std::memcpy(bytes + used + sizeof header, body, size);
  Sequence()->atom.size += padded;
  return bytes + used + sizeof header;
}

void Events::Midi(int64_t frame, std::vector<uint8_t> bytes) {
  Append(frame, m_map.Map(LV2_MIDI__MidiEvent), static_cast<uint32_t>(bytes.size()), bytes.data(),
         static_cast<uint32_t>(bytes.size()));
}

void Events::Raw(int64_t frame, LV2_URID type, const std::vector<uint8_t>& body) {
  Append(frame, type, static_cast<uint32_t>(body.size()), body.data(),
         static_cast<uint32_t>(body.size()));
}

void Events::Truncated(int64_t frame, LV2_URID type, uint32_t claimedSize,
                       const std::vector<uint8_t>& body) {
  Append(frame, type, claimedSize, body.data(), static_cast<uint32_t>(body.size()));
}

void Events::Object(int64_t frame, LV2_URID otype, const std::vector<Property>& properties) {
  std::vector<uint8_t> body(sizeof(LV2_Atom_Object_Body));
  LV2_Atom_Object_Body head{0, otype};
  std::memcpy(body.data(), &head, sizeof head);
  for (const Property& p : properties) {
    LV2_Atom_Property_Body property{};
    property.key = p.key;
    property.value.size = static_cast<uint32_t>(p.body.size());
    property.value.type = p.type;
    const size_t at = body.size();
    body.resize(at + ((sizeof property + p.body.size() + 7) & ~size_t{7}), 0);
    std::memcpy(body.data() + at, &property, sizeof property);
    std::memcpy(body.data() + at + sizeof property, p.body.data(), p.body.size());
  }
  Raw(frame, m_map.Map(LV2_ATOM__Object), body);
}

namespace {

template <typename T>
std::vector<uint8_t> Bytes(T value) {
  std::vector<uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

}  // namespace

void Events::Time(int64_t frame, const Position& p) {
  UridMap& m = m_map;
  const LV2_URID flt = m.Map(LV2_ATOM__Float);
  std::vector<Property> properties;
  // The body is made only for a field that is set: kUnset fits no integer.
  auto add = [&](const char* key, double value, LV2_URID type, auto body) {
    if (value != kUnset) properties.push_back({m.Map(key), type, Bytes(body(value))});
  };
  auto asFloat = [](double v) { return static_cast<float>(v); };
  add(LV2_TIME__bar, p.bar, m.Map(LV2_ATOM__Long),
      [](double v) { return static_cast<int64_t>(v); });
  add(LV2_TIME__barBeat, p.barBeat, flt, asFloat);
  add(LV2_TIME__beatsPerBar, p.beatsPerBar, flt, asFloat);
  add(LV2_TIME__beatUnit, p.beatUnit, m.Map(LV2_ATOM__Int),
      [](double v) { return static_cast<int32_t>(v); });
  add(LV2_TIME__beatsPerMinute, p.tempo, flt, asFloat);
  add(LV2_TIME__speed, p.speed, flt, asFloat);
  Object(frame, m.Map(LV2_TIME__Position), properties);
}

// ---- Instance ----

std::unique_ptr<Instance> Instance::Make(const char* uri, double rate, int32_t maxBlock) {
  World& world = World::Get();
  const LilvPlugin* plugin = world.Plugin(uri);
  EXPECT_NE(plugin, nullptr) << uri << " is not among the build's bundles";
  if (plugin == nullptr) return nullptr;

  std::unique_ptr<Instance> self(new Instance);
  self->m_plugin = plugin;
  self->m_maxBlock = maxBlock;
  LilvWorld* w = world.world();
  LilvNode* control = lilv_new_uri(w, LV2_CORE__ControlPort);
  LilvNode* audio = lilv_new_uri(w, LV2_CORE__AudioPort);
  LilvNode* input = lilv_new_uri(w, LV2_CORE__InputPort);
  LilvNode* atom = lilv_new_uri(w, LV2_ATOM__AtomPort);
  const uint32_t ports = lilv_plugin_get_num_ports(plugin);
  std::vector<float> defaults(ports);
  lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
  self->m_controls.assign(ports, 0.0f);
  for (uint32_t i = 0; i < ports; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
    self->m_symbols[lilv_node_as_string(lilv_port_get_symbol(plugin, port))] = i;
    const bool in = lilv_port_is_a(plugin, port, input);
    if (lilv_port_is_a(plugin, port, control)) {
      self->m_controls[i] = defaults[i];
    } else if (lilv_port_is_a(plugin, port, audio)) {
      (in ? self->m_audioIn : self->m_audioOut).push_back(i);
    } else if (lilv_port_is_a(plugin, port, atom) && in) {
      self->m_eventPort = i;
    }
  }
  for (LilvNode* node : {control, audio, input, atom}) lilv_node_free(node);
  self->m_channels = static_cast<int>(self->m_audioIn.size());

  UridMap& map = self->m_map;
  self->m_options[0] = {LV2_OPTIONS_INSTANCE,
                        0,
                        map.Map(LV2_BUF_SIZE__maxBlockLength),
                        sizeof(int32_t),
                        map.Map(LV2_ATOM__Int),
                        &self->m_maxBlock};
  self->m_options[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
  self->m_mapFeature = {LV2_URID__map, map.Feature()};
  self->m_optionsFeature = {LV2_OPTIONS__options, self->m_options};
  self->m_features[0] = &self->m_mapFeature;
  self->m_features[1] = &self->m_optionsFeature;
  self->m_features[2] = nullptr;

  self->m_instance = lilv_plugin_instantiate(plugin, rate, self->m_features);
  EXPECT_NE(self->m_instance, nullptr) << "cannot instantiate " << uri;
  if (self->m_instance == nullptr) return nullptr;
  for (uint32_t i = 0; i < ports; ++i) {
    if (std::find(self->m_audioIn.begin(), self->m_audioIn.end(), i) == self->m_audioIn.end() &&
        std::find(self->m_audioOut.begin(), self->m_audioOut.end(), i) == self->m_audioOut.end() &&
        i != self->m_eventPort) {
      lilv_instance_connect_port(self->m_instance, i, &self->m_controls[i]);
    }
  }
  Events empty(map);
  self->m_emptySequence.assign(2, 0);
  std::memcpy(self->m_emptySequence.data(), empty.Sequence(), sizeof(LV2_Atom_Sequence));
  lilv_instance_activate(self->m_instance);
  return self;
}

Instance::~Instance() {
  if (m_instance != nullptr) {
    lilv_instance_deactivate(m_instance);
    lilv_instance_free(m_instance);
  }
}

void Instance::Set(const std::string& symbol, float value) {
  auto found = m_symbols.find(symbol);
  ASSERT_NE(found, m_symbols.end()) << "no port " << symbol;
  m_controls[found->second] = value;
}

float Instance::Get(const std::string& symbol) const {
  auto found = m_symbols.find(symbol);
  EXPECT_NE(found, m_symbols.end()) << "no port " << symbol;
  return found != m_symbols.end() ? m_controls[found->second] : 0.0f;
}

void Instance::Run(const std::vector<std::vector<float>>& in, size_t offset, uint32_t frames,
                   std::vector<std::vector<float>>& out, const Events* events) {
  m_inBuffers.resize(m_channels);
  m_outBuffers.resize(m_channels);
  out.resize(m_channels);
  for (int c = 0; c < m_channels; ++c) {
    m_inBuffers[c].assign(frames, 0.0f);
    if (c < static_cast<int>(in.size())) {
      for (uint32_t i = 0; i < frames && offset + i < in[c].size(); ++i) {
        m_inBuffers[c][i] = in[c][offset + i];
      }
    }
    m_outBuffers[c].assign(frames, 0.0f);
    lilv_instance_connect_port(m_instance, m_audioIn[c], m_inBuffers[c].data());
    lilv_instance_connect_port(m_instance, m_audioOut[c], m_outBuffers[c].data());
  }
  lilv_instance_connect_port(m_instance, m_eventPort,
                             events != nullptr
                                 ? const_cast<LV2_Atom_Sequence*>(events->Sequence())
                                 : reinterpret_cast<LV2_Atom_Sequence*>(m_emptySequence.data()));
  lilv_instance_run(m_instance, frames);
  for (int c = 0; c < m_channels; ++c) {
    out[c].insert(out[c].end(), m_outBuffers[c].begin(), m_outBuffers[c].end());
  }
}

}  // namespace lv2test
