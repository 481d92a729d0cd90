// The lock that guards a script state. The audio thread only ever tries it
// and goes on without the state when it is taken; every other thread waits
// for it by polling (a short spin, then sleeps growing to a millisecond),
// never by sleeping on the lock in the kernel. So releasing it is one atomic
// store: the audio thread, having run the scripts, wakes nobody and makes no
// system call. The holding thread may take it again.
//
// Threads: any. lock may block (polling) and is not for the audio thread;
// try_lock and unlock never block, allocate or call the system.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace OD {

class PollingRecursiveLock {
 public:
  bool try_lock() noexcept {
    const std::thread::id self = std::this_thread::get_id();
    if (m_owner.load(std::memory_order_relaxed) == self) {
      ++m_depth;
      return true;
    }
    std::thread::id none;
    if (!m_owner.compare_exchange_strong(none, self, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
      return false;
    }
    m_depth = 1;
    return true;
  }

  void lock() {
    // A MIDI block on the audio thread holds it for at most its budget (a
    // millisecond a handler): a waiting timer or OSC call is late by about
    // as much as it sleeps, at most a millisecond more.
    std::chrono::microseconds sleep{20};
    for (int attempt = 0; !try_lock(); ++attempt) {
      if (attempt < kSpins) {
        Pause();
        continue;
      }
      std::this_thread::sleep_for(sleep);
      sleep = std::min(sleep * 2, std::chrono::microseconds{1000});
    }
  }

  void unlock() noexcept {
    if (--m_depth == 0) m_owner.store(std::thread::id(), std::memory_order_release);
  }

  // True when the calling thread holds it.
  bool HeldHere() const noexcept {
    return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  static constexpr int kSpins = 200;
  static void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
  }
  std::atomic<std::thread::id> m_owner{};
  int m_depth = 0;  // the owner's alone
};

}  // namespace OD
