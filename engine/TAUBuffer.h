// A small owning buffer of aligned elements: the tape. Its memory is mapped
// zeroed and made resident at once, so the first pass over a new tape takes
// no page faults on the audio thread. Storage is made and freed only where
// time does not matter (the tape worker, or before processing starts); the
// audio thread merely exchanges one storage for another.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <cstring>
#include <limits>

template <typename T>
class TAUBuffer {
 public:
  // One mapping: this header, then the elements. `next` and `serial` are for
  // whoever passes storage between threads.
  struct Storage {
    T* data;
    size_t count;
    size_t mappedBytes;
    Storage* next;
    uint64_t serial;
  };

  TAUBuffer() = default;
  ~TAUBuffer() { Free(m_storage); }
  TAUBuffer(const TAUBuffer&) = delete;
  TAUBuffer& operator=(const TAUBuffer&) = delete;

  // n zeroed, resident elements; nullptr when memory runs out.
  static Storage* Make(size_t n) {
    constexpr size_t kHeader = (sizeof(Storage) + alignof(std::max_align_t) - 1) &
                               ~(alignof(std::max_align_t) - 1);
    if (n > (std::numeric_limits<size_t>::max() - kHeader) / sizeof(T)) return nullptr;
    const size_t bytes = kHeader + n * sizeof(T);
    void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    auto* storage = static_cast<Storage*>(mapping);
    *storage = {reinterpret_cast<T*>(static_cast<char*>(mapping) + kHeader), n, bytes, nullptr, 0};
    ms_live.fetch_add(1, std::memory_order_relaxed);
    return storage;
  }
  static void Free(Storage* storage) {
    if (storage == nullptr) return;
    ms_live.fetch_sub(1, std::memory_order_relaxed);
    munmap(storage, storage->mappedBytes);
  }
  // Storage made and not yet freed, in the whole process.
  static long Live() { return ms_live.load(std::memory_order_relaxed); }

  // Keeps the storage when it already holds exactly n elements; otherwise
  // replaces it. Returns false, changing nothing, when memory runs out.
  bool Allocate(size_t n) { return Holds(n) || Replace(n); }

  // Allocate, then zero all n elements (also when the storage was kept). New
  // storage comes zeroed from the system, so a long tape is not written twice.
  bool AllocateClear(size_t n) {
    if (!Holds(n)) return Replace(n);
    std::memset(static_cast<void*>(m_storage->data), 0, n * sizeof(T));
    return true;
  }

  // Puts other storage in place and returns what was there (nothing is freed).
  Storage* Exchange(Storage* storage) {
    Storage* previous = m_storage;
    m_storage = storage;
    return previous;
  }

  Storage* storage() const { return m_storage; }
  T* data() { return m_storage != nullptr ? m_storage->data : nullptr; }
  const T* data() const { return m_storage != nullptr ? m_storage->data : nullptr; }
  size_t size() const { return m_storage != nullptr ? m_storage->count : 0; }
  size_t bytes() const { return size() * sizeof(T); }

 private:
  bool Holds(size_t n) const { return m_storage != nullptr && m_storage->count == n; }

  bool Replace(size_t n) {
    Storage* storage = Make(n);
    if (storage == nullptr) return false;
    Free(Exchange(storage));
    return true;
  }

  Storage* m_storage = nullptr;
  static inline std::atomic<long> ms_live{0};
};
