// SPDX-License-Identifier: MIT
#include "platform/frontend/status_line.h"

#include <gtest/gtest.h>

namespace fossilkit::frontend {
namespace {

const std::vector<driver::PortFacts> kTwoPorts = {
    {0, "pty /dev/pts/5", true, 38400, 12, 345},
    {1, "telnet-listen 127.0.0.1:36123", false, 19200, 123456, 98765432},
};

TEST(StatusLine, TitleNamesEveryPort) {
  EXPECT_EQ(RunTitle("fossil-demo", kTwoPorts),
            "fossil-demo: port 0 pty /dev/pts/5, port 1 telnet-listen 127.0.0.1:36123");
  EXPECT_EQ(RunTitle("fossil-demo", {}), "fossil-demo");
}

TEST(StatusLine, PortsThenTheWayOutInTheWidth) {
  const std::string wide = StatusLine(kTwoPorts, 130);
  EXPECT_EQ(wide.size(), 130u);
  EXPECT_EQ(
      wide.rfind(
          " 0:pty /dev/pts/5 CD 38400 in 12 out 345 | 1:telnet-listen 127.0.0.1:36123 no CD 19200 "
          "in 123k out 98.8M  ",
          0),
      0u);
  EXPECT_EQ(wide.substr(115), " Ctrl+] Q ends ");
  const std::string cut = StatusLine(kTwoPorts, 80);
  EXPECT_EQ(cut.size(), 80u);
  EXPECT_EQ(cut.substr(65), " Ctrl+] Q ends ");
  EXPECT_EQ(StatusLine({}, 20), "      Ctrl+] Q ends ");
}

TEST(StatusLine, ControlBytesOfAPortNameAreNotSent) {
  EXPECT_EQ(RunTitle("p", {{0, "pty /tmp/a\x1b]0;x\a", false, 0, 0, 0}}),
            "p: port 0 pty /tmp/a?]0;x?");
}

TEST(StatusLine, HintSaysWhatTheNextKeyDoes) {
  const std::string hint = EmergencyHint(80);
  EXPECT_EQ(hint.size(), 80u);
  EXPECT_EQ(
      hint.rfind(" Ctrl+] then: Q ends the run, Ctrl+] sends one Ctrl+], any other key sends both",
                 0),
      0u);
}

}  // namespace
}  // namespace fossilkit::frontend
