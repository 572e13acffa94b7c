// SPDX-License-Identifier: MIT
// What the terminal tells the user of the run beside the PC screen: a
// window title that names the ports, a status line below the screen with
// each port's line, carrier, rate and bytes each way, and the hint while
// the emergency key waits for its second key. Pure functions of the facts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/driver/port_facts.h"

namespace fossilkit::frontend {

// "fossil-demo: port 0 pty /dev/pts/5, port 1 telnet-listen 127.0.0.1:2323";
// the program's name alone without ports.
std::string RunTitle(std::string_view program, const std::vector<driver::PortFacts>& ports);

// Exactly `width` columns: the ports from the left and the way out at the
// right; a width too narrow for every port's facts drops rates, then
// bytes, one port at a time from the last, and only then cuts.
std::string StatusLine(const std::vector<driver::PortFacts>& ports, int width);

// Exactly `width` columns: what the key after Ctrl+] does.
std::string EmergencyHint(int width);

}  // namespace fossilkit::frontend
