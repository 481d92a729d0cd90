// What the editor reads and writes through the effect's property interface,
// typed. Each call first asks the effect for the property's size and refuses
// (null, false) when it is not the size of what the call reads or writes, so
// an editor and an effect that disagree never read past a value.
#pragma once

#include <cstdint>

#include "engine/DataToGui.h"
#include "shell/OdrkAuBase.h"

namespace editor_properties {

// The engine's block of meters and positions; null when not offered.
const DataToGui* DataToGuiOf(OdrkAuBase* effect);
// The waveform overview, laid out as `waveform` gives it; null when not offered.
const float* WaveformVerticesOf(OdrkAuBase* effect);
// True for the FX-loop plug-in.
bool IsFxLoop(OdrkAuBase* effect);
// Switches the waveform overview on or off; false when refused.
bool SetWaveformEnabled(OdrkAuBase* effect, bool enabled);
// The text a parameter's value shows (only "Filter Type" has such texts);
// null when it has none. value null means the current value.
const char* StringFromValue(OdrkAuBase* effect, uint32_t id, const float* value);
// The value strings of an indexed parameter; null when it has none.
const ValueStringList* ValueStrings(OdrkAuBase* effect, uint32_t id);

}  // namespace editor_properties
