// Opening a web page in the user's default browser.
#pragma once

#include <string>

namespace platform {

// Hands url to "xdg-open" (found on PATH) in a process of its own and returns
// without waiting for it: a shell starts xdg-open in the background and ends
// at once, so no child of ours is left for the host to reap. The new
// processes inherit no descriptor of ours beyond standard input (from
// /dev/null), output and error. False, with the cause in *error, when the
// shell cannot be started. User-interface thread; blocks only for the
// shell's start and end.
bool OpenUrl(const std::string& url, std::string* error);

}  // namespace platform
