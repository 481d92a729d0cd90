// The live instance a fuzz target feeds: its preferences and user scripts
// in an empty folder of its own (removed when the process ends), and no
// MIDI output task, for fewer threads and steadier coverage.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shell/OdrkCrossDelay.h"

namespace fuzzing {

inline VstIntPtr Host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

inline OdrkCrossDelay* MakeInstance() {
  static struct Folder {
    std::string path;
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } folder;
  char name[] = "/tmp/veltrane-fuzz-XXXXXX";
  if (mkdtemp(name) == nullptr) abort();
  folder.path = name;
  setenv("XDG_CONFIG_HOME", name, 1);
  setenv("XDG_DATA_HOME", name, 1);
  setenv("VELTRANE_MACHINE_DATA_HOME", name, 1);
  std::filesystem::create_directories(folder.path + "/Odrisk");
  std::ofstream(folder.path + "/Odrisk/Veltrane.json") << "{\"MIDI output\": 0}\n";
  auto* effect = new OdrkCrossDelay(&Host, false);
  effect->getAeffect()->dispatcher(effect->getAeffect(), effOpen, 0, 0, nullptr, 0.0f);
  return effect;
}

}  // namespace fuzzing
