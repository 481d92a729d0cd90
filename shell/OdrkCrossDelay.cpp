#include "shell/OdrkCrossDelay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "osc/OSCHelper.h"
#include "platform/SystemInfo.h"
#include "shell/OdrkEditor.h"
#include "shell/OdrkInstanceTracker.h"
#include "shell/Housekeeper.h"
#include "shell/Preferences.h"
#include "shell/StateChunk.h"
#include "shell/VTLuaMIDIHelper.h"

namespace {

constexpr int32_t kMemoryFloor =
    134217728;  // 128 MiB: kept back for the host, and the least budget
constexpr uint64_t kMemoryCeiling = 2147483647;  // the budget is a signed 32-bit byte count

const OdrkCrossDelay::BuildIdentity kStandard = {"Veltrane", 2, VstFourCC('O', 'D', 'v', 't')};
const OdrkCrossDelay::BuildIdentity kFxLoop = {"Veltrane Fx Loop", 6,
                                               VstFourCC('O', 'D', 'v', 'f')};

// Writes a property's answer through the caller's data pointer.
template <typename T>
int32_t Answer(void* data, T value) {
  if (data == nullptr) return kErrInvalidParameter;
  std::memcpy(data, &value, sizeof value);
  return kNoErr;
}

}  // namespace

const OdrkCrossDelay::BuildIdentity& OdrkCrossDelay::Identity(bool isFxLoop) {
  return isFxLoop ? kFxLoop : kStandard;
}

OdrkCrossDelay::MemoryBudget OdrkCrossDelay::ComputeMemoryBudget(uint64_t physicalBytes,
                                                                 const std::string& processName) {
  if (processName == "auval" || processName == "auvaltool") return {kMemoryFloor, true};
  const int64_t physical = static_cast<int64_t>(std::min(physicalBytes, kMemoryCeiling));
  return {static_cast<int32_t>(std::max<int64_t>(physical - kMemoryFloor, kMemoryFloor)), false};
}

namespace {

// The tape's memory budget for this machine and host, said once.
int32_t AnnouncedMemoryBudget() {
  const OdrkCrossDelay::MemoryBudget budget = OdrkCrossDelay::ComputeMemoryBudget(
      platform::PhysicalMemoryBytes(), platform::HostProcessName());
  if (budget.loweredForValidator) {
    std::printf("WARNING: Veltrane artificially lowering RAM limit for auval\n");
  }
  std::printf("m_physicalRamSize %.2lfGB\n", budget.bytes / 1073741824.0);
  std::fflush(stdout);
  return budget.bytes;
}

}  // namespace

OdrkCrossDelay::OdrkCrossDelay(audioMasterCallback audioMaster, bool isFxLoop)
    : OdrkAuBase(audioMaster, kNumPrograms, OdrkProgramBasic::Factory),
      m_engine(isFxLoop, getSampleRate(), AnnouncedMemoryBudget()) {
  // The script host and the OSC server, each holding the other.
  m_scriptHost = std::make_unique<VTLuaMIDIHelper>(this, nullptr);
  m_osc = std::make_unique<OD::OSCHelper>(this, m_scriptHost.get());
  m_scriptHost->SetOsc(m_osc.get());

  // The MIDI scripts run their main chunks now.
  m_scriptHost->LuaInit();

  const BuildIdentity& identity = Identity(isFxLoop);
  setNumInputs(identity.channels);
  setNumOutputs(identity.channels);
  setUniqueID(identity.uniqueId);
  canMono();
  canProcessReplacing();
  programsAreChunks();  // the host keeps the tape with its project

  for (int p = 0; p < kNumPrograms; ++p) {
    for (int id = 0; id < kNumParams; ++id) {
      m_programs[p]->SetParameter(id, PresetValue(esPresets[p], id));
    }
    m_programs[p]->SetName(esPresets[p].name);
  }

  Initialize();

  OdrkInstanceTracker::AddInstance(this);
}

OdrkCrossDelay::~OdrkCrossDelay() {
  StopHousekeeping();
  // A host may destroy the plug-in with its editor open: the editor's view
  // draws from this effect's data, so it closes before any of it goes.
  if (AEffEditor* editor = getEditor()) editor->close();
  // Then, so no other instance can reach this one any more.
  OdrkInstanceTracker::RemoveInstance(this);
  Cleanup();
  {
    // Scripts (timers) stop reaching the OSC server before it goes.
    std::lock_guard guard(m_scriptHost->ScriptLock());
    m_scriptHost->SetOsc(nullptr);
  }
  m_osc.reset();         // its server stops before the script state it calls into
  m_scriptHost.reset();  // its timers are removed before its state closes
}

VstInt32 OdrkCrossDelay::processEvents(VstEvents* events) {
  NoteAudioThread();
  return m_scriptHost->HandleVstEvents(events);
}

