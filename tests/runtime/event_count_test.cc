// SPDX-License-Identifier: MIT
// The event count: a waiter that announced itself is never left asleep by a
// notifier that made its change, whichever way the two interleave.
#include "platform/runtime/event_count.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "tests/runtime/no_hang.h"

namespace fossilkit::runtime {
namespace {

using Barrier = EventCount::Barrier;

class EventCountTest : public ::testing::TestWithParam<Barrier> {};

TEST_P(EventCountTest, NotifyBeforeTheWaitEndsItAtOnce) {
  EventCount count(GetParam());
  const EventCount::Key key = count.PrepareWait();
  std::thread([&] { count.Notify(); }).join();
  EXPECT_TRUE(count.Notified(key));
  count.Wait(key);  // returns: the notify is not lost
}

TEST_P(EventCountTest, OnlyTheFirstNotifierFindsTheWaiter) {
  EventCount count(GetParam());
  EXPECT_FALSE(count.Advance());  // no one announced: nothing moves
  const EventCount::Key key = count.PrepareWait();
  EXPECT_FALSE(count.Notified(key));
  EXPECT_TRUE(count.Advance());
  EXPECT_FALSE(count.Advance());  // counted out by the first
  EXPECT_TRUE(count.Notified(key));
}

TEST_P(EventCountTest, CancelledWaiterIsNotWokenLater) {
  EventCount count(GetParam());
  const EventCount::Key key = count.PrepareWait();
  count.CancelWait(key);
  EXPECT_FALSE(count.Advance());
}

TEST_P(EventCountTest, LateCancelKeepsTheNextWaiterCounted) {
  EventCount count(GetParam());
  const EventCount::Key first = count.PrepareWait();
  EXPECT_TRUE(count.Advance());
  const EventCount::Key second = count.PrepareWait();
  // The first waiter leaves after it was counted out: the second must stay in.
  count.CancelWait(first);
  EXPECT_TRUE(count.Advance());
  EXPECT_TRUE(count.Notified(second));
}

TEST_P(EventCountTest, WaitUntilAPassedDeadlineKeepsTheWaiterAnnounced) {
  EventCount count(GetParam());
  const EventCount::Key key = count.PrepareWait();
  EXPECT_FALSE(count.WaitUntil(key, std::chrono::steady_clock::now() - std::chrono::seconds(1)));
  // A notify after the time-out still reaches it.
  EXPECT_TRUE(count.Advance());
  EXPECT_TRUE(count.WaitUntil(key, std::chrono::steady_clock::now() - std::chrono::seconds(1)));
}

// Dekker's litmus test, run in lock-step: in each round the notifier makes
// its change and notifies while the waiter announces itself and looks. At
// least one of the two must see the other; a barrier missing on either side
// lets both miss (the processor satisfies a load before its own store is
// visible to the other thread).
TEST_P(EventCountTest, WaiterOrNotifierAlwaysSeesTheOther) {
  constexpr int kRounds = 100000;
  EventCount count(GetParam());
  std::atomic<int> change{-1};
  std::atomic<int> go{-1};
  std::atomic<int> finished{-1};
  std::atomic<bool> notifier_saw{false};
  // Spins briefly, then yields, so that a loaded machine still gets on.
  auto await = [](const std::atomic<int>& value, int round) {
    for (int spins = 0; value.load(std::memory_order_acquire) != round; ++spins) {
      if (spins > 1000) std::this_thread::yield();
    }
  };
  std::thread notifier([&] {
    for (int round = 0; round < kRounds; ++round) {
      await(go, round);
      change.store(round, std::memory_order_relaxed);
      notifier_saw.store(count.Advance(), std::memory_order_relaxed);
      finished.store(round, std::memory_order_release);
    }
  });
  // The notifier starts a little after `go`; a varying delay on this side
  // lines the two windows up now and then.
  std::mt19937 random(3);
  std::uniform_int_distribution<int> delay(0, 400);
  int both_missed = 0;
  for (int round = 0; round < kRounds; ++round) {
    go.store(round, std::memory_order_release);
    for (volatile int spin = delay(random); spin > 0;) spin = spin - 1;
    const EventCount::Key key = count.PrepareWait();
    const bool waiter_saw = change.load(std::memory_order_relaxed) == round;
    await(finished, round);
    if (!waiter_saw && !notifier_saw.load(std::memory_order_relaxed)) ++both_missed;
    count.CancelWait(key);
  }
  notifier.join();
  EXPECT_EQ(both_missed, 0);
}

// Where the waiter sleeps: in the count's own Wait, or in poll() on an
// eventfd its notifiers write after Advance (as the driver's I/O thread).
enum class Sleeper { kWait, kPoll };

struct PingPongCase {
  Barrier barrier;
  Sleeper sleeper;
};

class EventCountPingPong : public ::testing::TestWithParam<PingPongCase> {};

// Two threads take turns: each makes its move visible, notifies the other and
// sleeps until the other has answered. Every turn puts a sleep right beside a
// notify, so a wake-up lost in the window between the waiter's look and its
// sleep stops the game.
TEST_P(EventCountPingPong, NoWakeUpIsLost) {
  constexpr uint64_t kTurns = 20000;
  const PingPongCase c = GetParam();
  EventCount to_a(c.barrier);
  EventCount to_b(c.barrier);
  const int a_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  const int b_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(a_fd, 0);
  ASSERT_GE(b_fd, 0);
  std::atomic<uint64_t> turn{0};  // even: A to move, odd: B
  std::atomic<bool> done{false};

  auto notify = [&](EventCount& count, int fd) {
    if (c.sleeper == Sleeper::kWait) {
      count.Notify();
    } else if (count.Advance()) {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
    }
  };
  auto await = [&](EventCount& count, int fd, uint64_t parity) {
    while (true) {
      const EventCount::Key key = count.PrepareWait();
      if (turn.load(std::memory_order_relaxed) % 2 == parity) {
        count.CancelWait(key);
        return;
      }
      if (c.sleeper == Sleeper::kWait) {
        count.Wait(key);
      } else {
        pollfd entry{fd, POLLIN, 0};
        poll(&entry, 1, -1);
        uint64_t drained;
        [[maybe_unused]] ssize_t n = read(fd, &drained, sizeof drained);
        count.CancelWait(key);
      }
    }
  };
  auto player = [&](EventCount& mine, int my_fd, EventCount& theirs, int their_fd,
                    uint64_t parity) {
    for (uint64_t i = 0; i < kTurns; ++i) {
      await(mine, my_fd, parity);
      // Relaxed on purpose: the event count alone must order the move
      // before the other player's look.
      turn.store(turn.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      notify(theirs, their_fd);
    }
  };
  std::thread a([&] { player(to_a, a_fd, to_b, b_fd, 0); });
  std::thread b([&] { player(to_b, b_fd, to_a, a_fd, 1); });
  std::thread watch([&] {
    while (turn.load() < 2 * kTurns) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    done = true;
  });
  testing::AwaitProgress(done, turn, "a player sleeps through the other's move");
  a.join();
  b.join();
  watch.join();
  EXPECT_EQ(turn.load(), 2 * kTurns);
  close(a_fd);
  close(b_fd);
}

INSTANTIATE_TEST_SUITE_P(Barriers, EventCountTest,
                         ::testing::Values(Barrier::kCheapest, Barrier::kReadModifyWrite));

INSTANTIATE_TEST_SUITE_P(Cases, EventCountPingPong,
                         ::testing::Values(PingPongCase{Barrier::kCheapest, Sleeper::kWait},
                                           PingPongCase{Barrier::kCheapest, Sleeper::kPoll},
                                           PingPongCase{Barrier::kReadModifyWrite, Sleeper::kWait},
                                           PingPongCase{Barrier::kReadModifyWrite, Sleeper::kPoll}),
                         [](const ::testing::TestParamInfo<PingPongCase>& info) {
                           return std::string(info.param.barrier == Barrier::kCheapest
                                                  ? "Cheapest"
                                                  : "ReadModifyWrite") +
                                  (info.param.sleeper == Sleeper::kWait ? "InWait" : "InPoll");
                         });

}  // namespace
}  // namespace fossilkit::runtime
