// What passes between the engine and the plug-in format around it for one
// block: the parameter values, the host's transport and the preferences the
// engine follows going in; the parameter changes and the MIDI clock signals
// the engine decided coming out. Plain data: an adapter (VST 2.4, a test
// harness) fills and reads it on the audio thread, without allocating.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "engine/ParamTable.h"

// Every parameter's value in real units, as the block sees them. The adapter
// copies them from its current program before the block; the engine reads no
// other copy while it runs, and its own changes go into this one too.
struct ParameterValues {
  float values[kNumParams];

  float operator[](int id) const { return values[id]; }
  // The value a parameter write stores: held to the parameter's range.
  static float Held(int id, float value) {
    return std::clamp(value, astParamInfos[id].minimum, astParamInfos[id].maximum);
  }
};

// The host's transport as the adapter heard it at the start of the block.
// A field whose flag is false was not given; the engine also takes values
// that make no sense (a tempo of NaN or 0, a signature of 0/0, a position of
// infinity) as not given.
struct TransportInfo {
  bool tempoValid = false;
  double tempo = 0.0;  // BPM
  bool positionValid = false;
  double position = 0.0;  // quarter notes from the start of the song
  bool barStartValid = false;
  double barStart = 0.0;  // quarter notes: where the bar that holds position starts
  bool signatureValid = false;
  int32_t numerator = 0, denominator = 0;
  bool playing = false;
  // The host renders offline and waits for every block, so there is time
  // for work that would otherwise be ordered from a worker (a new tape).
  bool offline = false;
};

// The machine-wide preferences the engine follows, read by the adapter.
struct EngineSettings {
  bool roundedTempos = false;  // a plain tap release lengthens the loop to a whole BPM
  bool legacyFilter = false;   // the filter as older versions tuned it
};

// Signals to the MIDI clock, one bit each.
enum ClockSignal : uint32_t {
  kClockTapStart = 1,  // a tap recording started
  kClockTapEnd = 2,    // a tap recording ended
  kClockPause = 4,     // "Pause Clock" went on
  kClockResume = 8,    // "Pause Clock" went off
};

// What the engine decided in a block, for the adapter to carry out after it:
// parameters it changed (tell the host, the editor and the program), in the
// order of their first change with the last value each, and clock signals.
struct EngineOutput {
  int numChanges = 0;
  int16_t changedIds[kNumParams];
  float changedValues[kNumParams];
  uint32_t clockSignals = 0;  // ClockSignal bits

  EngineOutput() { std::fill(std::begin(m_index), std::end(m_index), kNone); }
  void Clear() {
    for (int i = 0; i < numChanges; ++i) m_index[changedIds[i]] = kNone;
    numChanges = 0;
    clockSignals = 0;
  }
  void NoteChange(int id, float value) {
    int16_t& index = m_index[id];
    if (index == kNone) {
      index = static_cast<int16_t>(numChanges++);
      changedIds[index] = static_cast<int16_t>(id);
    }
    changedValues[index] = value;
  }

 private:
  static constexpr int16_t kNone = -1;
  // Where each id stands in the list, so that a second change of it is merged.
  int16_t m_index[kNumParams];
};