int32_t OdrkCrossDelay::Initialize() {
  TakeParameterValues(m_blockParams);
  m_engine.prepare(getSampleRate(), static_cast<uint32_t>(getBlockSize()), m_blockParams);
  ReadPreferenceGlobals();
  if (g_midiOutput.load(std::memory_order_relaxed)) CreateMIDITask();
  m_osc->CreateTask();
  m_scriptHost->UpdateGlobals();
  return kNoErr;
}

void OdrkCrossDelay::Cleanup() {
  DestroyMIDITask();
}

void OdrkCrossDelay::resume() {
  TakeParameterValues(m_blockParams);
  m_engine.prepare(getSampleRate(), static_cast<uint32_t>(std::max<VstInt32>(getBlockSize(), 0)),
                   m_blockParams);
  // A tape restored while switched off, at a rate the host has changed since.
  if (!m_restoredChunk.empty() && m_engine.SampleRate() != m_restoredAtRate) {
    statechunk::Contents contents;
    std::string error;
    if (statechunk::Parse(m_restoredChunk.data(), m_restoredChunk.size(), contents, error) &&
        contents.hasTape) {
      RestoreTape(contents.tape);
    }
  }
  std::vector<uint8_t>().swap(m_restoredChunk);
  AudioEffectX::resume();
  // Asked again on purpose: some hosts forget the first request.
  wantEvents(1);
  StartHousekeeping();
  NoteProcessing(true);
}

void OdrkCrossDelay::setBlockSize(VstInt32 blockSize) {
  AudioEffectX::setBlockSize(blockSize);
  m_engine.SetLargestBlock(static_cast<uint32_t>(std::max<VstInt32>(blockSize, 0)));
}

void OdrkCrossDelay::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) {
  NoteAudioThread();
  m_scriptHost->RunQueuedMidi();  // MIDI that waited for the scripts, in order
  TakeParameterValues(m_blockParams);
  TapeEngine::Block block{inputs, outputs, static_cast<unsigned long>(sampleFrames),
                          &m_blockParams, HostTransportInfo(), {}};
  block.settings.roundedTempos = g_roundedTempos.load(std::memory_order_relaxed);
  block.settings.legacyFilter = g_legacyFilter.load(std::memory_order_relaxed);
  m_engine.process(block, m_engineOutput);
  for (int i = 0; i < m_engineOutput.numChanges; ++i) {
    SetParameter(m_engineOutput.changedIds[i], m_engineOutput.changedValues[i],
                 ParameterSource::kEngine);
  }
  if (m_engineOutput.clockSignals != 0) SignalMidiTask(m_engineOutput.clockSignals);
}

void OdrkCrossDelay::TakeParameterValues(ParameterValues& values) const {
  CurrentProgram()->GetParameters(values.values);
}

TransportInfo OdrkCrossDelay::HostTransportInfo() {
  TransportInfo info;
  if (const VstTimeInfo* time = getTimeInfo(kVstTempoValid)) {
    info.tempoValid = (time->flags & kVstTempoValid) != 0;
    info.tempo = time->tempo;
    info.positionValid = (time->flags & kVstPpqPosValid) != 0;
    info.position = time->ppqPos;
    info.barStartValid = (time->flags & kVstBarsValid) != 0;
    info.barStart = time->barStartPos;
    info.signatureValid = (time->flags & kVstTimeSigValid) != 0;
    info.numerator = time->timeSigNumerator;
    info.denominator = time->timeSigDenominator;
    info.playing = (time->flags & kVstTransportPlaying) != 0;
  }
  info.offline = getCurrentProcessLevel() == kVstProcessLevelOffline;
  return info;
}

void OdrkCrossDelay::NotifySubscribers(int id, float value) {
  if (m_osc != nullptr) m_osc->NotifySetParam(id, value);
}

void OdrkCrossDelay::FollowParameterChange(int id) {
  if (m_engine.TapTempoValid() && (id == kBeats || id == kBeatDivisor || id == kTriplet)) {
    // The delay follows the tap-derived tempo.
    const double seconds = BeatLength(GetParameterValue(kBeats), GetParameterValue(kBeatDivisor),
                                      GetParameterValue(kTriplet), Tempo());
    SetParameter(kDelayTime, static_cast<float>(seconds), ParameterSource::kEngine);
  }
  if (id == kOscPortOffset) ApplyOscPortOffset();
}

void OdrkCrossDelay::setProgram(VstInt32 program) {
  m_engine.ForgetTapTempo();
  OdrkAuBase::setProgram(program);
  if (OdrkEditor* editor = Editor()) editor->NoteProgramChange();
  ApplyOscPortOffset();
}

void OdrkCrossDelay::ApplyOscPortOffset() {
  // Binding a socket and starting threads is for the housekeeping thread.
  if (OnAudioThread()) {
    m_oscPortWanted.store(true, std::memory_order_release);
  } else {
    MoveOscServer();
  }
}

void OdrkCrossDelay::suspend() {
  StopHousekeeping();
  NoteProcessing(false);
  AudioEffectX::suspend();
}

