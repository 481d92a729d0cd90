#include "midi/RtPool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace OD {

// A block: its header, then the payload. prevPhys belongs to the block
// before and is written only while that block is free (it is the last word
// of that block's payload), so a block in use costs one word beyond its
// payload. The list links live in a free block's payload.
struct RtPool::Block {
  Block* prevPhys;
  size_t header;  // payload bytes | kFree | kPrevFree
  Block* nextFree;
  Block* prevFree;
};

namespace {

constexpr size_t kFree = 1;
constexpr size_t kPrevFree = 2;
constexpr size_t kFlags = kFree | kPrevFree;
constexpr size_t kOverhead = sizeof(size_t);
constexpr size_t kPayloadOffset = 2 * sizeof(void*);
// A free block holds its two links and the next block's prevPhys.
constexpr size_t kMinPayload = 3 * sizeof(void*);
// What the arena's first block and the sentinel after it take from its bytes.
constexpr size_t kArenaOverhead = kPayloadOffset + kOverhead;
// No block is this large: one size class beyond the first levels.
constexpr size_t kMaxRequest = size_t{1} << 38;

size_t AlignUp(size_t n, size_t to) {
  return (n + to - 1) & ~(to - 1);
}

int HighestBit(uint64_t n) {
  return 63 - __builtin_clzll(n);
}

}  // namespace

namespace {
using Block = RtPool::Block;
size_t SizeOf(const Block* b) {
  return b->header & ~kFlags;
}
void* Payload(Block* b) {
  return reinterpret_cast<char*>(b) + kPayloadOffset;
}
Block* FromPayload(void* p) {
  return reinterpret_cast<Block*>(static_cast<char*>(p) - kPayloadOffset);
}
Block* Next(Block* b) {
  return reinterpret_cast<Block*>(reinterpret_cast<char*>(b) + kOverhead + SizeOf(b));
}
}  // namespace

RtPool::~RtPool() {
  for (int i = 0; i < m_arenaCount; ++i) munmap(m_arenas[i].base, m_arenas[i].bytes);
}

void RtPool::Mapping(size_t size, int& first, int& second) {
  if (size < (size_t{1} << kFirstLevelShift)) {
    first = 0;
    second = static_cast<int>(size / kAlign);
    return;
  }
  const int bit = HighestBit(size);
  second = static_cast<int>((size >> (bit - kSecondLevelLog2)) ^ kSecondLevels);
  first = bit - (kFirstLevelShift - 1);
}

void RtPool::InsertFree(Block* block) {
  int first, second;
  Mapping(SizeOf(block), first, second);
  Block* head = m_lists[first][second];
  block->nextFree = head;
  block->prevFree = nullptr;
  if (head != nullptr) head->prevFree = block;
  m_lists[first][second] = block;
  m_firstBitmap |= uint64_t{1} << first;
  m_secondBitmaps[first] |= 1u << second;
}

void RtPool::RemoveFree(Block* block) {
  int first, second;
  Mapping(SizeOf(block), first, second);
  if (block->prevFree != nullptr) block->prevFree->nextFree = block->nextFree;
  if (block->nextFree != nullptr) block->nextFree->prevFree = block->prevFree;
  if (m_lists[first][second] == block) {
    m_lists[first][second] = block->nextFree;
    if (block->nextFree == nullptr) {
      m_secondBitmaps[first] &= ~(1u << second);
      if (m_secondBitmaps[first] == 0) m_firstBitmap &= ~(uint64_t{1} << first);
    }
  }
}

RtPool::Block* RtPool::FindFree(size_t size) {
  // Rounded up to the next size class: every block of the list found fits.
  size_t rounded = size;
  if (size >= (size_t{1} << kFirstLevelShift)) {
    rounded += (size_t{1} << (HighestBit(size) - kSecondLevelLog2)) - 1;
  }
  int first, second;
  Mapping(rounded, first, second);
  if (first < kFirstLevels) {
    uint32_t seconds = m_secondBitmaps[first] & (~0u << second);
    if (seconds == 0) {
      const uint64_t firsts = m_firstBitmap & (~uint64_t{0} << (first + 1));
      if (firsts != 0) {
        first = __builtin_ctzll(firsts);
        seconds = m_secondBitmaps[first];
      }
    }
    if (seconds != 0) return m_lists[first][__builtin_ctz(seconds)];
  }
  // No class above holds a block: the first block of the request's own
  // class may still be large enough (as the one free block of a fresh
  // arena is for any request up to its size).
  Mapping(size, first, second);
  if (first >= kFirstLevels) return nullptr;
  Block* candidate = m_lists[first][second];
  return candidate != nullptr && SizeOf(candidate) >= size ? candidate : nullptr;
}

