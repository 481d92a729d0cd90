// The LV2 plug-in's saved state. The parameters travel as the control
// ports' values, which every host keeps; the tape, when the preferences let
// it be kept and something is written on it, goes into a file of the host's
// project folder (state:makePath), in the encoding of the VST build's bank
// (shell/StateChunk.h: every program and the tape, WavPack-compressed), named
// in the state by an atom:Path the host can move with the project
// (state:mapPath). Hosts that copy a project copy the file with it.
//
// Restoring reads the file and restores the bank as the VST build restores
// its chunk; the tape reaches the audio thread through the engine's restore
// slot at its next block, so restore() may run while run() runs. How the
// ports are taken afterwards: PortsAfterRestore (shell/Lv2Instance.h).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "lv2/atom/atom.h"
#include "lv2/state/state.h"
#include "shell/Lv2Instance.h"
#include "shell/Lv2Ports.h"
#include "shell/StateChunk.h"

namespace lv2plugin {

bool Lv2Effect::SaveState(std::vector<uint8_t>& chunk) {
  try {
    return SaveBank(chunk);
  } catch (const std::bad_alloc&) {
    std::vector<uint8_t>().swap(chunk);
    StateNotice("there was not enough memory to save the tape; the parameters are saved.");
    return false;
  }
}

bool Lv2Effect::RestoreState(const std::vector<uint8_t>& chunk, const std::string& source) {
  // Checked here first, so that a bad file is reported as what it is (the
  // host restores the parameters from its ports) rather than as a refused
  // host chunk that leaves the settings as they were.
  statechunk::Contents contents;
  std::string error;
  if (!statechunk::Parse(chunk.data(), chunk.size(), contents, error)) {
    m_logger.Warning(("the tape file " + source + " cannot be read: " + error +
                      ". The parameters are restored, the tape is not.")
                         .c_str());
    return false;
  }
  if (contents.kind != statechunk::Kind::kBank) {
    m_logger.Warning(("the tape file " + source +
                      " holds a single program, not a saved project. The parameters are "
                      "restored, the tape is not.")
                         .c_str());
    return false;
  }
  m_noticeSource = "the tape file " + source;
  VstInt32 restored = 0;
  try {
    restored = RestoreChunk(chunk.data(), static_cast<VstInt32>(chunk.size()));
  } catch (const std::bad_alloc&) {
    StateNotice(
        "there was not enough memory to restore the state; the plug-in keeps what it "
        "restored so far.");
  }
  m_noticeSource.clear();
  return restored != 0;
}

namespace {

// The host's path features, as given to save() or restore().
struct PathFeatures {
  const LV2_State_Make_Path* make = nullptr;
  const LV2_State_Map_Path* map = nullptr;
  const LV2_State_Free_Path* free = nullptr;

  explicit PathFeatures(const LV2_Feature* const* features) {
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
      const char* uri = features[i]->URI;
      const void* data = features[i]->data;
      if (data == nullptr) continue;
      if (std::strcmp(uri, LV2_STATE__makePath) == 0) {
        make = static_cast<const LV2_State_Make_Path*>(data);
      } else if (std::strcmp(uri, LV2_STATE__mapPath) == 0) {
        map = static_cast<const LV2_State_Map_Path*>(data);
      } else if (std::strcmp(uri, LV2_STATE__freePath) == 0) {
        free = static_cast<const LV2_State_Free_Path*>(data);
      }
    }
  }

  // A path the host made: given back to the host's allocator where it has
  // one, else to the C library's (as state.h asks of older hosts).
  void Free(char* path) const {
    if (path == nullptr) return;
    if (free != nullptr) {
      free->free_path(free->handle, path);
    } else {
      std::free(path);
    }
  }
};

// The largest tape file read back: what a bank chunk can be at most.
constexpr long kMostFileBytes = std::numeric_limits<VstInt32>::max();

std::string SystemError(int error) {
  return std::strerror(error);
}

bool WriteFile(const char* path, const std::vector<uint8_t>& bytes, std::string& error) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    error = SystemError(errno);
    return false;
  }
  const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const int writeError = errno;
  const bool closed = std::fclose(file) == 0;
  if (!wrote || !closed) {
    error = SystemError(wrote ? errno : writeError);
    return false;
  }
  return true;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = errno == ENOENT ? "it is missing" : "it cannot be opened: " + SystemError(errno);
    return false;
  }
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  bool ok = size >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
  if (!ok) {
    error = "it cannot be read: " + SystemError(errno);
  } else if (size > kMostFileBytes) {
    error = "it is larger than any this plug-in writes";
    ok = false;
  } else {
    bytes.resize(static_cast<size_t>(size));
    ok = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (!ok) error = "it cannot be read whole";
  }
  std::fclose(file);
  return ok;
}

