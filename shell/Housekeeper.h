// What the audio thread leaves for later (a host call, a socket to bind) is
// carried out by one thread per process: every kPeriod it runs the chore of
// every instance that is switched on. The audio thread only stores flags; it
// never wakes this thread, so it makes no system call for it.
//
// Threads: Join and Leave on the host's main thread (resume, suspend and the
// destructor); chores on the housekeeping thread, one at a time. The thread
// runs while at least one instance has joined.
#pragma once

#include <chrono>

namespace housekeeping {

constexpr std::chrono::milliseconds kPeriod{25};

using Chore = void (*)(void* owner);

// From now on owner's chore runs every period (joining twice is joining once).
void Join(void* owner, Chore chore);
// Returns once owner's chore is not running and will not run again.
void Leave(void* owner);

}  // namespace housekeeping
