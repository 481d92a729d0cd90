// Lowers the calling thread's scheduling priority to the least of the normal
// ones (nice 19). For helpers whose work may wait, such as the tape worker:
// woken by an audio thread, they must not take the core from it. Only this
// thread changes; it still gets its share when the machine is busy.
#pragma once

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

inline void YieldToEveryoneElse() {
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
}

}  // namespace platform
