// A small LV2 host for the tests: it finds the build's bundles through lilv,
// as Ardour or jalv would, instantiates a plug-in with the features the
// plug-in asks for (urid:map, options with the largest block, a log it
// keeps) and runs it with control values, audio and an event sequence of the
// test's making. It reads the notify port after each run and saves and
// restores state through lilv, into a folder as a host's project would.
//
// One thread: the test's. Everything here allocates freely.
#pragma once

#include <lilv/lilv.h>

#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lv2/atom/atom.h"
#include "lv2/log/log.h"
#include "lv2/options/options.h"
#include "lv2/urid/urid.h"
#include "lv2/worker/worker.h"

namespace lv2test {

// The URIs of the two plug-ins, as sessions keep them: written out here so
// that a change of the plug-in's URIs shows.
extern const char* const kStandardUri;
extern const char* const kFxLoopUri;

// URIs as numbers, for the plug-in and for the tests' own atoms. Any
// thread, as a host's map is (lilv maps while a test's thread runs blocks).
class UridMap {
 public:
  LV2_URID Map(const char* uri);
  const char* Unmap(LV2_URID id) const;
  LV2_URID_Map* Feature() { return &m_map; }
  LV2_URID_Unmap* UnmapFeature() { return &m_unmap; }

 private:
  static LV2_URID MapThunk(LV2_URID_Map_Handle handle, const char* uri);
  static const char* UnmapThunk(LV2_URID_Unmap_Handle handle, LV2_URID id);
  mutable std::mutex m_lock;
  std::map<std::string, LV2_URID> m_ids;
  std::vector<const std::string*> m_uris;  // by id - 1
  LV2_URID_Map m_map{this, &MapThunk};
  LV2_URID_Unmap m_unmap{this, &UnmapThunk};
};

// The lilv world with the build's bundles and LV2's vocabularies loaded.
class World {
 public:
  // The process's world (made on first use).
  static World& Get();
  LilvWorld* world() const { return m_world; }
  // The plug-in of uri, or null.
  const LilvPlugin* Plugin(const char* uri) const;
  LilvNode* Uri(const char* uri) const { return lilv_new_uri(m_world, uri); }

 private:
  World();
  LilvWorld* m_world;
};

// What a time:Position says. Fields left at kUnset are left out; the others
// are written as hosts write them: bar a Long, beatUnit an Int, the rest
// Floats.
constexpr double kUnset = -1e300;
struct Position {
  double bar = kUnset, barBeat = kUnset, beatsPerBar = kUnset, beatUnit = kUnset, tempo = kUnset,
         speed = kUnset;
};

// An event sequence a test builds for one run.
class Events {
 public:
  explicit Events(UridMap& map);
  void Clear();
  void Midi(int64_t frame, std::vector<uint8_t> bytes);
  void Time(int64_t frame, const Position& position);
  // An event of any type with any body bytes, as given.
  void Raw(int64_t frame, LV2_URID type, const std::vector<uint8_t>& body);
  // An event whose header claims `claimedSize` body bytes but carries
  // `body`: a sequence's last event running past its end.
  void Truncated(int64_t frame, LV2_URID type, uint32_t claimedSize,
                 const std::vector<uint8_t>& body);
  // A time:Position object built property by property: each (key, type,
  // body) as given, for objects with wrong types and sizes.
  struct Property {
    LV2_URID key, type;
    std::vector<uint8_t> body;
  };
  void Object(int64_t frame, LV2_URID otype, const std::vector<Property>& properties);
  const LV2_Atom_Sequence* Sequence() const {
    return reinterpret_cast<const LV2_Atom_Sequence*>(m_buffer.data());
  }
  LV2_Atom_Sequence* Sequence() { return reinterpret_cast<LV2_Atom_Sequence*>(m_buffer.data()); }
  UridMap& map() { return m_map; }

