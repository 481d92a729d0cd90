#include "platform/TimerThread.h"
#include "platform/ThreadName.h"

#include <algorithm>

namespace platform {

std::shared_ptr<TimerThread> TimerThread::Shared() {
  // Only a weak reference here: the users own the thread, and the last of
  // them stops it (outside this lock; a user arriving meanwhile starts a new
  // one, and the old one ends on its own).
  static std::mutex lock;
  static std::weak_ptr<TimerThread> shared;
  std::lock_guard<std::mutex> guard(lock);
  std::shared_ptr<TimerThread> thread = shared.lock();
  if (thread == nullptr) {
    thread = std::make_shared<TimerThread>();
    shared = thread;
  }
  return thread;
}

TimerThread::TimerThread()
    : m_thread([this] {
        NameThisThread("veltrane timers");
        Run();
      }) {}

TimerThread::~TimerThread() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopping = true;
    m_timers.clear();
  }
  m_wake.notify_all();
  m_thread.join();
}

TimerThread::Handle TimerThread::Add(double seconds, bool periodic, Fire fire, Owner owner) {
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::max(seconds, 0.0)));
  Handle handle;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // A function re-arming itself while its owner goes would otherwise
    // outlive the owner.
    if (owner != nullptr && m_removing.count(owner) > 0) return 0;
    handle = m_next++;
    m_timers[handle] = {Clock::now() + interval, periodic ? interval : Clock::duration::zero(),
                        std::move(fire), owner};
  }
  m_wake.notify_all();
  return handle;
}

void TimerThread::Remove(Handle handle) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_timers.erase(handle);
}

void TimerThread::RemoveAll(Owner owner) {
  const bool onTimerThread = std::this_thread::get_id() == m_thread.get_id();
  std::unique_lock<std::mutex> lock(m_lock);
  std::erase_if(m_timers, [owner](const auto& entry) { return entry.second.owner == owner; });
  if (onTimerThread) return;
  const auto removing = m_removing.insert(owner);
  m_callEnded.wait(lock, [&] { return !m_calling || m_callingOwner != owner; });
  m_removing.erase(removing);
}

size_t TimerThread::Pending() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_timers.size();
}

void TimerThread::Run() {
  std::unique_lock<std::mutex> lock(m_lock);
  while (!m_stopping) {
    auto next = m_timers.end();
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
      if (next == m_timers.end() || it->second.due < next->second.due) next = it;
    }
    if (next == m_timers.end()) {
      m_wake.wait(lock);
      continue;
    }
    if (const Clock::time_point due = next->second.due; Clock::now() < due) {
      // A copy: the timer may be removed while this thread waits.
      m_wake.wait_until(lock, due);
      continue;
    }
    const Handle handle = next->first;
    Fire fire = next->second.fire;
    m_callingOwner = next->second.owner;
    m_calling = true;
    if (next->second.period == Clock::duration::zero()) {
      m_timers.erase(next);
    } else {
      // A periodic timer keeps its rhythm; one that fell behind skips ahead.
      next->second.due = std::max(next->second.due + next->second.period, Clock::now());
    }
    lock.unlock();
    fire(handle);
    // The function's copy goes before its owner may: it may hold what the
    // owner frees once RemoveAll returns.
    fire = nullptr;
    lock.lock();
    m_calling = false;
    m_callEnded.notify_all();
  }
}

}  // namespace platform
