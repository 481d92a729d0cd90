#include "engine/TapeSupply.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ThreadName.h"
#include "platform/ThreadPriority.h"

namespace {
using Buffer = TAUBuffer<float>;

void FreeList(TapeSupply::Storage* storage) {
  while (storage != nullptr) {
    TapeSupply::Storage* next = storage->next;
    Buffer::Free(storage);
    storage = next;
  }
}
}  // namespace

// The process's one tape thread. It runs while at least one supply exists,
// sleeps until an audio thread wakes it, and serves every supply in turn.
class TapeWorker {
 public:
  static TapeWorker& Instance() {
    static TapeWorker worker;
    return worker;
  }

  // At the end of the process (or when the library is unloaded) with an
  // instance still alive, as when a host exits without closing its
  // plug-ins: the thread is stopped here, not left running.
  ~TapeWorker() {
    if (!m_thread.joinable()) return;
    m_stop.store(true, std::memory_order_relaxed);
    Wake();
    m_thread.join();
  }

  void Join(TapeSupply* supply) {
    std::lock_guard<std::mutex> life(m_life);
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_supplies.push_back(supply);
    }
    if (!m_thread.joinable()) {
      m_stop.store(false, std::memory_order_relaxed);
      m_thread = std::thread([this] { Run(); });
    }
  }

  void Leave(TapeSupply* supply) {
    std::lock_guard<std::mutex> life(m_life);
    bool last;
    {
      // Taken between two passes, so the worker is not inside this supply.
      std::lock_guard<std::mutex> guard(m_lock);
      m_supplies.erase(std::find(m_supplies.begin(), m_supplies.end(), supply));
      last = m_supplies.empty();
    }
    if (last && m_thread.joinable()) {
      m_stop.store(true, std::memory_order_relaxed);
      Wake();
      m_thread.join();
    }
  }

  // Any thread, the audio thread included: no lock, one futex wake.
  void Wake() {
    m_wakes.fetch_add(1, std::memory_order_release);
    m_wakes.notify_one();
  }

 private:
  void Run() {
    platform::NameThisThread("veltrane tape");
    // Woken from audio threads: it waits for them, never they for it.
    platform::YieldToEveryoneElse();
    for (;;) {
      const uint32_t seen = m_wakes.load(std::memory_order_acquire);
      if (m_stop.load(std::memory_order_relaxed)) return;
      bool again;
      do {
        again = false;
        std::lock_guard<std::mutex> guard(m_lock);
        for (TapeSupply* supply : m_supplies) again |= supply->Serve();
      } while (again);
      m_wakes.wait(seen, std::memory_order_acquire);
    }
  }

  std::mutex m_life;  // joining and leaving, across starting and stopping the thread
  std::mutex m_lock;  // the supplies; held by the worker for a pass
  std::vector<TapeSupply*> m_supplies;
  std::thread m_thread;
  std::atomic<uint32_t> m_wakes{0};
  std::atomic<bool> m_stop{false};
};

TapeSupply::TapeSupply() {
  TapeWorker::Instance().Join(this);
}

TapeSupply::~TapeSupply() {
  if (m_server == nullptr) TapeWorker::Instance().Leave(this);
  Buffer::Free(m_ready.exchange(nullptr));
  FreeList(m_retired.exchange(nullptr));
  FreeList(m_held);
}

void TapeSupply::ServeWith(TapeServer& server) {
  if (m_server != nullptr) return;
  TapeWorker::Instance().Leave(this);  // waits while the tape thread is inside this supply
  m_server = &server;
  m_server->Wake();  // whatever was retired before
}

void TapeSupply::Wake() {
  if (m_server != nullptr) {
    m_server->Wake();
  } else {
    TapeWorker::Instance().Wake();
  }
}

void TapeSupply::Order(size_t count) {
  if (count == 0 && m_count.load(std::memory_order_relaxed) == 0) return;  // nothing to cancel
  ++m_serial;
  m_count.store(count, std::memory_order_relaxed);
  m_wanted.store(m_serial, std::memory_order_release);
  Wake();
}

TapeSupply::Status TapeSupply::Collect(TAUBuffer<float>& tape) {
  const size_t count = m_count.load(std::memory_order_relaxed);
  if (count == 0) return Status::kNone;
  if (Storage* made = m_ready.exchange(nullptr, std::memory_order_acq_rel)) {
    if (made->serial == m_serial && made->count == count) {
      Install(tape, made);
      m_count.store(0, std::memory_order_relaxed);
      return Status::kReady;
    }
    Retire(made);  // made for an order since replaced
  }
  if (m_failed.load(std::memory_order_acquire) == m_serial) {
    m_count.store(0, std::memory_order_relaxed);
    return Status::kFailed;
  }
  return Status::kPending;
}

void TapeSupply::Retire(Storage* storage) {
  if (storage == nullptr) return;
  storage->next = m_retired.load(std::memory_order_relaxed);
  while (!m_retired.compare_exchange_weak(storage->next, storage, std::memory_order_release,
                                          std::memory_order_relaxed)) {
  }
  Wake();
}

void TapeSupply::Install(TAUBuffer<float>& tape, Storage* storage) {
  Storage* old = tape.Exchange(storage);
  m_live.store(storage, std::memory_order_seq_cst);
  Retire(old);
}

TapeSupply::Storage* TapeSupply::PinLive() {
  for (;;) {
    Storage* live = m_live.load(std::memory_order_seq_cst);
    m_pinned.store(live, std::memory_order_seq_cst);
    if (m_live.load(std::memory_order_seq_cst) == live) return live;
  }
}

void TapeSupply::Unpin() {
  m_pinned.store(nullptr, std::memory_order_seq_cst);
  Wake();  // what was held may go now
}

bool TapeSupply::Serve() {
  // Retired storage is freed unless a reader has it pinned; then it waits.
  Storage* list = m_retired.exchange(nullptr, std::memory_order_acquire);
  Storage* held = m_held;
  m_held = nullptr;
  while (held != nullptr) {  // the held ones go back into the list
    Storage* next = held->next;
    held->next = list;
    list = held;
    held = next;
  }
  while (list != nullptr) {
    Storage* next = list->next;
    if (list == m_pinned.load(std::memory_order_seq_cst)) {
      list->next = m_held;
      m_held = list;
    } else {
      Buffer::Free(list);
    }
    list = next;
  }
  const uint64_t serial = m_wanted.load(std::memory_order_acquire);
  if (serial == m_served) return false;
  m_served = serial;
  const size_t count = m_count.load(std::memory_order_relaxed);
  if (count == 0) {
    // Cancelled: a tape made for an earlier order will not be collected.
    Buffer::Free(m_ready.exchange(nullptr, std::memory_order_acq_rel));
    return false;
  }
  Storage* made = Buffer::Make(count);
  if (made == nullptr) {
    m_failed.store(serial, std::memory_order_release);
    return m_wanted.load(std::memory_order_acquire) != serial;
  }
  made->serial = serial;
  if (m_wanted.load(std::memory_order_acquire) != serial) {
    Buffer::Free(made);  // ordered anew while it was being made
    return true;
  }
  Buffer::Free(m_ready.exchange(made, std::memory_order_acq_rel));
  return false;
}