 private:
  uint8_t* Append(int64_t frame, LV2_URID type, uint32_t claimedSize, const void* body,
                  uint32_t size);
  UridMap& m_map;
  std::vector<uint64_t> m_buffer;  // 8-byte aligned, as hosts give it
};

// One instance of a plug-in, its ports connected to buffers here.
class Instance {
 public:
  // Null (with a test failure) when the plug-in cannot be found or made.
  // With `worker` the host offers LV2's worker: requests are kept until
  // the test calls DoWork. Without `log` it offers no log.
  static std::unique_ptr<Instance> Make(const char* uri, double rate = 48000.0,
                                        int32_t maxBlock = 4096, bool worker = false,
                                        bool log = true);
  ~Instance();

  // The control port of symbol.
  void Set(const std::string& symbol, float value);
  float Get(const std::string& symbol) const;
  // Runs `frames` frames: audio from `in` (channels of the plug-in's count,
  // each at least offset + frames long, read from offset), output appended
  // to `out`. The events are the sequence of this run (null: empty).
  void Run(const std::vector<std::vector<float>>& in, size_t offset, uint32_t frames,
           std::vector<std::vector<float>>& out, const Events* events = nullptr);
  int Channels() const { return m_channels; }
  // The plug-in's handle, as instance-access hands it to a UI.
  LV2_Handle Handle() const { return lilv_instance_get_handle(m_instance); }
  UridMap& map() { return m_map; }

  // The lines the plug-in logged, at any level.
  const std::vector<std::string>& Log() const { return m_log; }
  // state:StateChanged events the notify port carried, over all runs so far.
  int StateChanges() const { return m_stateChanges; }
  // The room the host gives the notify port's sequence (its body), in bytes.
  void SetNotifyCapacity(uint32_t bytes);

  // The worker's requests not yet done; DoWork does them (on the calling
  // thread, as the host's worker thread would).
  int PendingWork() const { return static_cast<int>(m_work.size()); }
  void DoWork();
  // From now on each request is done inside schedule_work, on the thread
  // that runs the plug-in, as Ardour does while it exports.
  void DoWorkAtOnce() { m_workAtOnce = true; }

  // Saves the instance's state, ports and files, into `folder` (made if
  // needed) as "state.ttl" and the files beside it; false on failure.
  bool SaveState(const std::string& folder);
  // Restores the state saved in `folder`: the plug-in's own restore, and
  // with `ports` the ports through lilv's set_value. Without them it may be
  // called while another thread runs the instance (the plug-in's restore is
  // thread-safe; this host's ports are not).
  bool RestoreState(const std::string& folder, bool ports = true);

 private:
  Instance() = default;
  static int LogPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...);
  static int LogVprintf(LV2_Log_Handle handle, LV2_URID type, const char* format, va_list args);
  void ReadNotify();
  static LV2_Worker_Status Schedule(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                    const void* data);
  UridMap m_map;
  const LilvPlugin* m_plugin = nullptr;
  LilvInstance* m_instance = nullptr;
  int m_channels = 0;
  int32_t m_maxBlock = 0;
  std::vector<float> m_controls;  // by port index; only control ports used
  std::map<std::string, uint32_t> m_symbols;
  std::vector<uint32_t> m_audioIn, m_audioOut;
  uint32_t m_eventPort = 0;
  std::vector<std::vector<float>> m_inBuffers, m_outBuffers;
  std::vector<uint64_t> m_emptySequence;
  uint32_t m_notifyPort = UINT32_MAX;
  std::vector<uint64_t> m_notifyBuffer;
  uint32_t m_notifyCapacity = 0;
  int m_stateChanges = 0;
  std::vector<std::string> m_log;
  LV2_Log_Log m_logger{this, &LogPrintf, &LogVprintf};
  LV2_Options_Option m_options[3]{};
  std::vector<std::vector<uint8_t>> m_work;
  bool m_workAtOnce = false;
  LV2_Worker_Schedule m_schedule{this, &Schedule};
  LV2_Feature m_mapFeature{}, m_optionsFeature{}, m_logFeature{}, m_workerFeature{};
  const LV2_Feature* m_features[5]{};
};

}  // namespace lv2test
