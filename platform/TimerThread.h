// Timers that fire on a thread of their own: the stand-in for the main
// thread's event-loop timers that scripts use. Each timer calls its function
// on the timer thread; the thread's own lock is never held while a function
// runs, so a function may add or remove timers, and so may other threads.
//
// A process has one timer thread for all its users (Shared): the first user
// starts it, and it is stopped and joined when the last one lets go, so a
// plug-in that is unloaded leaves no thread behind. Functions run one at a
// time, so a slow one delays the others, as on a main thread's event loop.
// Each timer belongs to an owner (any address that tells users apart), and
// RemoveAll forgets an owner's timers and waits for its function that may
// be under way: after it, none of the owner's functions runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace platform {

class TimerThread {
 public:
  using Handle = uint64_t;  // never 0 for a timer that fires
  using Owner = const void*;
  using Fire = std::function<void(Handle)>;

  // The process's timer thread, started when nobody held it. It stops when
  // the last holder lets go; that may not happen in one of its own functions.
  static std::shared_ptr<TimerThread> Shared();

  TimerThread();
  ~TimerThread();  // stops the thread; no function runs after it returns
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;

  // Calls fire after seconds, then every seconds when periodic. While
  // RemoveAll of the owner is under way the timer is refused: 0 comes back
  // and nothing fires.
  Handle Add(double seconds, bool periodic, Fire fire, Owner owner = nullptr);
  // Forgets the timer; a call already under way completes, and this does
  // not wait for it. Unknown handles are ignored.
  void Remove(Handle handle);
  // Forgets every timer of owner, and returns once none of its functions
  // runs: one under way on the timer thread completes first (unless the
  // caller is that function; then it goes on after this returns). Blocks;
  // the caller must hold no lock that the owner's functions take.
  void RemoveAll(Owner owner);
  size_t Pending();

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    Clock::time_point due;
    Clock::duration period;  // zero for a one-shot timer
    Fire fire;
    Owner owner;
  };
  void Run();

  std::mutex m_lock;
  std::condition_variable m_wake;
  std::condition_variable m_callEnded;  // for RemoveAll waiting on a call
  std::map<Handle, Timer> m_timers;
  std::multiset<Owner> m_removing;  // owners whose RemoveAll is under way
  bool m_calling = false;           // a function runs, for m_callingOwner
  Owner m_callingOwner = nullptr;
  Handle m_next = 1;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace platform
