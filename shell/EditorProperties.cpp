/*
 * Wraps the effect's property calls in typed reads and writes. Offers asks for a property's size
 * and writability. Read uses it to return the fallback unless the size equals sizeof(T) and the
 * get succeeds. The two Note functions write without that check and ignore the result.
 */
#include "shell/EditorProperties.h"

namespace editor_properties {
namespace {

bool Offers(OdrkAuBase* effect, uint32_t property, uint32_t bytes, bool write = false) {
  uint32_t size = 0;
  bool writable = false;
  if (AudioUnitGetPropertyInfo(effect, property, 0, 0, &size, &writable) != kNoErr) return false;
  // Only a write also needs the property to be writable. A property whose size differs from the
  // caller's type, such as 4 bytes read as a uint8_t, is refused.
  return size == bytes && (!write || writable);
}

template <typename T>
T Read(OdrkAuBase* effect, uint32_t property, T otherwise) {
  T value = otherwise;
  if (!Offers(effect, property, sizeof(T))) return otherwise;
  if (AudioUnitGetProperty(effect, property, 0, 0, &value, nullptr) != kNoErr) return otherwise;
  return value;
}

}  // namespace

const DataToGui* DataToGuiOf(OdrkAuBase* effect) {
  return Read<const DataToGui*>(effect, kPropertyDataToGui, nullptr);
}

const float* WaveformVerticesOf(OdrkAuBase* effect) {
  return Read<const float*>(effect, kPropertyWaveformVertices, nullptr);
}

bool IsFxLoop(OdrkAuBase* effect) {
  return Read<uint8_t>(effect, kPropertyIsFxLoop, 0) != 0;
}

bool SetWaveformEnabled(OdrkAuBase* effect, bool enabled) {
  const uint8_t byte = enabled ? 1 : 0;
  if (!Offers(effect, kPropertyWaveformEnabled, sizeof byte, true)) return false;
  return AudioUnitSetProperty(effect, kPropertyWaveformEnabled, 0, 0, &byte, sizeof byte) ==
         kNoErr;
}

const char* StringFromValue(OdrkAuBase* effect, uint32_t id, const float* value) {
  // The request carries the id and the value pointer in and the text out, so the size checked is
  // the whole struct's.
  ParameterStringFromValue request{id, value, nullptr};
  if (!Offers(effect, kPropertyParameterStringFromValue, sizeof request)) return nullptr;
  if (AudioUnitGetProperty(effect, kPropertyParameterStringFromValue, 0, 0, &request, nullptr) !=
      kNoErr) {
    return nullptr;
  }
  return request.text;
}

const ValueStringList* ValueStrings(OdrkAuBase* effect, uint32_t id) {
  const ValueStringList* list = nullptr;
  if (!Offers(effect, kPropertyParameterValueStrings, sizeof list)) return nullptr;
  // The id goes in the element argument here, whereas StringFromValue puts it inside the request.
  if (AudioUnitGetProperty(effect, kPropertyParameterValueStrings, 0, id, &list, nullptr) !=
      kNoErr) {
    return nullptr;
  }
  return list;
}

void NoteSkinChanged(OdrkAuBase* effect, const char* name) {
  // The address of the pointer is passed, so the effect receives the pointer itself rather than
  // the characters.
  AudioUnitSetProperty(effect, kPropertySkinChanged, 0, 0, &name, sizeof name);
}

void NoteMidiReceiveChanged(OdrkAuBase* effect, bool allChannels) {
  const uint8_t flag = allChannels ? 1 : 0;
  AudioUnitSetProperty(effect, kPropertyMidiRxChanged, 0, 0, &flag, sizeof flag);
}

}  // namespace editor_properties