void OdrkCrossDelay::StartHousekeeping() {
  housekeeping::Join(this, [](void* self) { static_cast<OdrkCrossDelay*>(self)->RunHousekeeping(); });
}

void OdrkCrossDelay::StopHousekeeping() {
  housekeeping::Leave(this);
  RunHousekeeping();  // what the last blocks noted
}

void OdrkCrossDelay::RunHousekeeping() {
  std::lock_guard<std::mutex> guard(m_housekeepingLock);
  if (m_oscPortWanted.exchange(false, std::memory_order_acquire)) MoveOscServer();
  if (TakeDisplayRequest()) updateDisplay();
}

void OdrkCrossDelay::MoveOscServer() {
  const int offset = static_cast<int>(std::trunc(GetParameterValue(kOscPortOffset)));
  const int port = offset != 0 ? g_OSCBasePort.load() + offset : 0;
  // Hosts send automation again and again: a server already serving the
  // port is left alone rather than closed and opened anew.
  // The offset is set from the host's threads and from OSC's own /set.
  if (port == m_oscListenPort.load() && (port == 0 || m_osc->CurrentPort() == port)) return;
  m_oscListenPort.store(port);
  if (port != 0) {
    m_osc->SetPort(port);
  } else {
    m_osc->Disable();
  }
}

bool OdrkCrossDelay::getEffectName(char* name) {
  CopyHostText(name, Identity(IsFxLoop()).name, kVstMaxEffectNameLen);
  return true;
}

bool OdrkCrossDelay::getProductString(char* text) {
  CopyHostText(text, Identity(IsFxLoop()).name, kVstMaxProductStrLen);
  return true;
}

VstInt32 OdrkCrossDelay::canDo(char* text) {
  return std::strcmp(text, "receiveVstMidiEvent") == 0 ? 1 : 0;
}

// ---- Property interface ----

int32_t OdrkCrossDelay::GetParameterValueStrings(uint32_t scope, uint32_t id,
                                                 const ValueStringList** out) {
  if (out == nullptr) return kNoErr;  // the caller asks whether the property exists
  const ValueStringList* list = id < kNumParams ? ValueStringsFor(static_cast<int>(id)) : nullptr;
  if (scope != 0 || list == nullptr) return kErrInvalidParameter;
  *out = list;
  return kNoErr;
}

int32_t OdrkCrossDelay::GetProperty(uint32_t property, uint32_t scope, uint32_t element,
                                    void* data) {
  switch (property) {
    case kPropertyParameterStringFromValue: {
      auto* request = static_cast<ParameterStringFromValue*>(data);
      if (request == nullptr || request->id != kFilterType) return kErrInvalidParameter;
      const float value =
          request->value != nullptr ? *request->value : GetParameterValue(kFilterType);
      request->text = FilterTypeText(value);
      return kNoErr;
    }
    case kPropertyDataToGui:
      return Answer(data, &m_engine.Data());
    case kPropertyIsFxLoop:
      return Answer<uint8_t>(data, IsFxLoop() ? 1 : 0);
    case kPropertyWaveformVertices:
      return Answer(data, m_engine.Waveform());
    default:
      return kErrInvalidProperty;
  }
}

int32_t OdrkCrossDelay::GetPropertyInfo(uint32_t property, uint32_t scope, uint32_t element,
                                        uint32_t* size, bool* writable) {
  struct Info {
    uint32_t property, size;
    bool writable;
  };
  // The sizes of what the properties carry on this machine: the records and
  // pointers are those a caller of this build passes.
  static constexpr Info kInfos[] = {
      {kPropertyParameterStringFromValue, sizeof(ParameterStringFromValue), false},
      {kPropertyDataToGui, sizeof(const DataToGui*), false},
      {kPropertySkinChanged, sizeof(uint32_t), true},
      {kPropertyMidiRxChanged, sizeof(uint8_t), true},
      {kPropertyIsFxLoop, sizeof(uint8_t), false},
      {kPropertyWaveformEnabled, sizeof(uint8_t), true},
      {kPropertyWaveformVertices, sizeof(const float*), false},
  };
  for (const Info& info : kInfos) {
    if (info.property != property) continue;
    if (size != nullptr) *size = info.size;
    if (writable != nullptr) *writable = info.writable;
    return kNoErr;
  }
  return kErrInvalidProperty;
}

int32_t OdrkCrossDelay::SetProperty(uint32_t property, uint32_t scope, uint32_t element,
                                    const void* data, uint32_t size) {
  switch (property) {
    case kPropertySkinChanged:
      return kNoErr;
    case kPropertyMidiRxChanged:
      m_scriptHost->UpdateGlobals();
      return kNoErr;
    case kPropertyWaveformEnabled:
      if (data == nullptr) return kErrInvalidParameter;
      m_engine.SetWaveformEnabled(*static_cast<const uint8_t*>(data) != 0);
      return kNoErr;
    default:
      return kErrInvalidProperty;
  }
}
