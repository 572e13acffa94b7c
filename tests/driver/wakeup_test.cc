// SPDX-License-Identifier: MIT
// The I/O thread sleeps without time limit once a line is quiet, so whatever
// the program does that it must act on has to wake it, however the program's
// call falls against the thread's linger and sleep: a character queued, and
// input taken from a buffer the thread stopped filling.
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "gate/fossil_interface.h"
#include "tests/driver/driver_fixture.h"
#include "tests/runtime/no_hang.h"

namespace fossilkit::testing {
namespace {

using namespace fossilkit::fossil_interface;

using Wakeups = DriverTest;

// Pauses around the I/O thread's linger (about a millisecond), so that calls
// land before, during and after the moment it announces its sleep.
class Pauses {
 public:
  void Next() { std::this_thread::sleep_for(std::chrono::microseconds(pause_us_(random_))); }

 private:
  std::mt19937 random_{11};
  std::uniform_int_distribution<int> pause_us_{0, 1600};
};

TEST_F(Wakeups, ACharacterQueuedAsTheThreadFallsAsleepGoesOut) {
  Load();
  Call(AxOf(kInitialise), kLine);
  constexpr uint64_t kCharacters = 400;
  std::atomic<uint64_t> sent{0};
  std::atomic<bool> done{false};
  std::string far_got;
  std::thread program([&] {
    Pauses pauses;
    for (uint64_t i = 0; i < kCharacters; ++i) {
      pauses.Next();
      const char c = static_cast<char>('a' + i % 26);
      // 0Bh: queued without waiting; only the wake-up gets it sent.
      if (Ax(AxOf(kSendNoWait, static_cast<uint8_t>(c)), kLine) != 1) break;
      far_got += far_.ReadExactly(1);
      sent.fetch_add(1);
    }
    done = true;
  });
  AwaitProgress(done, sent, "a queued character stays in the output buffer");
  program.join();
  ASSERT_EQ(far_got.size(), kCharacters);
  for (uint64_t i = 0; i < kCharacters; ++i) EXPECT_EQ(far_got[i], 'a' + i % 26) << i;
}

TEST_F(Wakeups, InputTakenFromAFullBufferLetsTheRestIn) {
  // A 16-byte input: the I/O thread stops receiving every 16 bytes, and
  // only the program taking one lets it go on.
  Load({.input = 16});
  Call(AxOf(kInitialise), kLine);
  std::string sent(4096, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + 1);
  far_.Write(sent);
  std::atomic<uint64_t> taken{0};
  std::atomic<bool> done{false};
  std::string got;
  std::thread program([&] {
    Pauses pauses;
    for (size_t i = 0; i < sent.size(); ++i) {
      if (i % 16 == 0) pauses.Next();
      got += static_cast<char>(Ax(AxOf(kReceiveWaiting), kLine));
      taken.fetch_add(1);
    }
    done = true;
  });
  AwaitProgress(done, taken, "the I/O thread sleeps beside a buffer the program emptied");
  program.join();
  EXPECT_EQ(got, sent);
}

TEST_F(Wakeups, ABlockThatFillsTheOutputWakesTheSleepingThreadEveryTime) {
  // A block that leaves the output full wakes the thread at once, and only
  // that wakes it; it must do so each time, not only the first.
  Load({.output = 64});
  Call(AxOf(kInitialise), kLine);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Long past the linger, so the thread sleeps without time limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string block(64, static_cast<char>('a' + round));
    ASSERT_EQ(Write(kLine, block), block.size());
    ASSERT_EQ(far_.ReadWithin(block.size(), std::chrono::seconds(10)), block);
  }
}

TEST_F(Wakeups, OutputQueuedBeforeTheThreadLooksGoesOnALineThatPollsNothingForIt) {
  // The null line takes output at once and polls nothing: what the thread
  // finds queued as it looks is due now, however it falls asleep after.
  Load();
  Call(AxOf(kInitialise), kNull);
  // Long past the linger, so the thread sleeps; woken by the test's line, it
  // is held there, before its look at the null line.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  far_.HoldNextTurn();
  far_.SetCarrier(true);  // no change, only a look
  ASSERT_TRUE(far_.AwaitHeld(std::chrono::seconds(10)));
  ASSERT_EQ(Ax(AxOf(kSendNoWait, 'n'), kNull), 1);  // wakes no one: the thread is up
  far_.ReleaseTurn();
  const auto sent = [] {
    for (const driver::PortFacts& facts : driver::ResidentPortFacts())
      if (facts.number == kNull) return facts.sent;
    return uint64_t{0};
  };
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sent() == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(sent(), 1u);
}

}  // namespace
}  // namespace fossilkit::testing
