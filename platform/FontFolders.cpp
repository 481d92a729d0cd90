/*
 * Gives each font domain's fonts folder and finds a font file by name inside a folder.
 * FindFontFile tries folder/name directly. For a bare name it then calls Search, which checks
 * every sorted child folder for the file before recursing into those children in the same order.
 */
#include "platform/FontFolders.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/Folders.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Debian nests fonts a few levels deep (truetype/dejavu/...); a limit keeps a
// symlink loop or a huge tree from stalling the editor's start.
constexpr int kMaxFolderDepth = 8;

bool IsReadableFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && access(path.c_str(), R_OK) == 0;
}

std::string Search(const fs::path& folder, const std::string& name, int depth) {
  // Depth 0 lists the children of the searched folder, so a candidate can lie up to nine folder
  // levels below it; depth 9 returns empty.
  if (depth > kMaxFolderDepth) return {};
  std::error_code ec;
  std::vector<fs::path> folders;
  // A listing error ends the loop, and the sub-folders gathered before it are still searched.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end());
  for (const fs::path& sub : folders) {
    const fs::path candidate = sub / name;
    if (IsReadableFile(candidate)) return candidate.string();
  }
  for (const fs::path& sub : folders) {
    std::string found = Search(sub, name, depth + 1);
    if (!found.empty()) return found;
  }
  return {};
}

}  // namespace

std::string FontFolder(FontDomain domain) {
  switch (domain) {
    case FontDomain::Machine: return DataFolder(Domain::Machine) + "/fonts";
    case FontDomain::User: {
      const std::string data = DataFolder(Domain::User);
      return data.empty() ? std::string() : data + "/fonts";
    }
    case FontDomain::System: return "/usr/share/fonts";
  }
  return {};
}

std::string FindFontFile(const std::string& folder, const std::string& name) {
  if (folder.empty() || name.empty()) return {};
  const fs::path direct = fs::path(folder) / name;
  if (IsReadableFile(direct)) return direct.string();
  // A name with a path in it, such as truetype/x.ttf, is only ever looked up directly.
  if (name.find('/') != std::string::npos) return {};
  return Search(folder, name, 0);
}

}  // namespace platform
