// SPDX-License-Identifier: MIT
// The idle processor: a poll loop that sleeps has nothing to wait for but its
// sources' events, so every event must end the sleep, wherever it falls
// between the loop's polls; a loop that reads the clock wakes when the value
// it read changes; a stop request wakes it too.
#include "platform/runtime/idle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "platform/runtime/stop_request.h"
#include "tests/runtime/no_hang.h"

namespace fossilkit::runtime {
namespace {

// A source the loop polls, as the keyboard or a port's input: something
// waiting, noted as an event once it is there.
struct Source {
  std::atomic<bool> waiting{false};
  void Arrive() {
    waiting = true;
    NoteEvent();
  }
  bool Poll() {
    if (!waiting.exchange(false)) {
      NoteIdlePoll();
      return false;
    }
    NoteBusyPoll();
    return true;
  }
};

// The loop polls two sources in turn, as item 5 polls the port and then the
// keyboard. Each arrival is placed after a chosen number of the loop's idle
// polls since it last found something, up to the one that sleeps, so that
// arrivals fall between a poll and the sleep as often as anywhere else.
TEST(Idle, AnEventBetweenAPollAndTheSleepEndsTheSleep) {
  constexpr uint64_t kArrivals = 3000;
  constexpr int kLongestRun = 220;  // past the announcement and the sleep
  Source port, keys;
  std::atomic<int> idle_polls{0};  // since the loop last found something
  std::atomic<uint64_t> seen{0};
  std::atomic<bool> done{false};

  std::thread loop([&] {
    while (seen.load() < kArrivals) {
      const bool found = port.Poll() || keys.Poll();
      if (found) {
        idle_polls = 0;
        seen.fetch_add(1);
      } else {
        idle_polls.fetch_add(1);
      }
    }
    done = true;
  });
  std::thread sources([&] {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> after(0, kLongestRun);
    for (uint64_t i = 0; i < kArrivals; ++i) {
      while (seen.load() != i) std::this_thread::yield();
      // Once the loop sleeps its count stops, so wait for the count or for
      // the loop to have gone quiet.
      const int target = after(random);
      int last = -1;
      int still = 0;
      while (idle_polls.load() < target && still < 1000) {
        const int now = idle_polls.load();
        still = now == last ? still + 1 : 0;
        last = now;
        std::this_thread::yield();
      }
      (i % 2 == 0 ? port : keys).Arrive();
    }
  });
  testing::AwaitProgress(done, seen, "the loop sleeps through an arrival");
  loop.join();
  sources.join();
  EXPECT_EQ(seen.load(), kArrivals);
}

TEST(Idle, ALoopOnTheClockWakesWhenTheValueItReadChanges) {
  // A clock that moves on every 20 ms and says so at each reading; nothing
  // else happens, so only the change can end the loop's sleeps. A loop may
  // also read a slower clock after it (the date beside the time of day):
  // its sleep still ends at the nearer change.
  const struct {
    const char* what;
    bool slow_clock_too;
  } cases[] = {{"one clock", false}, {"a slower clock read after it", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    constexpr auto kTick = std::chrono::milliseconds(20);
    constexpr int64_t kTicks = 10;
    auto read = [&] {
      const auto ticks = (std::chrono::steady_clock::now() - start) / kTick;
      NoteClockRead(start + (ticks + 1) * kTick);
      if (c.slow_clock_too) NoteClockRead(start + std::chrono::hours(1));
      return static_cast<int64_t>(ticks);
    };
    std::atomic<uint64_t> changes{0};
    std::atomic<bool> done{false};
    std::thread loop([&] {
      int64_t last = read();
      while (last < kTicks) {
        const int64_t now = read();
        if (now == last) {
          NoteIdlePoll();
        } else {
          NoteBusyPoll();
          last = now;
          changes.fetch_add(1);
        }
      }
      done = true;
    });
    testing::AwaitProgress(done, changes, "the loop sleeps past the clock's change");
    loop.join();
  }
}

TEST(Idle, AStopRequestEndsTheSleep) {
  ResetStopRequestForTesting();
  std::atomic<uint64_t> polls{0};
  std::atomic<bool> done{false};
  std::thread loop([&] {
    while (!StopRequested()) {
      NoteIdlePoll();
      polls.fetch_add(1);
    }
    done = true;
  });
  // Well into the run of idle polls, so that the loop is asleep or about to be.
  {
    testing::HangGuard guard("the loop slept before it was far into its idle polls", &polls);
    while (polls.load() < 150) std::this_thread::yield();
  }
  RequestStop(3, "test");
  testing::AwaitProgress(done, polls, "the loop sleeps through the stop request");
  loop.join();
  ResetStopRequestForTesting();
}

}  // namespace
}  // namespace fossilkit::runtime
