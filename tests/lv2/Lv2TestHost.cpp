/*
 * Implements a small LV2 host for tests. A mutex-guarded URI map hands out ids, and a lilv world
 * shared by the whole process finds the plug-ins. Events writes an atom sequence into 8-byte
 * words, and Instance sorts a plug-in's ports, builds its feature list and connects buffers. Run
 * copies the test's audio into per-channel buffers, connects the events (or a stored empty
 * sequence) and resets the notify port's room. It then runs the plug-in, appends the output and
 * counts StateChanged objects. Worker requests wait in a queue for DoWork, log lines go into
 * m_log, and state travels through lilv with control ports read and written by symbol.
 */
#include "tests/lv2/Lv2TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "lv2/atom/util.h"
#include "lv2/buf-size/buf-size.h"
#include "lv2/midi/midi.h"
#include "lv2/state/state.h"
#include "lv2/time/time.h"

namespace lv2test {

const char* const kStandardUri = "https://veltrane.invalid/plugins/veltrane";
const char* const kFxLoopUri = "https://veltrane.invalid/plugins/veltrane-fx-loop";

LV2_URID UridMap::Map(const char* uri) {
  const std::lock_guard<std::mutex> guard(m_lock);
  auto found = m_ids.find(uri);
  if (found != m_ids.end()) return found->second;
  // Ids count from 1 in the order URIs are first mapped, so a third new URI gets 3 and 0 is never
  // returned. A URI already mapped returns its stored id.
  const LV2_URID id = static_cast<LV2_URID>(m_ids.size() + 1);
  // std::map nodes never move, so this pointer to the stored key stays valid for Unmap, where
  // m_uris[id - 1] is the URI of id.
  m_uris.push_back(&m_ids.emplace(uri, id).first->first);
  return id;
}

const char* UridMap::Unmap(LV2_URID id) const {
  const std::lock_guard<std::mutex> guard(m_lock);
  // Id 0, or any id above the number mapped, gives null.
  return id >= 1 && id <= m_uris.size() ? m_uris[id - 1]->c_str() : nullptr;
}

LV2_URID UridMap::MapThunk(LV2_URID_Map_Handle handle, const char* uri) {
  // The handle is the UridMap that m_map was built with, so the C callback reaches this object's
  // Map.
  return static_cast<UridMap*>(handle)->Map(uri);
}

const char* UridMap::UnmapThunk(LV2_URID_Unmap_Handle handle, LV2_URID id) {
  return static_cast<UridMap*>(handle)->Unmap(id);
}

World::World() : m_world(lilv_world_new()) {
  // The build's bundles and the installed LV2 vocabularies, not the user's
  // ~/.lv2 (an installed copy has the same URIs).
  LilvNode* path = lilv_new_string(m_world, VELTRANE_BUILD_LV2_DIR ":/usr/lib/lv2");
  // Setting LV2_PATH before loading limits discovery to these two directories.
  lilv_world_set_option(m_world, LILV_OPTION_LV2_PATH, path);
  lilv_node_free(path);
  lilv_world_load_all(m_world);
}

World& World::Get() {
  // Never deleted, so the world and every LilvPlugin taken from it stay valid until the process
  // ends.
  static World* world = new World;  // lives as long as the process
  return *world;
}

const LilvPlugin* World::Plugin(const char* uri) const {
  LilvNode* node = Uri(uri);
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(m_world), node);
  // The node is only the lookup key, and the plug-in belongs to the world's collection, so freeing
  // the node leaves the plug-in valid.
  lilv_node_free(node);
  return plugin;
}

// ---- Events ----

Events::Events(UridMap& map) : m_map(map) {
  Clear();
}

void Events::Clear() {
  // Two words are 16 bytes: the 8-byte atom header and the 8-byte sequence body header. atom.size
  // counts only the body header, so the sequence holds no events.
  m_buffer.assign(2, 0);
  auto* sequence = Sequence();
  sequence->atom.type = m_map.Map(LV2_ATOM__Sequence);
  sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
  sequence->body.unit = 0;
}

