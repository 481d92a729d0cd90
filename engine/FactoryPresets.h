// The twelve factory presets: the names and values a user finds in the host's
// program list. Pure data, read by every plug-in format and the tests.
#pragma once

#include "engine/ParamTable.h"

// One factory preset: a name and the first count values; the rest of a record
// are the table's defaults.
struct PresetInfo {
  const char* name;
  int count;
  float values[kNumParams];
};

constexpr int kNumPrograms = 12;
extern const PresetInfo esPresets[kNumPrograms];

// The value preset record gives for id, completed from the Default column.
float PresetValue(const PresetInfo& preset, int id);
