// SPDX-License-Identifier: MIT
#include "platform/frontend/status_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fossilkit::frontend {
namespace {

// After the number and name come carrier, line rate, bytes in and bytes out. The counts are sized
// to show both a plain number and the shortened forms.
const std::vector<driver::PortFacts> kTwoPorts = {
    {0, "pty /dev/pts/5", true, 38400, 12, 345},
    {1, "telnet-listen 127.0.0.1:36123", false, 19200, 123456, 98765432},
};

TEST(StatusLine, TitleNamesEveryPort) {
  EXPECT_EQ(RunTitle("fossil-demo", kTwoPorts),
            "fossil-demo: port 0 pty /dev/pts/5, port 1 telnet-listen 127.0.0.1:36123");
  // Without ports the colon goes too.
  EXPECT_EQ(RunTitle("fossil-demo", {}), "fossil-demo");
}

// Two loopback ports as the demo's default run shows them, sending on port 0
// at 38400 bit/s for a second, and after a long send on both.
const std::vector<driver::PortFacts> kSendingLoopback = {
    {0, "loopback", true, 38400, 8060, 8061},
    {1, "loopback", true, 19200, 0, 0},
};
const std::vector<driver::PortFacts> kBusyLoopback = {
    {0, "loopback", true, 38400, 12345678, 12345678},
    {1, "loopback", true, 38400, 12345678, 12345678},
};

TEST(StatusLine, EveryPortFitsTheWidthBeforeAnyIsCut) {
  struct Case {
    const char* what;
    // A reference, so the vector has to outlive the table of cases.
    const std::vector<driver::PortFacts>& ports;
    int width;
    // The whole line with its padding: its length equals the width.
    std::string line;
  };
  const std::vector<driver::PortFacts> none;
  // The way out takes 14 columns on the right before the ports get any. At width 80 that leaves
  // 66; the two sending loopback ports need 70 with both rates, and 64 once the last port's "
  // 19200" is dropped. At width 50 the ports are cut to 36 columns.
  const Case cases[] = {
      {"everything fits", kTwoPorts, 118,
       " 0:pty /dev/pts/5 CD 38400 in 12 out 345 | 1:telnet-listen 127.0.0.1:36123 no CD 19200 "
       "in 123k out 98M  Ctrl+] Q ends "},
      {"the last port's rate goes first", kSendingLoopback, 80,
       " 0:loopback CD 38400 in 8060 out 8061 | 1:loopback CD in 0 out 0  Ctrl+] Q ends "},
      {"then the others' rates", kBusyLoopback, 80,
       " 0:loopback CD in 12M out 12M | 1:loopback CD in 12M out 12M      Ctrl+] Q ends "},
      {"then the last port's bytes", kTwoPorts, 100,
       " 0:pty /dev/pts/5 CD in 12 out 345 | 1:telnet-listen 127.0.0.1:36123 no CD            "
       "Ctrl+] Q ends "},
      {"then the others' bytes: a default xterm's width", kTwoPorts, 80,
       " 0:pty /dev/pts/5 CD | 1:telnet-listen 127.0.0.1:36123 no CD      Ctrl+] Q ends "},
      {"then the ports are cut", kTwoPorts, 50,
       " 0:pty /dev/pts/5 CD | 1:telnet-lis Ctrl+] Q ends "},
      {"no ports", none, 20, "      Ctrl+] Q ends "},
      {"too narrow for the way out", kTwoPorts, 10, "Ctrl+] Q e"},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusLine(c.ports, c.width), c.line) << c.what;
}

// Counts are cut off, not rounded: 999999 rounded would be 1000k, five columns wide, and 1999999
// would read as 2.0M. The units are decimal, and the largest 64-bit count still fits as 18E.
TEST(StatusLine, CountsTakeAtMostFourColumnsAndNeverReadHigh) {
  const std::pair<uint64_t, const char*> cases[] = {
      {9999, "9999"},    {10000, "10k"},    {999999, "999k"},     {1000000, "1.0M"},
      {1999999, "1.9M"}, {98765432, "98M"}, {4321000000, "4.3G"}, {UINT64_MAX, "18E"},
  };
  for (const auto& [count, shown] : cases) {
    const std::string line = StatusLine({{0, "null", false, 0, count, 0}}, 60);
    // rfind with position 0 tests for a prefix. The text after the count is part of it, so extra
    // digits would fail; a rate of 0 is shown as 0.
    EXPECT_EQ(line.rfind(std::string(" 0:null no CD 0 in ") + shown + " out 0 ", 0), 0u) << line;
  }
}

TEST(StatusLine, ControlBytesOfAPortNameAreNotSent) {
  // The escape and the bell each become one question mark, while the printable bytes between them
  // stay.
  EXPECT_EQ(RunTitle("p", {{0, "pty /tmp/a\x1b]0;x\a", false, 0, 0, 0}}),
            "p: port 0 pty /tmp/a?]0;x?");
}

TEST(StatusLine, HintSaysWhatTheNextKeyDoes) {
  const std::string hint = EmergencyHint(80);
  // The text has 79 characters, so one blank fills the line to its width.
  EXPECT_EQ(hint.size(), 80u);
  EXPECT_EQ(
      hint.rfind(" Ctrl+] then: Q ends the run, Ctrl+] sends one Ctrl+], any other key sends both",
                 0),
      0u);
}

}  // namespace
}  // namespace fossilkit::frontend
