// A stop alert for a plug-in that has no dialogs of its own: on Linux the
// alert is one line on standard error, "message: explanation". Any thread.
#pragma once

namespace platform {

void ShowStopAlert(const char* message, const char* explanation);

}  // namespace platform
