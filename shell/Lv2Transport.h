// The host's transport as LV2 hosts tell it: time:Position objects in the
// event sequence, each describing the transport at its frame, sent only when
// it changes. Between them the plug-in advances the position itself, at the
// tempo and speed last told.
//
// time:barBeat counts the notes of time:beatUnit from the bar line, as the
// time extension defines a beat. time:beatsPerMinute is taken as the host's
// tempo in quarter notes per minute, whatever the signature: that is what
// Ardour sends (its tempo's note type, a quarter unless the user changed
// it, and quarters at every tempo change within a block), and what plug-ins
// written for Ardour expect; a VST host's tempo is counted alike. So in 6/8
// at 120, a beat (an eighth) lasts a quarter second.
//
// Audio thread only; nothing here allocates.
#pragma once

#include <cstdint>

#include "engine/EngineBlock.h"

// What one time:Position object said; a field whose flag is false was not in
// it (or was no number).
struct PositionUpdate {
  bool hasBar = false, hasBarBeat = false, hasBeatsPerBar = false, hasBeatUnit = false,
       hasTempo = false, hasSpeed = false;
  double bar = 0.0, barBeat = 0.0, beatsPerBar = 0.0, beatUnit = 0.0, tempo = 0.0, speed = 0.0;
};

class Lv2Transport {
 public:
  // Takes what makes sense of an update; a value that makes none (a tempo of
  // NaN or 0, a negative bar, a bar beat beyond the bar, a beat unit of 0)
  // leaves that field as it was.
  void Apply(const PositionUpdate& update);
  // The transport moved on by `frames` at `sampleRate`.
  void Advance(uint32_t frames, double sampleRate);
  // The transport for the engine's next block.
  TransportInfo Info() const;

 private:
  double m_tempo = 0.0;  // beats per minute; 0 while unknown
  double m_speed = 0.0;  // 1 playing, 0 stopped
  bool m_hasBar = false;
  double m_bar = 0.0;          // whole bars from the start of the song
  double m_barBeat = 0.0;      // beats into the bar
  double m_beatsPerBar = 0.0;  // 0 while unknown
  int32_t m_beatUnit = 0;      // 0 while unknown
};
