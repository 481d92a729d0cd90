// What the editor reads and writes through the effect's property interface,
// typed. Each read, and the waveform switch, first asks the effect for the
// property's size and refuses (null, false) when it is not the size of what
// the call reads or writes, so an editor and an effect that disagree never
// read past a value.
//
// Threads: every call is the host's user-interface thread's (the property
// interface's thread), except where a function says otherwise. None blocks;
// none allocates. What the pointers returned point to lives as long as the
// effect: the block of meters and positions is atomics that the audio
// thread writes and any thread may read, and the value strings are static.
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
// null when it has none. value null means the current value. Static text.
const char* StringFromValue(OdrkAuBase* effect, uint32_t id, const float* value);
// The value strings of an indexed parameter; null when it has none.
const ValueStringList* ValueStrings(OdrkAuBase* effect, uint32_t id);
// Tells the effect that the user chose another skin (name, already saved)
// and how MIDI is received (already saved): this instance's scripts see the
// choice at once. Written as the preferences window always wrote them,
// without asking for the size first.
void NoteSkinChanged(OdrkAuBase* effect, const char* name);
void NoteMidiReceiveChanged(OdrkAuBase* effect, bool allChannels);

}  // namespace editor_properties
