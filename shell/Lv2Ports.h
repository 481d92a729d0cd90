// What the LV2 bundles and the LV2 plug-in agree on: the plug-ins' URIs, the
// order of their ports and the symbols of the control ports. Hosts keep
// sessions and presets by URI and symbol, so none of these may change once
// released: a symbol is derived from its parameter's name, which is itself
// fixed (hosts of the VST build keep it too).
//
// The ports of a build, by index: one control input per parameter (index =
// parameter id), then the event input, then the audio inputs and the audio
// outputs (2 each, or 6 with the FX loops), then the notify output: an atom
// sequence that tells the host when the plug-in's saved state changed in a
// way the host cannot see (a loop recorded). It came last so that no port
// that sessions already know moved.
//
// Every function here is pure and may be called from any thread; those that
// return a std::string allocate.
#pragma once

#include <cstdint>
#include <string>

#include "engine/ParamTable.h"

namespace lv2ports {

constexpr uint32_t kEvents = kNumParams;  // atom:Sequence of MIDI and time:Position
constexpr uint32_t kFirstAudioIn = kNumParams + 1;

constexpr int Channels(bool fxLoop) {
  return fxLoop ? 6 : 2;
}
constexpr uint32_t FirstAudioOut(bool fxLoop) {
  return kFirstAudioIn + static_cast<uint32_t>(Channels(fxLoop));
}
constexpr uint32_t NotifyPort(bool fxLoop) {
  return FirstAudioOut(fxLoop) + static_cast<uint32_t>(Channels(fxLoop));
}
constexpr uint32_t PortCount(bool fxLoop) {
  return NotifyPort(fxLoop) + 1;
}

// "https://veltrane.invalid/plugins/veltrane" and ".../veltrane-fx-loop".
constexpr const char* PluginUri(bool fxLoop) {
  return fxLoop ? "https://veltrane.invalid/plugins/veltrane-fx-loop"
                : "https://veltrane.invalid/plugins/veltrane";
}
// The key of the saved state's tape file (an atom:Path), in both builds.
constexpr const char* kTapeFileKey = "https://veltrane.invalid/plugins/veltrane#tapeFile";
// The name the tape file is given in the host's project folder.
constexpr const char* kTapeFileName = "tape.vlts";

// The URI of the plug-in's editor, an X11 UI in the plug-in's own binary.
constexpr const char* UiUri(bool fxLoop) {
  return fxLoop ? "https://veltrane.invalid/plugins/veltrane-fx-loop#editor"
                : "https://veltrane.invalid/plugins/veltrane#editor";
}
// The plug-in's name as hosts list it ("Veltrane", "Veltrane Fx Loop").
constexpr const char* PluginName(bool fxLoop) {
  return fxLoop ? "Veltrane Fx Loop" : "Veltrane";
}

// Lower-case letters and digits of text, each run of anything else one
// separator (none at either end).
std::string Slug(const char* text, char separator);
// The symbol of parameter id's control port: its name in lower case with
// every run of other characters than letters and digits made one '_'
// ("L->R feedback" is "l_r_feedback"), '_' before a leading digit.
std::string ParamSymbol(int id);

// Symbol and name of audio channel `channel` (0-based) of a build, input or
// output: "in_l" "Input L", ..., "prewrite_return_l" "Pre-Write Return L".
std::string AudioSymbol(bool output, int channel);
std::string AudioName(bool output, int channel);

}  // namespace lv2ports
