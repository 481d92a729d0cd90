// Reading the editor's resources by name from a bundle: the skin script
// "gui.lua", the knob vertex program and images. A bundle is a folder: either
// the selected skin's, or the plug-in's own resource folder beside its shared
// object. There is no fallback from one to the other: a skin brings all of
// its own files.
//
// Threads: any; reads the file system only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "midi/ScriptDiscovery.h"  // OD::Bundle

namespace OD {

// The path of the bundle's resource of exactly that name (no subfolders: a
// name holding "/" or naming "." or ".." is not a resource); null bundle =
// the plug-in's own. Empty if there is no such regular file.
std::string FindResource(const char* name, const Bundle* bundle);

// A whole resource file in memory: exactly the file's bytes, no terminating
// zero. Empty (no data, size 0) when the resource is missing or unreadable.
class FileLoader {
 public:
  FileLoader(const char* name, const Bundle* bundle);
  FileLoader(const FileLoader&) = delete;
  FileLoader& operator=(const FileLoader&) = delete;

  const char* GetData() const { return m_data.get(); }
  // 64 bits; callers use the low 32 as the byte count.
  uint64_t GetSize() const { return m_size; }

 private:
  std::unique_ptr<char[]> m_data;
  uint64_t m_size = 0;
};

}  // namespace OD
