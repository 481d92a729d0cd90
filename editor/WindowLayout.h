// Window descriptions read from the plug-in's resource "windows.lua": a Lua
// table per window with its title, size and controls (see the file for the
// format). The layout of a dialog lives there, not in the code; the code
// finds the controls by their four-character codes.
//
// The file runs in a Lua state of its own with no libraries and the budget
// of the skin scripts, so a broken or endless file fails the load and
// nothing else.
//
// Threads: any; reads the file system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace OD {

struct Bundle;

struct ControlLayout {
  std::string kind;  // "label", "text", "radio", "check", "popup", "field", "button", "note"
  std::string code;  // four characters, or empty
  std::string label;
  std::vector<std::string> choices;  // "radio"
  // From the window's top-left corner, y downwards.
  int left = 0, top = 0, width = 0, height = 0;
  bool enabled = true;
};

struct WindowLayout {
  std::string title;
  int width = 0, height = 0;
  std::vector<ControlLayout> controls;

  // The first control of that code, or null.
  const ControlLayout* Find(const std::string& code) const;
};

// The resource file and what a load can fail with.
inline constexpr const char* kWindowsResource = "windows.lua";
// There is no resource of that name in the bundle.
inline constexpr int32_t kErrLayoutResourceMissing = -10960;
// The resource does not run, has no such window, or describes it wrongly.
inline constexpr int32_t kErrLayoutWindowMissing = -10962;

// Reads the window called name from the resource file of the bundle (null:
// the plug-in's own). 0 on success; otherwise one of the errors above, with
// what was wrong in *why.
int32_t LoadWindowLayout(const char* resource, const Bundle* bundle, const char* name,
                         WindowLayout* layout, std::string* why);

}  // namespace OD
