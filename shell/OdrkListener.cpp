/*
 * Collects parameter-change notifications from any thread and delivers them later, on the thread
 * calling DoCallbacks, to each object registered for that id. Notify appends to the active one of
 * two fixed buffers under a spin lock. DoCallbacks swaps the buffers under the lock and delivers
 * outside it. When the active buffer is full, the latest value per id goes to an overflow table,
 * which is delivered after the buffered records. A thread-local pointer drops notifications raised
 * by this listener's own callbacks.
 */
#include "shell/OdrkListener.h"

#include <mutex>

#include "shell/OdrkAuBase.h"
#include "engine/ParamTable.h"

namespace {
// The listener whose callbacks this thread is running, if any.
thread_local const OdrkListener* tl_delivering = nullptr;
}  // namespace

OdrkListener::OdrkListener(Callback callback, void* userData, int count)
    : m_callback(callback),
      m_userData(userData),
      m_count(count),
      m_objects(count),
      m_registered(new std::atomic<bool>[count]),
      m_overflowValue(new float[count]),
      m_overflowed(new uint8_t[count]),
      m_drainValue(new float[count]),
      m_drainFlag(new uint8_t[count]) {
  for (int i = 0; i < count; ++i) {
    m_registered[i].store(false, std::memory_order_relaxed);
    // Only the overflow flags need clearing; an overflow value is read only where its flag is set.
    m_overflowed[i] = 0;
  }
  m_buffers[0].reset(new Notification[kPendingCapacity]);
  m_buffers[1].reset(new Notification[kPendingCapacity]);
}

OdrkListener::~OdrkListener() = default;

void OdrkListener::Add(int32_t id, void* object) {
  if (id < 0 || id >= m_count) return;
  // Adding the same object twice registers it twice, so it is called twice per change.
  m_objects[id].push_back(object);
  m_registered[id].store(true, std::memory_order_release);
}

void OdrkListener::Notify(int32_t id, float value) {
  // A change made by one of this listener's own callbacks on the delivering thread is dropped, so
  // a callback that sets a parameter does not echo back to itself.
  if (!HasObjects(id) || tl_delivering == this) return;
  std::lock_guard<platform::SpinLock> guard(m_lock);
  if (m_activeCount < kPendingCapacity) {
    m_buffers[m_active][m_activeCount++] = {id, value};
  } else {
    // Overflow keeps only the latest value per id. For example, three changes to id 5 after the
    // buffer fills are delivered once, with the last value.
    m_overflowValue[id] = value;
    m_overflowed[id] = 1;
    m_anyOverflow = true;
  }
}

void OdrkListener::DoCallbacks() {
  int taken, n;
  bool overflow;
  {
    std::lock_guard<platform::SpinLock> guard(m_lock);
    taken = m_active;
    n = m_activeCount;
    // After the swap, new Notify calls fill the other buffer, so the taken records can be read
    // without the lock.
    m_active ^= 1;
    m_activeCount = 0;
    overflow = m_anyOverflow;
    if (overflow) {
      for (int id = 0; id < m_count; ++id) {
        m_drainFlag[id] = m_overflowed[id];
        m_drainValue[id] = m_overflowValue[id];
        m_overflowed[id] = 0;
      }
      m_anyOverflow = false;
    }
  }
  // The previous delivering listener is saved and restored, so a nested DoCallbacks of another
  // listener keeps suppression correct for both.
  const OdrkListener* outer = tl_delivering;
  tl_delivering = this;
  const Notification* records = m_buffers[taken].get();
  for (int i = 0; i < n; ++i) Deliver(records[i].id, records[i].value);
  if (overflow) {
    for (int id = 0; id < m_count; ++id) {
      if (m_drainFlag[id]) Deliver(id, m_drainValue[id]);
    }
  }
  tl_delivering = outer;
}

void OdrkListener::Deliver(int32_t id, float value) {
  for (void* object : m_objects[id]) m_callback(m_userData, object, id, value);
}

void OdrkListener::UpdateAll(OdrkAuBase* effect) {
  // Ids beyond the parameter table are skipped, even when the listener was built with a larger
  // count.
  for (int32_t id = 0; id < m_count && id < kNumParams; ++id) {
    if (m_objects[id].empty()) continue;
    Deliver(id, effect->GetParameterValue(id));
  }
}

int OdrkListener::PendingCount() {
  std::lock_guard<platform::SpinLock> guard(m_lock);
  return m_activeCount;
}
