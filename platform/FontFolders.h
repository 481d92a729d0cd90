// Where fonts live on Linux, and finding one by file name. Any thread; reads
// the environment and the file system, never blocks on anything else.
#pragma once

#include <string>

namespace platform {

// The three places fonts are installed, searched in this order.
enum class FontDomain {
  Machine,  // /usr/local/share/fonts (under VELTRANE_MACHINE_DATA_HOME when set)
  User,     // ~/.local/share/fonts (under $XDG_DATA_HOME when set)
  System,   // /usr/share/fonts
};

// The domain's fonts folder without a trailing "/"; empty if the domain has
// no data folder (a user without a home).
std::string FontFolder(FontDomain domain);

// The readable file called `name` inside `folder`: `folder/name` itself, or,
// for a bare file name (no "/"), the first file of that name in the folder's
// sub-folders, visited in sorted order so that the answer does not depend on
// the order the file system lists them in. Empty if there is none.
std::string FindFontFile(const std::string& folder, const std::string& name);

}  // namespace platform
