// Names the calling thread as users see it in `top -H`, `ps -L` and
// debuggers, so that the threads a plug-in adds to a host can be told apart.
// Linux allows 15 characters. Called first thing in every thread the plug-in
// starts.
#pragma once

#include <pthread.h>

namespace platform {

inline void NameThisThread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

}  // namespace platform