uint8_t* Events::Append(int64_t frame, LV2_URID type, uint32_t claimedSize, const void* body,
                        uint32_t size) {
  // Each event is its 16-byte header plus body, padded to 8 bytes. A 3-byte MIDI message gives (16
  // + 3 + 7) & ~7 = 24.
  const uint32_t padded = (static_cast<uint32_t>(sizeof(LV2_Atom_Event)) + size + 7) & ~7u;
  // Bytes in use so far: the atom header plus the sequence's size. After Clear this is 8 + 8 = 16.
  const size_t used = sizeof(LV2_Atom) + Sequence()->atom.size;
  // Grows in whole words: 16 used plus 24 gives (40 + 7) / 8 = 5 words. The resize may move the
  // buffer, which is why Sequence() is read again below.
  m_buffer.resize((used + padded + 7) / 8, 0);
  auto* bytes = reinterpret_cast<uint8_t*>(m_buffer.data());
  LV2_Atom_Event header{};
  header.time.frames = frame;
  // The header carries claimedSize while only size bytes are copied and counted. In Truncated, a
  // larger claim makes the last event reach past the sequence's end.
  header.body.size = claimedSize;
  header.body.type = type;
  std::memcpy(bytes + used, &header, sizeof header);
  if (size > 0) std::memcpy(bytes + used + sizeof header, body, size);
  Sequence()->atom.size += padded;
  // Points at the copied body, and only until the next Append moves the buffer.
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
  // The object body opens with id 0 and the object type. Each property follows as a 16-byte key,
  // context and value header, then the value, padded to 8. A Float property takes 16 + 4 rounded
  // up to 24 bytes.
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
  // Copies the value's bytes in native byte order, as a host's atoms hold them.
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
    // Properties are added in the fixed order below. bar 3.0 becomes an 8-byte Long holding 3, and
    // beatUnit 4.0 becomes a 4-byte Int. A Position with nothing set yields an object with no
    // properties.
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

std::unique_ptr<Instance> Instance::Make(const char* uri, double rate, int32_t maxBlock,
                                         bool worker, bool log) {
  World& world = World::Get();
  const LilvPlugin* plugin = world.Plugin(uri);
  // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
  // returning void.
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
    // Every port's symbol is recorded, not only the controls', so Set and Get reach any port kept
    // in m_controls.
    self->m_symbols[lilv_node_as_string(lilv_port_get_symbol(plugin, port))] = i;
    // An atom input becomes the event port and an atom output the notify port. If there are
    // several, the one with the highest index wins. Ports of any other kind stay in no list and
    // are connected to their m_controls slot below.
    const bool in = lilv_port_is_a(plugin, port, input);
    if (lilv_port_is_a(plugin, port, control)) {
      self->m_controls[i] = defaults[i];
    } else if (lilv_port_is_a(plugin, port, audio)) {
      (in ? self->m_audioIn : self->m_audioOut).push_back(i);
    } else if (lilv_port_is_a(plugin, port, atom) && in) {
      self->m_eventPort = i;
    } else if (lilv_port_is_a(plugin, port, atom)) {
      self->m_notifyPort = i;
    }
  }
  for (LilvNode* node : {control, audio, input, atom}) lilv_node_free(node);
  // Run indexes m_audioOut with these same channel numbers, so it expects as many audio outputs as
  // inputs.
  self->m_channels = static_cast<int>(self->m_audioIn.size());

  UridMap& map = self->m_map;
  // The option points at m_maxBlock inside the heap-held Instance, so the pointer survives the
  // unique_ptr being moved.
  self->m_options[0] = {LV2_OPTIONS_INSTANCE,
                        0,
                        map.Map(LV2_BUF_SIZE__maxBlockLength),
                        sizeof(int32_t),
                        map.Map(LV2_ATOM__Int),
                        &self->m_maxBlock};
  // The all-zero entry ends the options list.
  self->m_options[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
  self->m_mapFeature = {LV2_URID__map, map.Feature()};
  self->m_optionsFeature = {LV2_OPTIONS__options, self->m_options};
  self->m_logFeature = {LV2_LOG__log, &self->m_logger};
  self->m_features[0] = &self->m_mapFeature;
  self->m_features[1] = &self->m_optionsFeature;
  self->m_workerFeature = {LV2_WORKER__schedule, &self->m_schedule};
  // Map and options are offered every time, log and worker only on request. The array of five has
  // room for all four plus the terminating null.
  int n = 2;
  if (log) self->m_features[n++] = &self->m_logFeature;
  if (worker) self->m_features[n++] = &self->m_workerFeature;
  self->m_features[n] = nullptr;

  self->m_instance = lilv_plugin_instantiate(plugin, rate, self->m_features);
  EXPECT_NE(self->m_instance, nullptr) << "cannot instantiate " << uri;
  // self is destroyed with m_instance still null, so the destructor skips deactivate and free.
  if (self->m_instance == nullptr) return nullptr;
  for (uint32_t i = 0; i < ports; ++i) {
    if (std::find(self->m_audioIn.begin(), self->m_audioIn.end(), i) == self->m_audioIn.end() &&
        std::find(self->m_audioOut.begin(), self->m_audioOut.end(), i) == self->m_audioOut.end() &&
        i != self->m_eventPort && i != self->m_notifyPort) {
      // Control outputs are connected here too, so Get reads what the plug-in wrote during the
      // last run.
      lilv_instance_connect_port(self->m_instance, i, &self->m_controls[i]);
    }
  }
  if (self->m_notifyPort != UINT32_MAX) {
    self->SetNotifyCapacity(4096);
  }
  Events empty(map);
  self->m_emptySequence.assign(2, 0);
  // Copied into the Instance's own words because `empty` dies at the end of Make. Run connects
  // this when a test passes no events.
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
  // A fatal failure here returns from Set without writing anything.
  ASSERT_NE(found, m_symbols.end()) << "no port " << symbol;
  m_controls[found->second] = value;
}

float Instance::Get(const std::string& symbol) const {
  auto found = m_symbols.find(symbol);
  EXPECT_NE(found, m_symbols.end()) << "no port " << symbol;
  // Gives 0 for an unknown symbol, after the non-fatal failure.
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
      // Missing input is zero. With in[c] 100 long, offset 90 and 16 frames, 10 samples are copied
      // and 6 stay 0, as do channels beyond in.size().
      for (uint32_t i = 0; i < frames && offset + i < in[c].size(); ++i) {
        m_inBuffers[c][i] = in[c][offset + i];
      }
    }
    m_outBuffers[c].assign(frames, 0.0f);
    // Reconnected on every run, because assign may have moved the buffers.
    lilv_instance_connect_port(m_instance, m_audioIn[c], m_inBuffers[c].data());
    lilv_instance_connect_port(m_instance, m_audioOut[c], m_outBuffers[c].data());
  }
  lilv_instance_connect_port(m_instance, m_eventPort,
                             events != nullptr
                                 ? const_cast<LV2_Atom_Sequence*>(events->Sequence())
                                 : reinterpret_cast<LV2_Atom_Sequence*>(m_emptySequence.data()));
  if (!m_notifyBuffer.empty()) {
    // As a host hands over an output sequence: its capacity, typed Chunk.
    auto* notify = reinterpret_cast<LV2_Atom*>(m_notifyBuffer.data());
    // Reset before each run, since the plug-in's last write replaced this size and type with its
    // own sequence.
    notify->size = m_notifyCapacity;
    notify->type = m_map.Map(LV2_ATOM__Chunk);
  }
  lilv_instance_run(m_instance, frames);
  for (int c = 0; c < m_channels; ++c) {
    // Appended, so consecutive runs build one continuous output.
    out[c].insert(out[c].end(), m_outBuffers[c].begin(), m_outBuffers[c].end());
  }
  ReadNotify();
}

