// SPDX-License-Identifier: MIT
// The resident FOSSIL driver of the hosted PC.
//
// Loading it is what a FOSSIL driver's installation did before a DOS program
// started: it takes over interrupt vector 14h (keeping the entry it replaces
// for ports it does not serve) and starts its I/O thread. Its services run on
// the program thread, inside the gate's driver call; its port I/O runs on the
// I/O thread.
//
// Thread contract:
// - LoadResidentDriver, UnloadResidentDriver, ResidentDriverLoaded and every
//   driver call (through vector 14h): the program thread only. The waiting
//   services (01h, 02h, 08h, 0Eh) sleep without spinning and end the run
//   as soon as a stop is requested from any thread: they record the end and
//   return, and the caller's side carries it out (runtime::EndAfterService).
// - Backends: created on the program thread before loading, then called
//   only on the I/O thread, Shutdown included (unload runs it there last).
// - TraceSink::Line: from both threads, one line per call.
// - ResidentPortFacts: any thread, while the driver is loaded (the caller
//   sees to that: the hosted runtime stops its front end before unloading).
//
// What the services answer where the interface leaves it open:
// - a port starts with line-control byte 03h (19200 bit/s, 8N1), which is
//   also the rate a backend assumes until 00h sets it;
// - 0200h (overrun) stays set until 03h reports it; 00h and 01h show it
//   without clearing it;
// - functions the driver does not have (07h, 16h, 1Ch and up) return with
//   every register as it came; port functions for a port the driver does not
//   serve go on to the entry it replaced (the BIOS), which never answers
//   1954h;
// - 05h shuts the line down and leaves DTR alone; unloading shuts down every
//   line not already shut down by 05h;
// - 17h ends the run with the exit status of a warm (AL 1) or cold (AL 0)
//   boot; any other AL returns;
// - a received XOFF/XON (transmit flow control on) or Ctrl-C/Ctrl-K
//   (checking on) is acted on and not stored; receive flow control sends
//   XOFF at three quarters full and XON at a quarter, ahead of queued data
//   and even while the output is held.
#pragma once

#include "platform/driver/driver_config.h"
#include "platform/driver/port_facts.h"

namespace fossilkit::console {
struct ConsoleDevices;
}
namespace fossilkit::machine {
class Machine;
}

namespace fossilkit::driver {

// Ports 0 and 1, each on a paced loopback line.
DriverConfig DefaultDriverConfig();

// Loads the driver into `pc` with `console` for its local services.
void LoadResidentDriver(machine::Machine& pc, console::ConsoleDevices& console,
                        DriverConfig config);
// Stops the I/O thread and shuts every port down (backends restore what they
// changed), and gives vector 14h back to the entry it replaced.
void UnloadResidentDriver();
bool ResidentDriverLoaded();
// What each port of the loaded driver is connected to and has moved so far;
// empty when none is loaded.
std::vector<PortFacts> ResidentPortFacts();

}  // namespace fossilkit::driver
