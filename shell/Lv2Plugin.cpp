#include "shell/Lv2Plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "lv2/atom/atom.h"
#include "lv2/buf-size/buf-size.h"
#include "lv2/log/log.h"
#include "lv2/midi/midi.h"
#include "lv2/options/options.h"
#include "lv2/time/time.h"
#include "lv2/urid/urid.h"
#include "lv2/worker/worker.h"
#include "shell/Lv2Instance.h"
#include "shell/Lv2Ports.h"

namespace lv2plugin {
namespace {

// ---- Reading the event sequence; every size is checked against its container ----

// Atoms in a sequence or an object start on 8-byte boundaries.
uint64_t Padded(uint64_t size) {
  return (size + 7) & ~uint64_t{7};
}

// A number atom of any of the four kinds, into `value`.
bool ReadNumber(const Urids& u, const LV2_Atom* atom, double& value) {
  const void* body = atom + 1;
  if (atom->type == u.atomFloat && atom->size == sizeof(float)) {
    float v;
    std::memcpy(&v, body, sizeof v);
    value = v;
  } else if (atom->type == u.atomDouble && atom->size == sizeof(double)) {
    std::memcpy(&value, body, sizeof value);
  } else if (atom->type == u.atomInt && atom->size == sizeof(int32_t)) {
    int32_t v;
    std::memcpy(&v, body, sizeof v);
    value = v;
  } else if (atom->type == u.atomLong && atom->size == sizeof(int64_t)) {
    int64_t v;
    std::memcpy(&v, body, sizeof v);
    value = static_cast<double>(v);
  } else {
    return false;
  }
  return true;
}

// A time:Position object's body of `size` bytes. False when its properties
// do not fit in it: the object is then ignored as a whole.
bool ReadPosition(const Urids& u, const uint8_t* body, uint32_t size, PositionUpdate& update) {
  uint32_t offset = sizeof(LV2_Atom_Object_Body);
  while (offset < size) {
    if (size - offset < sizeof(LV2_Atom_Property_Body)) return false;
    LV2_Atom_Property_Body property;
    std::memcpy(&property, body + offset, sizeof property);
    if (property.value.size > size - offset - sizeof property) return false;
    // The value: its header and body copied out, aligned for reading.
    struct {
      LV2_Atom atom;
      double body[1];
    } value{};
    value.atom = property.value;
    const bool fits = property.value.size <= sizeof value.body;
    if (fits) std::memcpy(value.body, body + offset + sizeof property, property.value.size);
    double number = 0.0;
    if (fits && ReadNumber(u, &value.atom, number)) {
      if (property.key == u.timeBar) {
        update.hasBar = true, update.bar = number;
      } else if (property.key == u.timeBarBeat) {
        update.hasBarBeat = true, update.barBeat = number;
      } else if (property.key == u.timeBeatsPerBar) {
        update.hasBeatsPerBar = true, update.beatsPerBar = number;
      } else if (property.key == u.timeBeatUnit) {
        update.hasBeatUnit = true, update.beatUnit = number;
      } else if (property.key == u.timeBeatsPerMinute) {
        update.hasTempo = true, update.tempo = number;
      } else if (property.key == u.timeSpeed) {
        update.hasSpeed = true, update.speed = number;
      }
    }
    offset = static_cast<uint32_t>(
        std::min<uint64_t>(size, offset + Padded(sizeof property + property.value.size)));
  }
  return true;
}

// The length a MIDI message with this status byte has; 0 for what the
// scripts do not take (system exclusive, undefined and stray data bytes).
uint32_t MidiLength(uint8_t status) {
  if (status < 0x80) return 0;
  if (status < 0xF0) return (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
  switch (status) {
    case 0xF1:
    case 0xF3:
      return 2;
    case 0xF2:
      return 3;
    case 0xF6:
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
    case 0xFF:
      return 1;
    default:
      return 0;
  }
}

// One event of the sequence, read and checked.
struct Event {
  enum Kind { kNone, kMidi, kPosition } kind = kNone;
  uint32_t frame = 0;
  uint8_t midi[3] = {};
  PositionUpdate position;
};

// Walks a sequence whose header claims `size` body bytes.
class EventReader {
 public:
  EventReader(const Urids& u, const LV2_Atom_Sequence* sequence, uint32_t frames)
      : m_u(u), m_frames(frames) {
    if (sequence == nullptr || sequence->atom.type != u.atomSequence ||
        sequence->atom.size < sizeof(LV2_Atom_Sequence_Body)) {
      return;
    }
    // Only frame time stamps (unit 0 or frames); beats are not for audio.
    if (sequence->body.unit != 0) return;
    m_body = reinterpret_cast<const uint8_t*>(&sequence->body);
    m_size = sequence->atom.size;
    m_offset = sizeof(LV2_Atom_Sequence_Body);
  }

  // The next event this plug-in takes; false at the end. Time stamps out of
  // order or beyond the block are held to the block and to the previous one.
  bool Next(Event& event) {
    while (m_body != nullptr && m_size - m_offset >= sizeof(LV2_Atom_Event)) {
      LV2_Atom_Event header;
      std::memcpy(&header, m_body + m_offset, sizeof header);
      const uint32_t start = m_offset + static_cast<uint32_t>(sizeof header);
      if (header.body.size > m_size - start) {
        m_body = nullptr;  // runs past the sequence: nothing after it can be trusted
        return false;
      }
      m_offset = static_cast<uint32_t>(
          std::min<uint64_t>(m_size, m_offset + Padded(sizeof header + header.body.size)));
      const int64_t stamp = header.time.frames;
      const uint32_t last = m_frames > 0 ? m_frames - 1 : 0;
      const uint32_t frame = stamp < 0 ? 0 : stamp > last ? last : static_cast<uint32_t>(stamp);
      m_lastFrame = std::max(m_lastFrame, frame);
      event.frame = m_lastFrame;
      if (Read(header.body, m_body + start, event)) return true;
    }
    return false;
  }

 private:
  bool Read(const LV2_Atom& atom, const uint8_t* body, Event& event) const {
    if (atom.type == m_u.midiEvent) {
      if (atom.size == 0 || MidiLength(body[0]) != atom.size) return false;
      for (uint32_t i = 1; i < atom.size; ++i) {
        if (body[i] >= 0x80) return false;
      }
      event.kind = Event::kMidi;
      event.midi[0] = body[0];
      event.midi[1] = atom.size > 1 ? body[1] : 0;
      event.midi[2] = atom.size > 2 ? body[2] : 0;
      return true;
    }
    if ((atom.type == m_u.atomObject || atom.type == m_u.atomBlank) &&
        atom.size >= sizeof(LV2_Atom_Object_Body)) {
      LV2_Atom_Object_Body object;
      std::memcpy(&object, body, sizeof object);
      if (object.otype != m_u.timePosition) return false;
      event.kind = Event::kPosition;
      event.position = PositionUpdate{};
      return ReadPosition(m_u, body, atom.size, event.position);
    }
    return false;
  }

  const Urids& m_u;
  uint32_t m_frames;
  const uint8_t* m_body = nullptr;
  uint32_t m_size = 0, m_offset = 0;
  uint32_t m_lastFrame = 0;
};

// ---- The entry points ----

LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double rate, const char*,
                       const LV2_Feature* const* features) {
  LV2_URID_Map* map = nullptr;
  const LV2_Options_Option* options = nullptr;
  const LV2_Worker_Schedule* schedule = nullptr;
  for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
    if (std::strcmp(features[i]->URI, LV2_URID__map) == 0) {
      map = static_cast<LV2_URID_Map*>(features[i]->data);
    } else if (std::strcmp(features[i]->URI, LV2_OPTIONS__options) == 0) {
      options = static_cast<const LV2_Options_Option*>(features[i]->data);
    } else if (std::strcmp(features[i]->URI, LV2_WORKER__schedule) == 0) {
      schedule = static_cast<const LV2_Worker_Schedule*>(features[i]->data);
    }
  }
  Logger logger;
  logger.Take(features);
  if (map == nullptr) {
    logger.Error("the host offers no urid:map");
    return nullptr;
  }
  if (!std::isfinite(rate) || rate < 1.0 || rate > 1536000.0) {
    logger.Error("the host's sample rate cannot be used");
    return nullptr;
  }
  try {
    auto instance = std::make_unique<Instance>();
    instance->logger = logger;
    instance->map = map;
    instance->fxLoop = descriptor == Descriptor(true);
    instance->sampleRate = rate;
    Urids& u = instance->urids;
    auto m = [map](const char* uri) { return map->map(map->handle, uri); };
    u = {m(LV2_ATOM__Sequence),
         m(LV2_ATOM__Object),
         m(LV2_ATOM__Blank),
         m(LV2_ATOM__Int),
         m(LV2_ATOM__Long),
         m(LV2_ATOM__Float),
         m(LV2_ATOM__Double),
         m(LV2_MIDI__MidiEvent),
         m(LV2_TIME__Position),
         m(LV2_TIME__bar),
         m(LV2_TIME__barBeat),
         m(LV2_TIME__beatsPerBar),
         m(LV2_TIME__beatUnit),
         m(LV2_TIME__beatsPerMinute),
         m(LV2_TIME__speed),
         m(LV2_BUF_SIZE__maxBlockLength),
         m(LV2_BUF_SIZE__nominalBlockLength)};
    instance->stateUrids = {m(LV2_ATOM__Path), m(lv2ports::kTapeFileKey),
                            m(LV2_STATE__StateChanged)};
    // The largest block the host promises, else its usual one.
    int32_t maxBlock = 0, nominal = 0;
    for (const LV2_Options_Option* o = options; o != nullptr && o->key != 0; ++o) {
      if (o->type != u.atomInt || o->size != sizeof(int32_t) || o->value == nullptr) continue;
      int32_t value;
      std::memcpy(&value, o->value, sizeof value);
      if (o->key == u.maxBlockLength) maxBlock = value;
      if (o->key == u.nominalBlockLength) nominal = value;
    }
    const int32_t largest = maxBlock > 0 ? maxBlock : nominal;
    if (largest > 0) instance->maxSlice = static_cast<uint32_t>(std::min<int32_t>(largest, 65536));
    instance->silence.assign(instance->maxSlice, 0.0f);
    instance->discard.assign(instance->maxSlice, 0.0f);
    for (int i = 0; i < kMaxMidiBatch; ++i) {
      instance->midi[i].type = kVstMidiType;
      instance->midi[i].byteSize = sizeof(VstMidiEvent);
      instance->batch.events[i] = reinterpret_cast<VstEvent*>(&instance->midi[i]);
    }

    instance->effect = std::make_unique<Lv2Effect>(instance->fxLoop, instance->logger);
    // With the host's worker the tapes are made and freed there; without,
    // by the process's tape thread, as for the VST build.
    if (schedule != nullptr && schedule->schedule_work != nullptr) {
      instance->schedule = schedule;
      instance->effect->Engine().ServeTapesWith(instance->tapeServer);
    }
    instance->effect->setSampleRate(static_cast<float>(rate));
    instance->effect->setBlockSize(static_cast<VstInt32>(instance->maxSlice));
    return instance.release();
  } catch (const std::exception& e) {
    char text[256];
    std::snprintf(text, sizeof text, "cannot create the effect: %s", e.what());
    logger.Error(text);
  } catch (...) {
    logger.Error("cannot create the effect");
  }
  return nullptr;
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
  auto* instance = static_cast<Instance*>(handle);
  const bool fx = instance->fxLoop;
  if (port < static_cast<uint32_t>(kNumParams)) {
    instance->controls[port] = static_cast<const float*>(data);
  } else if (port == lv2ports::kEvents) {
    instance->events = static_cast<const LV2_Atom_Sequence*>(data);
  } else if (port < lv2ports::FirstAudioOut(fx)) {
    instance->audioIn[port - lv2ports::kFirstAudioIn] = static_cast<const float*>(data);
  } else if (port < lv2ports::NotifyPort(fx)) {
    instance->audioOut[port - lv2ports::FirstAudioOut(fx)] = static_cast<float*>(data);
  } else if (port == lv2ports::NotifyPort(fx)) {
    instance->notify = static_cast<LV2_Atom_Sequence*>(data);
  }
}

void Activate(LV2_Handle handle) {
  static_cast<Instance*>(handle)->effect->resume();
}

void Deactivate(LV2_Handle handle) {
  static_cast<Instance*>(handle)->effect->suspend();
}

void Cleanup(LV2_Handle handle) {
  auto* instance = static_cast<Instance*>(handle);
  // A host that frees the plug-in before its editor: the editor closes now.
  if (Lv2EditorLink* link = instance->effect->EditorLink()) link->InstanceGone();
  delete instance;
}

// The controls a press of which acts once; after a restore they are not
// acted on until the host moves them.
bool IsMomentary(int id) {
  return id == kTapRecord || id == kTapTempo || id == kClearLoop;
}

// The control ports the host moved since the last run (after a restore, as
// PortsAfterRestore says).
void TakeControls(Instance& instance) {
  int after = instance.portsAfterRestore.load(std::memory_order_relaxed);
  if (after != kPortsAsUsual) {
    after = instance.portsAfterRestore.exchange(kPortsAsUsual, std::memory_order_acquire);
  }
  if (after == kPortsTakeAll) instance.controlsTaken = false;
  for (int id = 0; id < kNumParams; ++id) {
    const float* port = instance.controls[id];
    if (port == nullptr) continue;
    const float value = *port;
    if (instance.controlsTaken && value == instance.lastControls[id]) continue;
    instance.lastControls[id] = value;
    if (after == kPortsAdopt || (after == kPortsTakeAll && IsMomentary(id))) continue;
    instance.effect->SetHostValue(id, value);
  }
  instance.controlsTaken = true;
}

// The notify port's sequence, emptied for this run; its capacity (the
// size the host gave it) into `capacity`.
void StartNotify(Instance& instance, uint32_t& capacity) {
  LV2_Atom_Sequence* notify = instance.notify;
  if (notify == nullptr) return;
  capacity = notify->atom.size;
  notify->atom.type = instance.urids.atomSequence;
  if (capacity < sizeof(LV2_Atom_Sequence_Body)) {
    notify->atom.size = 0;  // no room even for the sequence's header: nothing said
    return;
  }
  notify->atom.size = sizeof(LV2_Atom_Sequence_Body);
  notify->body.unit = 0;
  notify->body.pad = 0;
}

// Tells the host at `frame` that the state changed: an object of type
// state:StateChanged with no properties. Dropped when the port has no room.
void NotifyStateChanged(Instance& instance, uint32_t capacity, uint32_t frame) {
  LV2_Atom_Sequence* notify = instance.notify;
  constexpr uint32_t kEventBytes = sizeof(LV2_Atom_Event) + sizeof(LV2_Atom_Object_Body);
  if (notify == nullptr || capacity < sizeof(LV2_Atom_Sequence_Body) + kEventBytes) return;
  auto* event = reinterpret_cast<LV2_Atom_Event*>(&notify->body + 1);
  event->time.frames = frame;
  event->body.size = sizeof(LV2_Atom_Object_Body);
  event->body.type = instance.urids.atomObject;
  auto* object = reinterpret_cast<LV2_Atom_Object_Body*>(event + 1);
  object->id = 0;
  object->otype = instance.stateUrids.stateChanged;
  notify->atom.size += kEventBytes;
}

void FlushMidi(Instance& instance) {
  if (instance.batch.numEvents == 0) return;
  instance.effect->processEvents(reinterpret_cast<VstEvents*>(&instance.batch));
  instance.batch.numEvents = 0;
}

// Frames from..to of the block through the engine, as one VST block.
void ProcessPiece(Instance& instance, uint32_t from, uint32_t to) {
  const int channels = lv2ports::Channels(instance.fxLoop);
  float* in[TapeEngine::kMaxChannels];
  float* out[TapeEngine::kMaxChannels];
  for (int c = 0; c < channels; ++c) {
    in[c] = instance.audioIn[c] != nullptr ? const_cast<float*>(instance.audioIn[c]) + from
                                           : instance.silence.data();
    out[c] =
        instance.audioOut[c] != nullptr ? instance.audioOut[c] + from : instance.discard.data();
  }
  const uint32_t frames = to - from;
  instance.effect->SetTransport(instance.transport.Info());
  instance.effect->processReplacing(in, out, static_cast<VstInt32>(frames));
  instance.transport.Advance(frames, instance.sampleRate);
}

// The block in pieces of at most the largest block, cut where an event
// takes effect: a time:Position or MIDI message at a frame starts a piece,
// so what the host sends acts on the frame it names, whatever the host's
// block length.
void Run(LV2_Handle handle, uint32_t frames) {
  Instance& instance = *static_cast<Instance*>(handle);
  instance.effect->NoteRunThread();
  TakeControls(instance);
  uint32_t notifyCapacity = 0;
  StartNotify(instance, notifyCapacity);
  bool recorded = false;
  uint32_t recordedAt = 0;
  EventReader reader(instance.urids, instance.events, frames);
  Event event;
  bool pending = reader.Next(event);
  uint32_t start = 0;
  do {
    // What is due at the start of the piece.
    while (pending && event.frame <= start) {
      if (event.kind == Event::kPosition) {
        instance.transport.Apply(event.position);
      } else {
        if (instance.batch.numEvents == kMaxMidiBatch) FlushMidi(instance);
        VstMidiEvent& m = instance.midi[instance.batch.numEvents++];
        m.deltaFrames = 0;
        m.midiData[0] = static_cast<char>(event.midi[0]);
        m.midiData[1] = static_cast<char>(event.midi[1]);
        m.midiData[2] = static_cast<char>(event.midi[2]);
      }
      pending = reader.Next(event);
    }
    FlushMidi(instance);
    uint32_t end = std::min(frames, start + instance.maxSlice);
    if (pending) end = std::min(end, event.frame);
    if (end > start) ProcessPiece(instance, start, end);
    if (!recorded && instance.effect->TakeLoopRecorded()) {
      recorded = true;
      recordedAt = start;
    }
    start = end;
  } while (start < frames);
  if (recorded) NotifyStateChanged(instance, notifyCapacity, recordedAt);
  // Tapes to make or free: the host's worker is asked once for all of this
  // block's (a host that cannot take the request now gets it next block).
  if (instance.schedule != nullptr && instance.tapeServer.TakeWanted()) {
    const uint8_t serve = 1;
    if (instance.schedule->schedule_work(instance.schedule->handle, sizeof serve, &serve) !=
        LV2_WORKER_SUCCESS) {
      instance.tapeServer.Wake();
    }
  }
}

// The host's worker thread: makes and frees the tapes run() asked for.
// Nothing goes back to run(): the audio thread collects a made tape itself.
LV2_Worker_Status Work(LV2_Handle handle, LV2_Worker_Respond_Function, LV2_Worker_Respond_Handle,
                       uint32_t, const void*) {
  static_cast<Instance*>(handle)->effect->Engine().ServeTapes();
  return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status WorkResponse(LV2_Handle, uint32_t, const void*) {
  return LV2_WORKER_SUCCESS;
}

const LV2_Worker_Interface kWorkerInterface = {Work, WorkResponse, nullptr};

const void* ExtensionData(const char* uri) {
  if (std::strcmp(uri, LV2_STATE__interface) == 0) return &StateInterface();
  if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &kWorkerInterface;
  return nullptr;
}

const LV2_Descriptor kDescriptors[2] = {
    {lv2ports::PluginUri(false), Instantiate, ConnectPort, Activate, Run, Deactivate, Cleanup,
     ExtensionData},
    {lv2ports::PluginUri(true), Instantiate, ConnectPort, Activate, Run, Deactivate, Cleanup,
     ExtensionData},
};

}  // namespace

void Logger::Take(const LV2_Feature* const* features) {
  LV2_Log_Log* log = nullptr;
  LV2_URID_Map* map = nullptr;
  for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
    if (std::strcmp(features[i]->URI, LV2_LOG__log) == 0) {
      log = static_cast<LV2_Log_Log*>(features[i]->data);
    } else if (std::strcmp(features[i]->URI, LV2_URID__map) == 0) {
      map = static_cast<LV2_URID_Map*>(features[i]->data);
    }
  }
  if (log == nullptr || map == nullptr) return;
  m_log = log;
  m_error = map->map(map->handle, LV2_LOG__Error);
  m_warning = map->map(map->handle, LV2_LOG__Warning);
}

void Logger::Error(const char* text) const {
  Write(m_error, text);
}

void Logger::Warning(const char* text) const {
  Write(m_warning, text);
}

void Logger::Write(LV2_URID level, const char* text) const {
  if (m_log != nullptr) {
    m_log->printf(m_log->handle, level, "Veltrane: %s\n", text);
  } else {
    std::fprintf(stderr, "Veltrane: %s\n", text);
    std::fflush(stderr);
  }
}

void Lv2Effect::WriteNotice(const std::string& text) {
  m_logger.Warning(m_noticeSource.empty() ? text.c_str() : (m_noticeSource + ": " + text).c_str());
}

const LV2_Descriptor* Descriptor(bool fxLoop) {
  return &kDescriptors[fxLoop ? 1 : 0];
}

}  // namespace lv2plugin
