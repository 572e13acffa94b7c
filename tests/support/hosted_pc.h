// SPDX-License-Identifier: MIT
// For tests and benchmarks that run many programs in one process: puts the
// whole hosted PC back to where a program starts, in one call.
#pragma once

#include <memory>
#include <utility>

#include "gate/gate_testing.h"
#include "platform/console/console_devices.h"
#include "platform/driver/resident_driver.h"
#include "platform/machine/machine.h"
#include "platform/machine/native_cpu.h"
#include "platform/runtime/idle.h"
#include "platform/runtime/stop_request.h"

namespace fossilkit::testing {

// Clears a pending stop, unloads a resident driver left loaded, boots the
// machine (the BIOS at 14h, no host code placed), puts the native program's
// registers and stack as at its start, unbinds the gate, ends the
// calling thread's run of idle polls and gives the console a blank screen,
// an empty keyboard and `clock` (a settable clock when none is given).
// Returns the console.
inline console::ConsoleDevices& ResetHostedPc(std::unique_ptr<console::Clock> clock = nullptr) {
  // The stop state before the driver: made first, it is destroyed last, so a
  // driver still loaded when the process exits can unregister from it.
  runtime::ResetStopRequestForTesting();
  if (driver::ResidentDriverLoaded()) driver::UnloadResidentDriver();
  machine::TheMachine().Boot();
  machine::TheNativeCpu().Reset();
  gate::ResetGateForTesting();
  runtime::NoteBusyPoll();
  return console::ResetConsoleForTesting(std::move(clock));
}

// ResetHostedPc (with `clock`), then the resident driver loaded with the one
// port `number` on `backend`. Returns the console.
inline console::ConsoleDevices& LoadDriverWithPort(uint16_t number,
                                                   std::unique_ptr<driver::Backend> backend,
                                                   std::unique_ptr<console::Clock> clock = nullptr) {
  console::ConsoleDevices& console = ResetHostedPc(std::move(clock));
  driver::DriverConfig config;
  driver::PortConfig port;
  port.number = number;
  port.backend = std::move(backend);
  config.ports.push_back(std::move(port));
  driver::LoadResidentDriver(machine::TheMachine(), console, std::move(config));
  return console;
}

}  // namespace fossilkit::testing
