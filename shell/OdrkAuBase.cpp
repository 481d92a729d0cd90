/*
 * Builds a plug-in base class over the VST SDK's AudioEffectX that keeps parameters in real units
 * and converts to and from the host's normalised values in setParameter, getParameter and
 * automation. SetParameter stores a value: it drops non-finite values, clamps to the parameter's
 * table row, updates the editor and then acts according to where the change came from. A small
 * property interface sits alongside: the base answers every query with an error for a derived
 * effect to override, vendor-specific dispatcher calls and the AudioUnit* functions reach it, and
 * listeners are called after each successful set. The latest notice text is held under a lock,
 * with a serial published atomically beside it.
 */
#include "shell/OdrkAuBase.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "shell/OdrkEditor.h"

namespace {

// Text limits at the host boundary, terminator included.
constexpr int kParamNameBytes = 16;
constexpr int kParamLabelBytes = 8;
constexpr int kParamDisplayBytes = 24;
constexpr int kIndexFallbackBytes = 8;
// This many listeners can be added before the vector has to grow.
constexpr size_t kPropertyListenerReserve = 32;

// All host text goes through CopyHostText with the buffer size including the terminator.
void CopyText(char* out, const char* text, int size) {
  CopyHostText(out, text, static_cast<size_t>(size));
}

}  // namespace

void float2string(float x, char* text, int size) {
  // Fewer decimals as the value grows, for example 3.14159 gives "3.142", 123.45 gives "123.5" and
  // 1234.7 gives "1235".
  const char* format = x < 10.0f ? "%.3f" : x < 100.0f ? "%.2f" : x < 1000.0f ? "%.1f" : "%.0f";
  std::snprintf(text, size, format, static_cast<double>(x));
}

OdrkAuBase::OdrkAuBase(audioMasterCallback audioMaster, VstInt32 numPrograms,
                       ProgramFactory factory)
    : AudioEffectX(audioMaster, numPrograms, kNumParams) {
  // Each program starts with every parameter at its table default and the name "Defaults".
  m_programs.reserve(numPrograms);
  for (int p = 0; p < numPrograms; ++p) {
    m_programs.emplace_back(factory());
    for (int id = 0; id < kNumParams; ++id) {
      m_programs[p]->SetParameter(id, astParamInfos[id].defaultValue);
    }
    m_programs[p]->SetName("Defaults");
  }
}

OdrkAuBase::~OdrkAuBase() = default;