void Instance::SetNotifyCapacity(uint32_t bytes) {
  // Exactly as large as said (in whole words), so that a write past it shows
  // under AddressSanitizer.
  m_notifyCapacity = bytes;
  // 4096 bytes take (8 + 4096 + 7) / 8 = 513 words. assign keeps larger old storage, so
  // shrink_to_fit asks to release it.
  m_notifyBuffer.assign((sizeof(LV2_Atom) + bytes + 7) / 8, 0);
  m_notifyBuffer.shrink_to_fit();
  // Reconnected because the buffer may have moved.
  lilv_instance_connect_port(m_instance, m_notifyPort, m_notifyBuffer.data());
}

void Instance::ReadNotify() {
  if (m_notifyBuffer.empty()) return;
  const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(m_notifyBuffer.data());
  EXPECT_EQ(sequence->atom.type, m_map.Map(LV2_ATOM__Sequence)) << "the notify port's output";
  ASSERT_LE(sequence->atom.size, m_notifyCapacity);
  // A size of 0 means nothing was written. Any other size must at least cover the sequence body
  // header before the events are walked.
  if (sequence->atom.size == 0) return;  // no room for anything
  ASSERT_GE(sequence->atom.size, sizeof(LV2_Atom_Sequence_Body));
  LV2_ATOM_SEQUENCE_FOREACH(sequence, event) {
    if (event->body.type != m_map.Map(LV2_ATOM__Object)) continue;
    const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
    // The count runs across all runs and is never reset here.
    if (object->body.otype == m_map.Map(LV2_STATE__StateChanged)) ++m_stateChanges;
  }
}

