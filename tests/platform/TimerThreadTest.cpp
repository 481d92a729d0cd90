// The timer thread that every script host of a process shares: one thread
// while anyone uses it and none after, and owners whose timers, once
// removed, never run again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/TimerThread.h"
#include "tests/support/ProcessThreads.h"

namespace {

using platform::TimerThread;
using Clock = std::chrono::steady_clock;

constexpr double kNever = 1e6;  // seconds: a timer that stays pending

bool WaitUntil(const std::atomic<bool>& flag) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!flag && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag;
}

TEST(TimerThreadThreaded, OneSharedThreadLivesAsLongAsItsUsers) {
  process_threads::StartSanitizerHelpers();
  const int before = process_threads::Count();
  auto first = TimerThread::Shared();
  EXPECT_EQ(process_threads::Count(), before + 1);
  auto second = TimerThread::Shared();
  EXPECT_EQ(first, second);
  EXPECT_EQ(process_threads::Count(), before + 1);

  first.reset();
  EXPECT_EQ(process_threads::Count(), before + 1);  // the second user still has it
  second.reset();
  EXPECT_EQ(process_threads::SettleCount(before), before);

  // A later user gets a thread again.
  auto later = TimerThread::Shared();
  std::atomic<bool> fired{false};
  later->Add(0.0, false, [&](TimerThread::Handle) { fired = true; });
  EXPECT_TRUE(WaitUntil(fired));
  later.reset();
  EXPECT_EQ(process_threads::SettleCount(before), before);
}

TEST(TimerThreadThreaded, RemoveAllForgetsOnlyItsOwnersTimers) {
  TimerThread timers;
  int a = 0, b = 0;
  timers.Add(
      kNever, true, [](TimerThread::Handle) {}, &a);
  timers.Add(
      kNever, false, [](TimerThread::Handle) {}, &a);
  const auto kept = timers.Add(
      kNever, false, [](TimerThread::Handle) {}, &b);
  timers.RemoveAll(&a);
  EXPECT_EQ(timers.Pending(), 1u);
  timers.Remove(kept);
  EXPECT_EQ(timers.Pending(), 0u);
}

// The owner's function is under way when RemoveAll begins: RemoveAll returns
// only after it, and what the function adds meanwhile is refused, so a
// function that re-arms itself cannot outlive its owner.
TEST(TimerThreadThreaded, RemoveAllWaitsForTheOwnersRunningFunction) {
  TimerThread timers;
  int owner = 0;
  std::atomic<bool> running{false}, refused{false}, ended{false};
  timers.Add(
      0.0, false,
      [&](TimerThread::Handle) {
        running = true;
        // Goes on until a timer of its own is refused: RemoveAll is then waiting.
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (!refused && Clock::now() < deadline) {
          const auto again = timers.Add(
              0.0, false, [](TimerThread::Handle) {}, &owner);
          if (again == 0) {
            refused = true;
          } else {
            timers.Remove(again);
            std::this_thread::yield();
          }
        }
        ended = true;
      },
      &owner);
  ASSERT_TRUE(WaitUntil(running));
  timers.RemoveAll(&owner);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(refused);
  EXPECT_EQ(timers.Pending(), 0u);
  // Once RemoveAll has returned, the owner may add again.
  EXPECT_NE(timers.Add(
                kNever, false, [](TimerThread::Handle) {}, &owner),
            0u);
}

// A function may remove its own owner's timers: it does not wait for itself.
TEST(TimerThreadThreaded, AFunctionRemovesItsOwnersTimers) {
  TimerThread timers;
  int owner = 0;
  std::atomic<bool> done{false};
  timers.Add(
      kNever, true, [](TimerThread::Handle) {}, &owner);
  timers.Add(
      0.0, false,
      [&](TimerThread::Handle) {
        timers.RemoveAll(&owner);
        done = true;
      },
      &owner);
  ASSERT_TRUE(WaitUntil(done));
  EXPECT_EQ(timers.Pending(), 0u);
}

// Owners on several threads, each with periodic timers that write into
// memory the owner frees as soon as RemoveAll returns: a function that ran
// after that would write into freed memory (AddressSanitizer) or race with
// the owner (ThreadSanitizer).
TEST(TimerThreadThreaded, NoFunctionRunsAfterItsOwnerIsRemoved) {
  auto timers = TimerThread::Shared();
  constexpr int kOwners = 8;
  std::vector<std::thread> owners;
  std::atomic<int> fired{0};
  for (int o = 0; o < kOwners; ++o) {
    owners.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        auto counter = std::make_unique<int>(0);
        int* count = counter.get();
        for (int t = 0; t < 4; ++t) {
          timers->Add(
              0.0005 * (t + 1), true,
              [count, &fired](TimerThread::Handle) {
                ++*count;
                ++fired;
              },
              count);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        timers->RemoveAll(count);
        counter.reset();
      }
    });
  }
  for (std::thread& t : owners) t.join();
  EXPECT_GT(fired.load(), 0);
  EXPECT_EQ(timers->Pending(), 0u);
}

}  // namespace