void OdrkAuBase::PostNotice(std::string text) {
  // Not checked against the audio thread's identity: a host that renders and
  // saves on one thread (a renderer, a test) calls here from the thread it
  // processes on, between blocks.
  if (text.size() > kNoticeMaxBytes) {
    // Not inside a character: back up over UTF-8 continuation bytes.
    size_t end = kNoticeMaxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // If byte kNoticeMaxBytes is the second byte of a two-byte character, end moves back one to
    // its lead byte and the whole character is cut.
    text.resize(end);
  }
  for (char& c : text) {
    // Control bytes and DEL become spaces; bytes of 0x80 and above are left, so UTF-8 text
    // survives.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  Notice notice{std::move(text), 0, std::chrono::steady_clock::now()};
  {
    const std::lock_guard<std::mutex> guard(m_noticeLock);
    // Serials rise by one per notice; the atomic copy lets a reader see that a new notice exists
    // without taking the lock.
    notice.serial = m_notice.serial + 1;
    std::swap(m_notice, notice);
    m_noticeSerial.store(m_notice.serial, std::memory_order_release);
  }
  // The notice it replaced is freed here, outside the lock.
}

OdrkAuBase::Notice OdrkAuBase::LatestNotice() const {
  const std::lock_guard<std::mutex> guard(m_noticeLock);
  // Returns a copy, so the caller holds no reference into the locked state.
  return m_notice;
}

OdrkEditor* OdrkAuBase::Editor() const {
  // Every editor this effect is given is an OdrkEditor.
  return static_cast<OdrkEditor*>(getEditor());
}

void OdrkAuBase::setParameter(VstInt32 id, float normalised) {
  SetParameter(id, RealFromNormalised(id, normalised), ParameterSource::kHost);
}

bool OdrkAuBase::SetParameter(int id, float value, ParameterSource source) {
  if (!std::isfinite(value)) return false;
  const ParamInfo& row = astParamInfos[id];
  // A value outside the range is clamped rather than refused, so 1.5 on a 0 to 1 parameter is
  // stored as 1.
  value = std::clamp(value, row.minimum, row.maximum);
  SetParameterValue(id, value);
  if (OdrkEditor* editor = Editor()) editor->setParameter(id, value);
  // Each case below is exactly one source: a host change is not automated back to the host, an
  // editor change is, and an engine change only asks for a redraw and skips FollowParameterChange.
  ParameterStored(id, value, source);
  switch (source) {
    case ParameterSource::kHost:
      FollowParameterChange(id);
      NotifySubscribers(id, value);
      break;
    case ParameterSource::kEditor:
      SetParameterAutomated(id, value);
      FollowParameterChange(id);
      break;
    case ParameterSource::kScript:
    case ParameterSource::kOsc:
      RequestDisplayUpdate();
      FollowParameterChange(id);
      break;
    case ParameterSource::kEngine:
      RequestDisplayUpdate();
      break;
  }
  return true;
}

void OdrkAuBase::RequestDisplayUpdate() {
  // On the audio thread only an atomic flag is set and updateDisplay is not called; on any other
  // thread the host is told at once.
  if (OnAudioThread()) {
    m_displayWanted.store(true, std::memory_order_release);
  } else {
    updateDisplay();
  }
}

float OdrkAuBase::getParameter(VstInt32 id) {
  return NormalisedFromReal(id, GetParameterValue(id));
}

void OdrkAuBase::getParameterName(VstInt32 id, char* text) {
  CopyText(text, astParamInfos[id].name, kParamNameBytes);
}

void OdrkAuBase::getParameterLabel(VstInt32 id, char* text) {
  CopyText(text, UnitLabel(astParamInfos[id].unit), kParamLabelBytes);
}

void OdrkAuBase::getParameterDisplay(VstInt32 id, char* text) {
  const float v = GetParameterValue(id);
  const ParamUnit unit = astParamInfos[id].unit;

  // Property 33 for the current value: a text, or null.
  auto textFromValue = [&]() -> const char* {
    // Both pointers start null, and the text is only used when the property call returns kNoErr.
    ParameterStringFromValue request{static_cast<uint32_t>(id), nullptr, nullptr};
    if (GetProperty(kPropertyParameterStringFromValue, 0, 0, &request) != kNoErr) return nullptr;
    return request.text;
  };

  if (unit == ParamUnit::Indexed) {
    // Truncation means 2.9 shows entry 2; a negative or too-large index is printed as a number
    // instead.
    const int index = static_cast<int>(std::trunc(v));
    const ValueStringList* list = nullptr;
    if (GetParameterValueStrings(0, id, &list) == kNoErr && list != nullptr) {
      if (index >= 0 && index < list->count) {
        CopyText(text, list->strings[index], kParamDisplayBytes);
      } else {
        std::snprintf(text, kParamDisplayBytes, "%d", index);
      }
    } else if (const char* t = textFromValue()) {
      CopyText(text, t, kParamDisplayBytes);
    } else {
      // This last fallback writes at most 7 digits and a terminator.
      std::snprintf(text, kIndexFallbackBytes, "%d", index);
    }
    return;
  }
  if (unit == ParamUnit::Boolean) {
    CopyText(text, v != 0.0f ? "On" : "Off", kParamDisplayBytes);
    return;
  }
  if (const char* t = textFromValue()) {
    CopyText(text, t, kParamDisplayBytes);
  } else if (v >= 0.0f) {
    float2string(v, text, kParamDisplayBytes);
  } else {
    // The sign is written by hand and the magnitude formatted, so -12.34 picks the "%.2f" rule for
    // 12.34 and shows "-12.34"; float2string would treat every negative value as under 10.
    text[0] = '-';
    float2string(-v, text + 1, kParamDisplayBytes - 1);
  }
}

void OdrkAuBase::setProgramName(char* name) {
  CurrentProgram()->SetName(name);
}

void OdrkAuBase::getProgramName(char* name) {
  CopyText(name, CurrentProgram()->GetName(), OdrkProgramBasic::kNameBytes);
}

bool OdrkAuBase::getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) {
  if (!IsValidProgramIndex(index)) return false;
  CopyText(text, m_programs[index]->GetName(), OdrkProgramBasic::kNameBytes);
  return true;
}

bool OdrkAuBase::getVendorString(char* text) {
  CopyText(text, "Odrisk", kVstMaxVendorStrLen);
  return true;
}

VstIntPtr OdrkAuBase::SetParameterAutomated(int id, float value) {
  return HostCall(audioMasterAutomate, id, 0, nullptr, NormalisedFromReal(id, value));
}

