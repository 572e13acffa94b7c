// SPDX-License-Identifier: MIT
// What the resident driver is loaded with: its ports, each with its line and
// its buffer sizes, and where its trace goes. A header of its own, so that
// the driver and the code that loads it each include it, not each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/driver/backend.h"

namespace fossilkit::driver {

// The input buffer: a larger one reads no faster (measured on a pty, 32 KiB
// FossilGetb reads from a writer that never pauses ran at 0.78-0.98x a plain
// read() loop, with no trend across 4 KiB, 32 KiB and 65535 bytes), and what
// a far end that can be held back sends beyond it waits in the system.
inline constexpr size_t kDefaultInputSize = 4096;
// The output buffer is larger: the longest string a program has (32,767
// bytes) goes to 19h in one call, and a block writer keeps a fast line busy
// without handing every few KiB over to the I/O thread (measured on a pty:
// FossilPutb of 4 KiB blocks moved 0.6x a plain write() loop with 4 KiB,
// 1.2x with 32 KiB). No larger: 1Bh reports it in a signed word.
inline constexpr size_t kDefaultOutputSize = 32767;

struct PortConfig {
  uint16_t number = 0;  // the FOSSIL port index (0 = COM1)
  std::unique_ptr<Backend> backend;
  size_t input_size = kDefaultInputSize;
  size_t output_size = kDefaultOutputSize;
};

// Receives one human-readable line per driver call and per byte batch that
// crosses a port; must never block (the launcher's trace writer queues).
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void Line(std::string line) = 0;
};

// How the trace tells the time: seconds since the driver loaded, or the
// wall clock (for lining a trace up with other logs).
enum class TraceTime { kSinceLoad, kWall };

// What the trace holds: the driver calls, the bytes crossing the ports (with
// the ports' events), or both.
struct TraceWhat {
  bool calls = true;
  bool bytes = true;
};

struct DriverConfig {
  std::vector<PortConfig> ports;
  std::shared_ptr<TraceSink> trace;  // none: no trace
  TraceTime trace_time = TraceTime::kSinceLoad;
  TraceWhat trace_what;
};

}  // namespace fossilkit::driver
