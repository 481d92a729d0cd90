/*
 * Writes a stop alert as one line on standard error, "message: explanation", and flushes it.
 */
#include "platform/StopAlert.h"

#include <cstdio>

namespace platform {

void ShowStopAlert(const char* message, const char* explanation) {
  std::fprintf(stderr, "%s: %s\n", message, explanation);
  std::fflush(stderr);
}

}  // namespace platform
