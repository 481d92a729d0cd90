/*
 * Resolves a resource name to a regular file in the bundle's folder or the plug-in's resource
 * folder, then reads the whole file into memory; each failure gives an empty path or an empty
 * loader.
 */
#include "gui/FileLoader.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/Folders.h"

namespace OD {

std::string FindResource(const char* name, const Bundle* bundle) {
  // Refusing "/" and the dot names keeps the lookup inside the one folder.
  if (name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr ||
      std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
    return {};
  const std::string folder = bundle != nullptr ? bundle->path : platform::ResourceDir();
  if (folder.empty()) return {};
  const std::string path = folder + "/" + name;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return path;
}

FileLoader::FileLoader(const char* name, const Bundle* bundle) {
  const std::string path = FindResource(name, bundle);
  if (path.empty()) return;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return;
  struct stat info {};
  // A zero-size file stays empty, and a short read drops the buffer so m_size never counts unread
  // bytes.
  if (fstat(fileno(file), &info) == 0 && info.st_size > 0) {
    const auto size = static_cast<uint64_t>(info.st_size);
    auto data = std::make_unique<char[]>(size);
    if (std::fread(data.get(), 1, size, file) == size) {
      m_data = std::move(data);
      m_size = size;
    }
  }
  std::fclose(file);
}

}  // namespace OD
