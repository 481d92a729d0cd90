// A memory pool for a Lua state that the audio thread enters: a two-level
// segregated-fit allocator (TLSF) over arenas of committed memory. Every
// allocation, free and resize takes a bounded number of steps whatever the
// pool holds (two bitmap searches, at most two merges), makes no system call
// and takes no lock.
//
// Free blocks are kept in lists by size class: the first level is the power
// of two of the size, the second splits each power of two into 32 equal
// steps, so a request is served from the first non-empty list whose every
// block fits it (at most 1/32 of the size is wasted that way). A freed block
// is merged with its free neighbours at once.
//
// Arenas are mapped, committed and touched page by page when they are added
// (Grow), so whoever allocates from them later takes no page fault. Grow and
// Release map and unmap memory: only for threads that may make system
// calls. An empty arena other than the first may be handed back (Release).
//
// Threads: one user at a time (the script lock guards the state's pool).
#pragma once

#include <cstddef>
#include <cstdint>

namespace OD {

class RtPool {
 public:
  static constexpr size_t kAlign = 8;  // what Lua 5.1 asks of its allocator
  static constexpr int kMaxArenas = 48;

  RtPool() = default;
  ~RtPool();  // unmaps every arena
  RtPool(const RtPool&) = delete;
  RtPool& operator=(const RtPool&) = delete;

  // Maps and touches an arena with room for at least `bytes` in one block;
  // false when the system refuses or kMaxArenas are in use. Not on the audio
  // thread.
  bool Grow(size_t bytes);
  // Unmaps arenas beyond the first that hold nothing, as long as at least
  // keepFree bytes stay free in the others. Not on the audio thread.
  void Release(size_t keepFree);

  // Null when no free block fits (size 0 is served as the smallest block).
  void* Allocate(size_t size);
  // block from this pool, or null.
  void Free(void* block);
  // Resizes in place when the block or its free neighbour allow, else moves
  // it; null, with the block untouched, when nothing fits.
  void* Reallocate(void* block, size_t size);

  // True when block lies in one of the arenas.
  bool Owns(const void* block) const;
  // What the arenas span, and what of it is free (block headers excluded).
  size_t ArenaBytes() const { return m_arenaBytes; }
  size_t FreeBytes() const { return m_freeBytes; }
  // A request this large Allocate serves now (no larger one, as a rule).
  size_t LargestFree() const;

  struct Block;  // the allocator's own (RtPool.cpp)

 private:
  static constexpr int kSecondLevelLog2 = 5;
  static constexpr int kSecondLevels = 1 << kSecondLevelLog2;
  static constexpr int kFirstLevelShift = kSecondLevelLog2 + 3;  // log2(kAlign)
  static constexpr int kFirstLevels = 40 - kFirstLevelShift;     // blocks below 1 TiB

  static void Mapping(size_t size, int& first, int& second);
  Block* FindFree(size_t size);
  void InsertFree(Block* block);
  void RemoveFree(Block* block);
  // Splits the tail beyond size off a block in use and frees it, if it can
  // hold a block of its own.
  void TrimTail(Block* block, size_t size);
  Block* MergeFree(Block* block);

  struct Arena {
    void* base;
    size_t bytes;
  };
  Arena m_arenas[kMaxArenas] = {};
  int m_arenaCount = 0;
  size_t m_arenaBytes = 0;
  size_t m_freeBytes = 0;
  uint64_t m_firstBitmap = 0;
  uint32_t m_secondBitmaps[kFirstLevels] = {};
  Block* m_lists[kFirstLevels][kSecondLevels] = {};
};

}  // namespace OD
