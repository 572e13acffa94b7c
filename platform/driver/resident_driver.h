// The resident FOSSIL driver of the hosted PC.
//
// Loading it is what a FOSSIL driver's installation did before a DOS program
// started: it takes over interrupt vector 14h (keeping the entry it replaces
// for ports it does not serve) and starts its I/O thread. Its services run on
// the program thread, inside the gate's driver call; its port I/O runs on the
// I/O thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/driver/backend.h"

namespace fossilkit::console {
struct ConsoleDevices;
}
namespace fossilkit::machine {
class Machine;
}

namespace fossilkit::driver {

inline constexpr size_t kDefaultBufferSize = 4096;

struct PortConfig {
  uint16_t number = 0;  // the FOSSIL port index (0 = COM1)
  std::unique_ptr<Backend> backend;
  size_t input_size = kDefaultBufferSize;
  size_t output_size = kDefaultBufferSize;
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

}  // namespace fossilkit::driver
