// SPDX-License-Identifier: MIT
// The resident driver as loaded: its image in real-mode memory, its ports,
// its I/O thread and its share of the console.
//
// Thread contract:
// - construction, Call (every service) and destruction: the program thread.
//   Services that wait (01h, 02h, 08h, 0Eh) sleep on condition variables and
//   return early, throwing the run's end, when a stop is requested;
// - the ports' lines: the I/O thread only (io_thread.h); the services reach
//   a backend only through IoThread::Run;
// - Facts: any thread, while the driver stands;
// - the stop waker: any thread; it only wakes the waiting services.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gate/fossil_interface.h"
#include "platform/console/ansi_writer.h"
#include "platform/console/console_devices.h"
#include "platform/driver/io_thread.h"
#include "platform/driver/port.h"
#include "platform/driver/resident_driver.h"
#include "platform/machine/machine.h"

namespace fossilkit::driver {

// Where the driver's image lives in its segment.
inline constexpr machine::FarAddress kDriverEntry{machine::kDriverSegment, 0x0000};
inline constexpr machine::FarAddress kDriverIdText{machine::kDriverSegment, 0x0020};
inline constexpr uint8_t kDriverVersion = 1;
using fossil_interface::kHighestFunction;
inline constexpr const char* kIdText = "fossilkit FOSSIL driver version 1, revision 5";

class Driver {
 public:
  // Throws std::invalid_argument for a configuration it cannot serve (no
  // line, a port listed twice, a buffer size outside 1 to 65535).
  Driver(machine::Machine& pc, console::ConsoleDevices& console, DriverConfig config);
  // Stops the I/O thread after shutting the lines down, and gives vector 14h
  // back to the entry it replaced.
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // The driver's entry: one call with the caller's registers.
  void Call(machine::CpuRegs& regs);

  // The service's name for function `ah` ("status", "send wait"), or
  // "unknown" for a function the driver does not have.
  static const char* ServiceName(uint8_t ah);

  // Each port's facts as they stand, in the order configured.
  std::vector<PortFacts> Facts() const;

 private:
  // One row per function number: its name in the trace, whether DX names the
  // port it works on, and what serves it (`port` is null for a service that
  // takes none). A function without a row, or with no `serve`, returns with
  // the registers as they came.
  struct Service {
    uint8_t function;
    const char* name;
    bool takes_port;
    void (*serve)(Driver& driver, Port* port, machine::CpuRegs& regs);
  };
  static const Service kServices[kHighestFunction + 1];

  void CallTraced(machine::CpuRegs& regs);
  void Dispatch(machine::CpuRegs& regs);
  // The port numbered `number`, or null when the driver does not serve it.
  Port* Find(uint16_t number) const {
    return number < port_index_.size() ? port_index_[number] : nullptr;
  }

  // Port services (port_services.cc).
  void SetLine(Port& port, uint8_t line_control);
  void SendWaiting(Port& port, uint8_t byte);
  uint8_t ReceiveWaiting(Port& port);
  void Initialise(Port& port, machine::CpuRegs& regs);
  void Release(Port& port);
  void FlushOutput(Port& port);
  uint16_t ReadBlock(Port& port, machine::FarAddress into, uint16_t most);
  uint16_t WriteBlock(Port& port, machine::FarAddress from, uint16_t count);
  // The part of a block written straight to the line (0 when it is not).
  uint16_t WriteThrough(Port& port, machine::FarAddress from, uint16_t count);
  uint16_t FillInfo(Port& port, machine::FarAddress into, uint16_t most);
  void TookInput(Port& port);
  // Sleeps until `ready()` holds, waking on the I/O thread's notes and on a
  // stop request (then throws the run's end).
  template <typename Ready>
  void WaitFor(Port& port, Ready ready);

  void WriteImage();

  machine::Machine& pc_;
  console::ConsoleDevices& console_;
  std::shared_ptr<TraceSink> trace_;
  const TimePoint epoch_;
  std::vector<std::unique_ptr<Port>> ports_;
  // Indexed by port number, up to the highest one served; null where none.
  std::vector<Port*> port_index_;
  // One writer for the driver's life, so a sequence split across 13h calls
  // still reads as one.
  console::AnsiWriter ansi_;
  machine::FarAddress replaced_entry_;
  std::unique_ptr<IoThread> io_;
  int stop_waker_ = 0;
};

}  // namespace fossilkit::driver
