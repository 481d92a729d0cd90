// The scripts' real-time memory pool against a model: every live block keeps
// what was written into it, no two live blocks overlap, a resize keeps the
// payload, the pool refuses what does not fit instead of handing out memory
// it does not have, and once everything is freed the arena is one free block
// again (every neighbour merged).
#include "midi/RtPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

struct Live {
  size_t size;
  uint8_t fill;
};

// Checks every live block still holds its fill byte and none overlaps the
// next one in address order.
void CheckLive(const std::map<uint8_t*, Live>& live) {
  const uint8_t* end = nullptr;
  for (const auto& [p, block] : live) {
    ASSERT_TRUE(end == nullptr || p >= end) << "blocks overlap";
    end = p + block.size;
    for (size_t i = 0; i < block.size; ++i) ASSERT_EQ(p[i], block.fill) << "byte " << i;
  }
}

struct Mix {
  const char* id;
  const char* name;
  size_t maxSize;  // requests are 0..maxSize bytes
  int reallocPercent;
};
constexpr Mix kMixes[] = {
    {"Small", "small blocks, as Lua's strings and tables", 96, 20},
    {"Mixed", "mixed sizes", 4096, 30},
    {"Large", "large blocks that fill the arena", 64 * 1024, 40},
};

class RtPoolModel : public ::testing::TestWithParam<Mix> {};

TEST_P(RtPoolModel, BlocksKeepTheirBytesAndAllFreedIsOneBlockAgain) {
  const Mix mix = GetParam();
  OD::RtPool pool;
  ASSERT_TRUE(pool.Grow(512 * 1024));
  const size_t largest = pool.LargestFree();
  const size_t freeAtStart = pool.FreeBytes();
  std::mt19937 random(12345);  // fixed: the same sequence every run
  std::map<uint8_t*, Live> live;
  uint8_t nextFill = 1;
  int refused = 0;
  for (int step = 0; step < 20000; ++step) {
    const int action = static_cast<int>(random() % 100);
    const size_t size = random() % (mix.maxSize + 1);
    if (action < 45 || live.empty()) {
      auto* p = static_cast<uint8_t*>(pool.Allocate(size));
      if (p == nullptr) {
        ++refused;
        ASSERT_LT(pool.LargestFree(), size) << "refused a request that fits";
        continue;
      }
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % OD::RtPool::kAlign, 0u);
      ASSERT_TRUE(pool.Owns(p));
      std::memset(p, nextFill, size);
      live[p] = {size, nextFill++};
    } else {
      auto it = live.begin();
      std::advance(it, random() % live.size());
      uint8_t* p = it->first;
      const Live block = it->second;
      if (action < 45 + mix.reallocPercent) {
        auto* q = static_cast<uint8_t*>(pool.Reallocate(p, size));
        if (q == nullptr) {
          ++refused;
          continue;  // the block stays as it was
        }
        live.erase(it);
        const size_t kept = std::min(size, block.size);
        for (size_t i = 0; i < kept; ++i) ASSERT_EQ(q[i], block.fill) << "resize lost byte " << i;
        std::memset(q, nextFill, size);
        live[q] = {size, nextFill++};
      } else {
        pool.Free(p);
        live.erase(it);
      }
    }
    if (step % 500 == 0) CheckLive(live);
    if (HasFatalFailure()) return;
  }
  CheckLive(live);
  for (const auto& [p, block] : live) pool.Free(p);
  EXPECT_EQ(pool.FreeBytes(), freeAtStart);
  EXPECT_EQ(pool.LargestFree(), largest) << "free neighbours were not merged";
  if (mix.maxSize >= 64 * 1024) EXPECT_GT(refused, 0) << "the mix never filled the pool";
}

INSTANTIATE_TEST_SUITE_P(Mixes, RtPoolModel, ::testing::ValuesIn(kMixes),
                         [](const ::testing::TestParamInfo<Mix>& info) { return info.param.id; });

TEST(RtPool, AnEmptyPoolRefusesAndASecondArenaServesWhatTheFirstCannot) {
  OD::RtPool pool;
  EXPECT_EQ(pool.Allocate(16), nullptr);
  ASSERT_TRUE(pool.Grow(64 * 1024));
  void* big = pool.Allocate(pool.LargestFree());
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(pool.Allocate(1024), nullptr);
  ASSERT_TRUE(pool.Grow(64 * 1024));
  void* more = pool.Allocate(1024);
  ASSERT_NE(more, nullptr);
  pool.Free(more);
  pool.Release(0);  // the empty second arena goes back
  EXPECT_FALSE(pool.Owns(more));
  EXPECT_TRUE(pool.Owns(big));
  pool.Free(big);
}

TEST(RtPool, FreeingNullAndResizingNullAreWhatLuaExpects) {
  OD::RtPool pool;
  ASSERT_TRUE(pool.Grow(64 * 1024));
  pool.Free(nullptr);
  void* p = pool.Reallocate(nullptr, 100);  // as Allocate
  ASSERT_NE(p, nullptr);
  pool.Free(p);
}

}  // namespace