LV2_State_Status Save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                      uint32_t, const LV2_Feature* const* features) {
  Instance& instance = *static_cast<Instance*>(handle);
  std::vector<uint8_t> chunk;
  if (!instance.effect->SaveState(chunk)) return LV2_STATE_SUCCESS;  // the ports are enough

  const PathFeatures paths(features);
  if (paths.make == nullptr || paths.map == nullptr) {
    instance.logger.Warning(
        "the host gives no folder in its project for the tape (state:makePath and "
        "state:mapPath): the parameters are saved, the tape is not.");
    return LV2_STATE_SUCCESS;
  }
  char* path = paths.make->path(paths.make->handle, lv2ports::kTapeFileName);
  if (path == nullptr) {
    instance.logger.Error("the host made no path for the tape file: the tape is not saved.");
    return LV2_STATE_ERR_NO_SPACE;
  }
  std::string error;
  if (!WriteFile(path, chunk, error)) {
    instance.logger.Error(("cannot write the tape file " + std::string(path) + ": " + error +
                           ". The parameters "
                           "are saved, the tape is not.")
                              .c_str());
    paths.Free(path);
    return LV2_STATE_ERR_UNKNOWN;
  }
  char* abstract = paths.map->abstract_path(paths.map->handle, path);
  LV2_State_Status status = LV2_STATE_ERR_UNKNOWN;
  if (abstract != nullptr) {
    status = store(state, instance.stateUrids.tapeFile, abstract, std::strlen(abstract) + 1,
                   instance.stateUrids.atomPath, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  }
  if (status != LV2_STATE_SUCCESS) {
    instance.logger.Error(("the host did not keep the name of the tape file " + std::string(path) +
                           ": the tape is not saved.")
                              .c_str());
  }
  paths.Free(abstract);
  paths.Free(path);
  return status;
}

LV2_State_Status Restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle state, uint32_t, const LV2_Feature* const* features) {
  Instance& instance = *static_cast<Instance*>(handle);
  const PathFeatures paths(features);
  size_t size = 0;
  uint32_t type = 0, flags = 0;
  const void* value = retrieve(state, instance.stateUrids.tapeFile, &size, &type, &flags);
  int after = kPortsTakeAll;
  if (value != nullptr) {
    const char* text = static_cast<const char*>(value);
    if (type != instance.stateUrids.atomPath || size == 0 || text[size - 1] != '\0' ||
        std::strlen(text) + 1 != size) {
      instance.logger.Warning(
          "the saved state names its tape file in a form this plug-in cannot read. The "
          "parameters are restored, the tape is not.");
    } else {
      char* absolute =
          paths.map != nullptr ? paths.map->absolute_path(paths.map->handle, text) : nullptr;
      const std::string path = absolute != nullptr ? absolute : text;
      paths.Free(absolute);
      std::vector<uint8_t> chunk;
      std::string error;
      if (!ReadFile(path, chunk, error)) {
        instance.logger.Warning(("the tape file " + path + " cannot be used: " + error +
                                 ". The parameters are restored, the tape is not.")
                                    .c_str());
      } else if (instance.effect->RestoreState(chunk, path)) {
        after = kPortsAdopt;
      }
    }
  }
  instance.portsAfterRestore.store(after, std::memory_order_release);
  return LV2_STATE_SUCCESS;
}

const LV2_State_Interface kStateInterface = {Save, Restore};

}  // namespace

const LV2_State_Interface& StateInterface() {
  return kStateInterface;
}

}  // namespace lv2plugin
