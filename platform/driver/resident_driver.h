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
//   (throw its ProgramEnd) as soon as a stop is requested from any thread.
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

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/driver/backend.h"
#include "platform/driver/port_facts.h"

namespace fossilkit::console {
struct ConsoleDevices;
}
namespace fossilkit::machine {
class Machine;
}

namespace fossilkit::driver {

// The input buffer: a larger one reads no faster (measured on a pty, 32 KiB
// FossilGetb reads from a writer that never pauses ran at 0.78-0.98x a plain
// read() loop, with no trend across 4 KiB, 32 KiB and 65535 bytes), and what
// a far end that can be held back sends beyond it waits in the system.
inline constexpr size_t kDefaultBufferSize = 4096;
// The output buffer is larger: the longest string a program has (32,767
// bytes) goes to 19h in one call, and a block writer keeps a fast line busy
// without handing every few KiB over to the I/O thread (measured on a pty:
// FossilPutb of 4 KiB blocks moved 0.6x a plain write() loop with 4 KiB,
// 1.2x with 32 KiB). No larger: 1Bh reports it in a signed word.
inline constexpr size_t kDefaultOutputSize = 32767;

struct PortConfig {
  uint16_t number = 0;  // the FOSSIL port index (0 = COM1)
  std::unique_ptr<Backend> backend;
  size_t input_size = kDefaultBufferSize;
  size_t output_size = kDefaultOutputSize;
};

// Receives one human-readable line per driver call and per byte batch that
// crosses a port; must never block (the launcher's trace writer queues).
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void Line(std::string line) = 0;
};

struct DriverConfig {
  std::vector<PortConfig> ports;
  std::shared_ptr<TraceSink> trace;  // none: no trace
};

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