RtPool::Block* RtPool::MergeFree(Block* block) {
  if (block->header & kPrevFree) {
    Block* previous = block->prevPhys;
    RemoveFree(previous);
    previous->header += SizeOf(block) + kOverhead;
    m_freeBytes += kOverhead;
    block = previous;
  }
  Block* next = Next(block);
  if (next->header & kFree) {
    RemoveFree(next);
    block->header += SizeOf(next) + kOverhead;
    m_freeBytes += kOverhead;
  }
  return block;
}

void RtPool::TrimTail(Block* block, size_t size) {
  if (SizeOf(block) < size + kOverhead + kMinPayload) return;
  auto* rest = reinterpret_cast<Block*>(reinterpret_cast<char*>(block) + kOverhead + size);
  const size_t restSize = SizeOf(block) - size - kOverhead;
  block->header = size | (block->header & kPrevFree);
  rest->header = restSize | kFree;
  m_freeBytes += restSize;
  rest = MergeFree(rest);
  InsertFree(rest);
  Block* after = Next(rest);
  after->prevPhys = rest;
  after->header |= kPrevFree;
}

void* RtPool::Allocate(size_t size) {
  if (size > kMaxRequest) return nullptr;
  const size_t need = std::max(AlignUp(size, kAlign), kMinPayload);
  Block* block = FindFree(need);
  if (block == nullptr) return nullptr;
  RemoveFree(block);
  block->header &= ~kFree;
  Next(block)->header &= ~kPrevFree;
  m_freeBytes -= SizeOf(block);
  TrimTail(block, need);
  return Payload(block);
}

void RtPool::Free(void* payload) {
  if (payload == nullptr) return;
  Block* block = FromPayload(payload);
  block->header |= kFree;
  m_freeBytes += SizeOf(block);
  block = MergeFree(block);
  InsertFree(block);
  Block* after = Next(block);
  after->prevPhys = block;
  after->header |= kPrevFree;
}

void* RtPool::Reallocate(void* payload, size_t size) {
  if (payload == nullptr) return Allocate(size);
  if (size > kMaxRequest) return nullptr;
  Block* block = FromPayload(payload);
  const size_t need = std::max(AlignUp(size, kAlign), kMinPayload);
  const size_t current = SizeOf(block);
  if (need <= current) {
    TrimTail(block, need);
    return payload;
  }
  Block* next = Next(block);
  if ((next->header & kFree) && current + kOverhead + SizeOf(next) >= need) {
    RemoveFree(next);
    m_freeBytes -= SizeOf(next);
    block->header += SizeOf(next) + kOverhead;
    Next(block)->header &= ~kPrevFree;
    TrimTail(block, need);
    return payload;
  }
  void* moved = Allocate(size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, payload, current);
  Free(payload);
  return moved;
}

bool RtPool::Grow(size_t bytes) {
  if (m_arenaCount == kMaxArenas || bytes > kMaxRequest) return false;
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Room for the block and for the rounding up to its size class.
  const size_t length = AlignUp(bytes + bytes / 16 + 2 * kArenaOverhead, page);
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (base == MAP_FAILED) return false;
  // Committed now, page by page, whether or not the kernel populated it.
  auto* bytesOf = static_cast<volatile char*>(base);
  for (size_t offset = 0; offset < length; offset += page) bytesOf[offset] = 0;

  auto* first = static_cast<Block*>(base);
  first->header = (length - kArenaOverhead - kOverhead) | kFree;
  Block* sentinel = Next(first);  // size 0, in use: nothing merges past the arena
  sentinel->prevPhys = first;
  sentinel->header = kPrevFree;
  InsertFree(first);
  m_freeBytes += SizeOf(first);
  m_arenas[m_arenaCount++] = {base, length};
  m_arenaBytes += length;
  return true;
}

void RtPool::Release(size_t keepFree) {
  for (int i = m_arenaCount - 1; i >= 1; --i) {
    auto* first = static_cast<Block*>(m_arenas[i].base);
    if (!(first->header & kFree) || SizeOf(Next(first)) != 0) continue;
    if (m_freeBytes - SizeOf(first) < keepFree) continue;
    RemoveFree(first);
    m_freeBytes -= SizeOf(first);
    munmap(m_arenas[i].base, m_arenas[i].bytes);
    m_arenaBytes -= m_arenas[i].bytes;
    std::copy(m_arenas + i + 1, m_arenas + m_arenaCount, m_arenas + i);
    --m_arenaCount;
  }
}

bool RtPool::Owns(const void* block) const {
  const auto* p = static_cast<const char*>(block);
  for (int i = 0; i < m_arenaCount; ++i) {
    const auto* base = static_cast<const char*>(m_arenas[i].base);
    if (p >= base && p < base + m_arenas[i].bytes) return true;
  }
  return false;
}

size_t RtPool::LargestFree() const {
  // The first block of the highest class: Allocate serves a request of its
  // size from there (a larger block further down that list it may not find).
  if (m_firstBitmap == 0) return 0;
  const int first = HighestBit(m_firstBitmap);
  const int second = HighestBit(m_secondBitmaps[first]);
  return SizeOf(m_lists[first][second]);
}

}  // namespace OD