VstIntPtr OdrkAuBase::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                 float opt) {
  const bool get = index == kVendorGetProperty;
  // Only the vendor-specific get and set property calls are handled here; every other opcode goes
  // to the base class.
  if (opcode != effVendorSpecific || (!get && index != kVendorSetProperty)) {
    return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
  }
  // Checked here once: a property this effect offers, with exactly the size
  // it carries. The effect itself refuses the direction a property lacks.
  if (ptr == nullptr || value < 0 || value > UINT32_MAX) return 0;
  const auto property = static_cast<uint32_t>(value);
  uint32_t size = 0;
  if (GetPropertyInfo(property, 0, 0, &size, nullptr) != kNoErr) return 0;
  if (opt != static_cast<float>(size)) return 0;
  const int32_t result = get ? AudioUnitGetProperty(this, property, 0, 0, ptr, &size)
                             : AudioUnitSetProperty(this, property, 0, 0, ptr, size);
  // The host is given 1 for success and 0 for any failure, with no error code.
  return result == kNoErr ? 1 : 0;
}

// ---- Property interface: the base offers nothing; the effect overrides ----

int32_t OdrkAuBase::GetParameterValueStrings(uint32_t, uint32_t, const ValueStringList**) {
  // Every property call in the base fails, so an effect that overrides none of these offers no
  // properties.
  return kErrInvalidParameter;
}

int32_t OdrkAuBase::GetProperty(uint32_t, uint32_t, uint32_t, void*) {
  return kErrInvalidProperty;
}

int32_t OdrkAuBase::GetPropertyInfo(uint32_t, uint32_t, uint32_t, uint32_t*, bool*) {
  return kErrInvalidProperty;
}

int32_t OdrkAuBase::SetProperty(uint32_t, uint32_t, uint32_t, const void*, uint32_t) {
  return kErrInvalidProperty;
}

int32_t OdrkAuBase::AddPropertyListener(uint32_t property, PropertyListenerProc callback,
                                        void* userData) {
  if (m_propertyListeners.capacity() == 0) m_propertyListeners.reserve(kPropertyListenerReserve);
  m_propertyListeners.push_back({property, callback, userData});
  return kNoErr;
}

int32_t OdrkAuBase::RemovePropertyListener(uint32_t property, PropertyListenerProc callback) {
  // Walking backwards lets erase remove every matching entry without shifting an entry still to be
  // visited.
  for (size_t i = m_propertyListeners.size(); i-- > 0;) {
    const PropertyListener& l = m_propertyListeners[i];
    if (l.property == property && l.callback == callback) {
      m_propertyListeners.erase(m_propertyListeners.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return kNoErr;
}

void OdrkAuBase::PropertyChanged(uint32_t property, uint32_t scope, uint32_t element) {
  // By index: a listener may register or remove listeners while it runs.
  for (size_t i = 0; i < m_propertyListeners.size(); ++i) {
    // Copied by value, because a callback that adds listeners may reallocate the vector and
    // invalidate a reference.
    const PropertyListener l = m_propertyListeners[i];
    if (l.property == property) l.callback(l.userData, this, property, scope, element);
  }
}

// ---- The editor's entry points ----

int32_t AudioUnitGetProperty(OdrkAuBase* effect, uint32_t property, uint32_t scope,
                             uint32_t element, void* data, uint32_t* size) {
  if (property == kPropertyParameterValueStrings) {
    // For this property data is taken as the address of a list pointer, filled in by the effect.
    effect->GetParameterValueStrings(scope, element, static_cast<const ValueStringList**>(data));
    return kNoErr;
  }
  return effect->GetProperty(property, scope, element, data);
}

int32_t AudioUnitGetPropertyInfo(OdrkAuBase* effect, uint32_t property, uint32_t scope,
                                 uint32_t element, uint32_t* size, bool* writable) {
  if (property == kPropertyParameterValueStrings) {
    // The property carries a pointer to the list, and it cannot be set.
    if (size != nullptr) *size = sizeof(const ValueStringList*);
    if (writable != nullptr) *writable = false;
    return kNoErr;
  }
  return effect->GetPropertyInfo(property, scope, element, size, writable);
}

int32_t AudioUnitSetProperty(OdrkAuBase* effect, uint32_t property, uint32_t scope,
                             uint32_t element, const void* data, uint32_t size) {
  const int32_t result = effect->SetProperty(property, scope, element, data, size);
  // Listeners are only called after a set that succeeded.
  if (result == kNoErr) effect->PropertyChanged(property, scope, element);
  return result;
}

int32_t AudioUnitAddPropertyListener(OdrkAuBase* effect, uint32_t property,
                                     OdrkAuBase::PropertyListenerProc callback, void* userData) {
  return effect->AddPropertyListener(property, callback, userData);
}

int32_t AudioUnitRemovePropertyListener(OdrkAuBase* effect, uint32_t property,
                                        OdrkAuBase::PropertyListenerProc callback) {
  return effect->RemovePropertyListener(property, callback);
}
