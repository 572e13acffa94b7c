// SPDX-License-Identifier: MIT
// The resident driver as loaded: its image in real-mode memory, its ports,
// its I/O thread and its share of the console.
//
// Thread contract:
// - construction, Call (every service) and destruction: the program thread.
//   The services that wait sleep until woken (01h, 02h and 08h on their
//   port's event count, Port::changed; 0Eh in the keyboard's wait) and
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
#include "platform/driver/driver_config.h"
#include "platform/driver/io_thread.h"
#include "platform/driver/port.h"
#include "platform/driver/port_facts.h"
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
  // A service's body as its row calls it, made by Serve<&Driver::Body> from
  // a member over (Port&, CpuRegs&), or over (CpuRegs&) for a service that
  // takes no port. A poll's body answers whether it found something (a
  // byte, a key, room, a changed status), and its entry tells the idle
  // processor; any other body answers nothing.
  struct Body {
    void (*serve)(Driver& driver, Port* port, machine::CpuRegs& regs);
    bool takes_port;
    bool poll;
  };
  template <auto body>
  static constexpr Body Serve();

  // One row per function number (driver.cc): its name in the trace, whether
  // DX names the port it works on, whether it is a poll (a program calls it
  // over and over while it waits, and the idle processor hears what each
  // call found), and its body. A function without a row, or with no body,
  // returns with the registers as they came.
  struct Service {
    uint8_t function;
    const char* name;
    bool takes_port;
    bool poll;
    Body body;
  };
  static const Service kServices[kHighestFunction + 1];

  void CallTraced(machine::CpuRegs& regs);
  void Dispatch(machine::CpuRegs& regs);
  // The port numbered `number`, or null when the driver does not serve it.
  Port* Find(uint16_t number) const {
    return number < port_index_.size() ? port_index_[number] : nullptr;
  }

  // The services' bodies, each in the file of its group; a poll's answers
  // whether it found something.
  // Port setup and line control (port_setup.cc).
  void SetLine(Port& port, machine::CpuRegs& regs);         // 00h
  void Initialise(Port& port, machine::CpuRegs& regs);      // 04h
  void Deinitialise(Port& port, machine::CpuRegs& regs);    // 05h
  void SetDtr(Port& port, machine::CpuRegs& regs);          // 06h
  void SetFlowControl(Port& port, machine::CpuRegs& regs);  // 0Fh
  void CtrlCK(Port& port, machine::CpuRegs& regs);          // 10h
  void SetWatchdog(Port& port, machine::CpuRegs& regs);     // 14h
  void SetBreak(Port& port, machine::CpuRegs& regs);        // 1Ah

  // Character and block transfer (transfer.cc).
  void SendWaiting(Port& port, machine::CpuRegs& regs);     // 01h
  void ReceiveWaiting(Port& port, machine::CpuRegs& regs);  // 02h
  bool Status(Port& port, machine::CpuRegs& regs);          // 03h
  void FlushOutput(Port& port, machine::CpuRegs& regs);     // 08h
  void PurgeOutput(Port& port, machine::CpuRegs& regs);     // 09h
  void PurgeInput(Port& port, machine::CpuRegs& regs);      // 0Ah
  bool SendNoWait(Port& port, machine::CpuRegs& regs);      // 0Bh
  bool Peek(Port& port, machine::CpuRegs& regs);            // 0Ch
  bool ReadBlock(Port& port, machine::CpuRegs& regs);       // 18h
  bool WriteBlock(Port& port, machine::CpuRegs& regs);      // 19h
  // The part of a block written straight to the line (0 when it is not).
  uint16_t WriteThrough(Port& port, machine::FarAddress from, uint16_t count);
  void TookInput(Port& port);
  // Sleeps until `ready()` holds, waking on the I/O thread's notes and on a
  // stop request: false then, the run's end recorded, and the service
  // returns at once.
  template <typename Ready>
  [[nodiscard]] bool WaitFor(Port& port, Ready ready);

  // Driver information (driver_info.cc).
  void DriverInfo(Port& port, machine::CpuRegs& regs);  // 1Bh

  // Local keyboard, screen and reboot services (local_services.cc).
  bool KeyPeek(machine::CpuRegs& regs);     // 0Dh
  void KeyWait(machine::CpuRegs& regs);     // 0Eh
  void SetCursor(machine::CpuRegs& regs);   // 11h
  void ReadCursor(machine::CpuRegs& regs);  // 12h
  void AnsiWrite(machine::CpuRegs& regs);   // 13h
  void BiosWrite(machine::CpuRegs& regs);   // 15h
  void Reboot(machine::CpuRegs& regs);      // 17h

  void WriteImage();

  machine::Machine& pc_;
  console::ConsoleDevices& console_;
  std::shared_ptr<TraceSink> trace_;
  const TimePoint epoch_;
  const TraceTime trace_time_;
  const TraceWhat trace_what_;
  CallFolder traced_calls_;  // program thread only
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