// ---- The worker ----

LV2_Worker_Status Instance::Schedule(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                     const void* data) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  auto* self = static_cast<Instance*>(handle);
  // Copied, as LV2 requires, because the plug-in's data need not outlive this call.
  self->m_work.emplace_back(bytes, bytes + size);
  // In at-once mode every queued request is done here, earlier pending ones included.
  if (self->m_workAtOnce) self->DoWork();
  return LV2_WORKER_SUCCESS;
}

void Instance::DoWork() {
  const auto* worker = static_cast<const LV2_Worker_Interface*>(
      lilv_instance_get_extension_data(m_instance, LV2_WORKER__interface));
  ASSERT_NE(worker, nullptr) << "the plug-in offers no worker interface";
  std::vector<std::vector<uint8_t>> work;
  // Swapped out first, so requests scheduled while these run go into the fresh m_work instead of
  // the vector being walked.
  work.swap(m_work);
  for (const auto& request : work) {
    const LV2_Worker_Status status = worker->work(
        lilv_instance_get_handle(m_instance),
        [](LV2_Worker_Respond_Handle, uint32_t, const void*) {
          // This host delivers no worker responses, so any respond call counts as a test failure.
          ADD_FAILURE() << "the plug-in's work has no response";
          return LV2_WORKER_SUCCESS;
        },
        nullptr, static_cast<uint32_t>(request.size()), request.data());
    EXPECT_EQ(status, LV2_WORKER_SUCCESS);
  }
}

// ---- The log ----

int Instance::LogPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = LogVprintf(handle, type, format, args);
  va_end(args);
  return n;
}

int Instance::LogVprintf(LV2_Log_Handle handle, LV2_URID, const char* format, va_list args) {
  char text[2048];
  // Text longer than 2047 characters is cut. The return value is vsnprintf's full length, and the
  // level is ignored, so every level lands in m_log.
  const int n = std::vsnprintf(text, sizeof text, format, args);
  static_cast<Instance*>(handle)->m_log.emplace_back(text);
  return n;
}

// ---- State ----

namespace {

const void* PortValue(const char* symbol, void* user, uint32_t* size, uint32_t* type) {
  auto& self = *static_cast<Instance*>(user);
  // Static, because lilv reads the value through the returned pointer after this returns. Each
  // call overwrites it.
  static thread_local float value;
  value = self.Get(symbol);
  *size = sizeof value;
  *type = self.map().Map(LV2_ATOM__Float);
  return &value;
}

void SetPortValue(const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
  auto& self = *static_cast<Instance*>(user);
  // A fatal failure returns early, leaving the port unchanged.
  ASSERT_EQ(type, self.map().Map(LV2_ATOM__Float)) << symbol;
  ASSERT_EQ(size, sizeof(float)) << symbol;
  float v;
  std::memcpy(&v, value, sizeof v);
  self.Set(symbol, v);
}

}  // namespace

bool Instance::SaveState(const std::string& folder) {
  // This overload throws std::filesystem::filesystem_error if the folder cannot be made.
  std::filesystem::create_directories(folder);
  const std::string dir = folder + "/";
  // The same folder, with a trailing slash, serves as scratch, copy and link directory, so saved
  // files land beside state.ttl.
  LilvState* state = lilv_state_new_from_instance(
      m_plugin, m_instance, m_map.Feature(), nullptr, dir.c_str(), dir.c_str(), dir.c_str(),
      &PortValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, m_features);
  if (state == nullptr) return false;
  const int saved = lilv_state_save(World::Get().world(), m_map.Feature(), m_map.UnmapFeature(),
                                    state, nullptr, folder.c_str(), "state.ttl");
  lilv_state_free(state);
  // lilv_state_save gives 0 on success.
  return saved == 0;
}

bool Instance::RestoreState(const std::string& folder, bool ports) {
  const std::string file = folder + "/state.ttl";
  LilvState* state =
      lilv_state_new_from_file(World::Get().world(), m_map.Feature(), nullptr, file.c_str());
  if (state == nullptr) return false;
  // With ports false no set_value callback is passed, so only the plug-in's own restore runs and
  // m_controls stays untouched.
  lilv_state_restore(state, m_instance, ports ? &SetPortValue : nullptr, this, 0, m_features);
  lilv_state_free(state);
  return true;
}

}  // namespace lv2test
