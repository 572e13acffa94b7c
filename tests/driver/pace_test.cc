// SPDX-License-Identifier: MIT
// A paced line: the loopback served as the I/O thread serves it, on its own
// deadlines, with the clock in the test's hand; and through the driver, a
// status poll loop that sees each character once its time has come.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "fossil/fossil.h"
#include "gate/fossil_interface.h"
#include "platform/driver/backend.h"
#include "platform/driver/line_pace.h"
#include "platform/driver/load_config.h"
#include "tests/driver/driver_fixture.h"

namespace fossilkit::testing {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using Duration = driver::SteadyClock::duration;

struct Arrival {
  uint8_t byte;
  Duration since_start;
};

// The loopback driven as the I/O thread drives it: looked at at the
// deadlines it gives, everything that is due moved each time, and at once
// when the program queues more (`text` at the start, `later` `pause` after).
std::vector<Arrival> ServeLoopback(int32_t rate, const std::string& text, Duration pause,
                                   const std::string& later) {
  std::unique_ptr<driver::Backend> line = driver::MakeLoopbackBackend();
  line->SetLine(driver::LineSettings{.rate = rate});
  const driver::TimePoint start = driver::PaceDue(driver::TimePoint{} + std::chrono::hours(1));
  const std::string all = text + later;
  driver::TimePoint now = start;
  size_t queued = 0;
  size_t offered = text.size();
  std::vector<Arrival> arrived;
  std::vector<pollfd> fds;
  while (arrived.size() < all.size()) {
    if (now >= start + pause) offered = all.size();
    const std::span<const uint8_t> rest(reinterpret_cast<const uint8_t*>(all.data()) + queued,
                                        offered - queued);
    queued += line->Send(rest, now);
    uint8_t got[64];
    const size_t count = line->Receive(got, now);
    for (size_t i = 0; i < count; ++i) arrived.push_back({got[i], now - start});
    driver::TimePoint next =
        line->AddPollFds(fds, driver::PollWants{.send = queued < offered, .receive = true}, now);
    if (offered < all.size()) next = std::min(next, start + pause);
    EXPECT_GT(next, now) << "a deadline already past spins the I/O thread";
    if (next <= now) break;
    now = next;
  }
  return arrived;
}

TEST(PacedLine, EachCharacterArrivesAfterItsLineTimeAndAtMostATickLater) {
  const std::string text = "Sending Data with FossilPutchWait()\r\n\xFF\x01 twice over";
  const std::string later = "after a pause";
  const Duration tick = duration_cast<Duration>(driver::kPaceTick);
  struct Case {
    int32_t rate;
    // After the first text has left the line: the line runs dry, and the
    // later text starts afresh when it comes, not at the cadence it left.
    Duration idle;
  };
  for (const Case& c : {Case{300, {}}, Case{2400, 3 * tick + tick / 3}, Case{38400, {}},
                        Case{38400, tick / 2}, Case{38400, 5 * tick}, Case{115200, tick}}) {
    SCOPED_TRACE(::testing::Message() << c.rate << " bit/s, idle " << c.idle.count());
    const Duration character = duration_cast<Duration>(
        std::chrono::duration<double>(double{driver::kBitsPerCharacter} / c.rate));
    const Duration pause = character * static_cast<int64_t>(text.size()) + c.idle;
    const std::vector<Arrival> arrived = ServeLoopback(c.rate, text, pause, later);
    ASSERT_EQ(arrived.size(), text.size() + later.size());
    for (size_t i = 0; i < arrived.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(arrived[i].byte, static_cast<uint8_t>((text + later)[i]));
      // The line's time of character i: as many characters after the time
      // its text was queued as came before it in that text, and itself.
      const bool first = i < text.size();
      const size_t place = first ? i + 1 : i - text.size() + 1;
      const Duration due = (first ? Duration{} : pause) + character * static_cast<int64_t>(place);
      // Rounding of the character time to the clock's unit, at most a
      // nanosecond a character.
      const Duration rounding = std::chrono::nanoseconds(static_cast<int64_t>(place));
      EXPECT_GE(arrived[i].since_start + rounding, due);
      EXPECT_LE(arrived[i].since_start, due + tick + rounding);
    }
  }
}

// Through the driver at a rate slow enough to tell the characters apart: the
// loop polls the status as item 5 does, and takes a character only when the
// status says one waits.
TEST_F(DriverTest, AStatusPollLoopSeesEachCharacterOnceItsTimeHasCome) {
  driver::LoadResidentDriver(machine::TheMachine(), *console_, driver::DefaultDriverConfig());
  const int16_t port = 0;
  ASSERT_EQ(FossilInit(port), 0);
  const int32_t rate = 2400;
  FossilSetBaud(port, rate);
  const std::string text = "paced text";
  const auto character = std::chrono::duration<double>(double{driver::kBitsPerCharacter} / rate);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(FossilPutb(port, text), static_cast<int16_t>(text.size()));
  std::string received;
  while (received.size() < text.size()) {
    if ((FossilStatus(port) & fossil_interface::kStatusDataWaiting) == 0) continue;
    const auto seen = std::chrono::steady_clock::now() - start;
    received += FossilGetch(port);
    EXPECT_GE(seen, character * static_cast<double>(received.size())) << received;
  }
  EXPECT_EQ(received, text);
  // Not faster than the line, nor much slower: the last character no later
  // than its time and a few ticks (generous, for a loaded machine).
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LE(took, character * static_cast<double>(text.size()) + std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace fossilkit::testing
