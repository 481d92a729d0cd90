// Clocks in seconds. Any thread.
#pragma once

#include <time.h>

namespace platform {

inline double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

// The CPU time the calling thread has used, in seconds: what a script's time
// budget counts, so that a thread the system puts aside does not use it up.
inline double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

}  // namespace platform
