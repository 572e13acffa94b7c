// SPDX-License-Identifier: MIT
// A door as a bulletin-board system starts one per caller: it opens port 0,
// where the caller's connection is, and sends back every byte it receives
// until the caller hangs up. It waits inside the driver's blocking services,
// so an idle node takes no processor time, and the carrier watchdog ends it
// when the carrier drops.
//
// It includes only the installed headers. Built against an install:
//   g++ -std=c++20 -O2 echo_door.cc $(pkg-config --cflags --libs fossilkit) -o echo-door
// or with CMake, by the CMakeLists.txt beside it. The systemd units and the
// inetd line beside it start it as /usr/local/bin/echo-door, one node per
// caller.
#include <fossilkit/fossil.h>
#include <fossilkit/run_hosted.h>
#include <fossilkit/runtime_error.h>

#include <cstdint>
#include <string>

namespace {

constexpr int16_t kPort = 0;
constexpr int16_t kCarrierDetect = 0x0080;  // port status: the far end is there
constexpr int16_t kWatchdogOn = 1;
constexpr int16_t kBlock = 4096;

void Echo() {
  if (FossilInit(kPort) != 0)
    fossilkit::runtime::EndProgram(1, "echo door: no FOSSIL driver on port 0");
  FossilWatchdog(kPort, kWatchdogOn);
  // The watchdog acts on a drop; a caller gone before it was armed is seen here.
  if ((FossilStatus(kPort) & kCarrierDetect) == 0) fossilkit::runtime::EndProgram(0);
  std::string block(kBlock, '\0');
  for (;;) {
    // Waits for the first byte, then takes what else has come with it.
    std::string data = FossilGetch(kPort);
    const int16_t more = FossilGetb(kPort, block, kBlock);
    data.append(block, 0, static_cast<size_t>(more));
    size_t sent = 0;
    while (sent < data.size()) {
      sent += static_cast<uint16_t>(FossilPutb(kPort, data.substr(sent)));
      // The output is full: wait inside the driver for room for one more.
      if (sent < data.size()) FossilPutchWait(kPort, data.substr(sent++, 1));
    }
  }
}

}  // namespace

int main() { return fossilkit::hosted::RunHosted(Echo); }
