// The tape worker and its supplies: the audio thread's side (order, collect,
// cancel, retire) against the worker's, with orders replaced while a tape is
// being made, many supplies on many threads, and memory that runs out. No
// tape is lost or freed twice: the count of live tapes comes back to where it
// started.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "engine/TapeSupply.h"

namespace {

using Status = TapeSupply::Status;
using Buffer = TAUBuffer<float>;

// Collects until the order is done, as blocks would, one a millisecond.
Status AwaitOrder(TapeSupply& supply, Buffer& tape) {
  for (int tries = 0; tries < 10000; ++tries) {
    const Status status = supply.Collect(tape);
    if (status != Status::kPending) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return Status::kPending;
}

bool AllZero(const Buffer& tape) {
  for (size_t i = 0; i < tape.size(); ++i) {
    if (tape.data()[i] != 0.0f) return false;
  }
  return true;
}

struct OrderCase {
  const char* name;
  std::vector<size_t> orders;  // placed one after another without waiting
  size_t expected;             // what the tape holds once the last is done; 0 keeps the old
};

void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.name;
}

class TapeSupplyThreaded : public ::testing::TestWithParam<OrderCase> {};

TEST_P(TapeSupplyThreaded, TheLastOrderIsWhatComes) {
  const long live = Buffer::Live();
  {
    Buffer tape;
    ASSERT_TRUE(tape.AllocateClear(1000));
    tape.data()[0] = 0.5f;  // the old tape's recording
    TapeSupply supply;
    for (size_t count : GetParam().orders) supply.Order(count);
    const Status status = AwaitOrder(supply, tape);
    if (GetParam().expected == 0) {
      EXPECT_EQ(status, Status::kNone);
      EXPECT_EQ(tape.size(), 1000u);
      EXPECT_EQ(tape.data()[0], 0.5f);
    } else {
      ASSERT_EQ(status, Status::kReady);
      EXPECT_EQ(tape.size(), GetParam().expected);
      EXPECT_TRUE(AllZero(tape));
      EXPECT_EQ(supply.Collect(tape), Status::kNone);  // done: nothing more comes
    }
  }
  EXPECT_EQ(Buffer::Live(), live);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, TapeSupplyThreaded,
    ::testing::Values(OrderCase{"One", {4096}, 4096},
                      OrderCase{"ReplacedAtOnce", {1 << 20, 4096}, 4096},
                      OrderCase{"ReplacedManyTimes", {1 << 16, 1 << 20, 300, 1 << 18, 777}, 777},
                      OrderCase{"Cancelled", {1 << 20, 0}, 0},
                      OrderCase{"CancelledThenOrdered", {1 << 20, 0, 2048}, 2048},
                      OrderCase{"NothingOrdered", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A supply served by a server of its own (a host's worker thread): the
// server hears of every order and every tape given back, nothing is made or
// freed until it serves, and the process's tape thread leaves the supply to
// it. Threaded: the tape thread runs beside it for the other supplies.
class CountingServer final : public TapeServer {
 public:
  void Wake() override { wakes.fetch_add(1); }
  std::atomic<int> wakes{0};
};

TEST(TapeSupplyServerThreaded, NothingIsMadeOrFreedUntilTheServerServes) {
  const long live = Buffer::Live();
  {
    CountingServer server;
    Buffer tape;
    ASSERT_TRUE(tape.AllocateClear(1000));
    TapeSupply other;  // keeps the tape thread running
    TapeSupply supply;
    supply.ServeWith(server);
    int woken = server.wakes.load();
    supply.Order(4096);
    EXPECT_GT(server.wakes.load(), woken) << "the order wakes the server";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(supply.Collect(tape), Status::kPending) << "the tape thread left it alone";
    EXPECT_FALSE(supply.Serve());
    woken = server.wakes.load();
    ASSERT_EQ(supply.Collect(tape), Status::kReady);
    EXPECT_EQ(tape.size(), 4096u);
    EXPECT_TRUE(AllZero(tape));
    EXPECT_GT(server.wakes.load(), woken) << "the old tape given back wakes the server";
    const long withOld = Buffer::Live();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Buffer::Live(), withOld) << "the old tape waits for the server";
    EXPECT_FALSE(supply.Serve());
    EXPECT_EQ(Buffer::Live(), withOld - 1);
    supply.Order(2048);  // never served: freed with the supply
  }
  EXPECT_EQ(Buffer::Live(), live);
}

// Memory the system cannot give: the order ends as failed and the tape in
// use stays as it was.
TEST(TapeSupplyFailure, AnImpossibleTapeKeepsTheOldOne) {
  Buffer tape;
  ASSERT_TRUE(tape.AllocateClear(64));
  tape.data()[3] = 0.25f;
  TapeSupply supply;
  supply.Order(std::numeric_limits<size_t>::max() / 2);
  EXPECT_EQ(AwaitOrder(supply, tape), Status::kFailed);
  EXPECT_EQ(tape.size(), 64u);
  EXPECT_EQ(tape.data()[3], 0.25f);
  EXPECT_EQ(supply.Collect(tape), Status::kNone);
  supply.Order(128);  // and the next order is served
  EXPECT_EQ(AwaitOrder(supply, tape), Status::kReady);
  EXPECT_EQ(tape.size(), 128u);
}

// A host that exits without closing its plug-ins: the process ends normally.
TEST(TapeSupplyDeathTest, AProcessEndingWithASupplyAliveEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto* supply = new TapeSupply;  // never deleted, as a host would leave it
        Buffer tape;
        supply->Order(4096);
        AwaitOrder(*supply, tape);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Instances come and go on several threads while others order and cancel:
// the one worker serves them all and stops with the last.
TEST(TapeSupplyManyThreaded, SuppliesOnManyThreads) {
  const long live = Buffer::Live();
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t] {
      std::mt19937 random(t + 1);
      for (int round = 0; round < 4; ++round) {
        Buffer tape;
        TapeSupply supply;
        for (int step = 0; step < 40; ++step) {
          switch (random() % 4) {
            case 0:
              supply.Order(1024 * (1 + random() % 64));
              break;
            case 1:
              supply.Cancel();
              break;
            default:
              supply.Collect(tape);
          }
          if (random() % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const size_t last = 4096 * (1 + t);
        supply.Order(last);
        ASSERT_EQ(AwaitOrder(supply, tape), Status::kReady);
        ASSERT_EQ(tape.size(), last);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(Buffer::Live(), live);
}

}  // namespace
