// SPDX-License-Identifier: MIT
// The hosted PC's console: screen, keyboard and clock, shared by the
// program's console conventions and the driver's local services, so both see
// the same cursor and the same keys.
#pragma once

#include <memory>

#include "platform/console/clock.h"
#include "platform/console/keyboard.h"
#include "platform/console/text_screen.h"
#include "platform/machine/machine.h"

namespace fossilkit::console {

struct ConsoleDevices {
  // The hosted PC's own screen: page 0 of its video memory.
  TextScreen screen{machine::TheMachine().memory()};
  Keyboard keyboard;
  std::unique_ptr<Clock> clock = std::make_unique<SystemClock>();
};

// The console of this process's hosted PC.
ConsoleDevices& TheConsole();

// Tests: a fresh screen and keyboard and the given clock (a SettableClock when
// none is given). Returns the console.
ConsoleDevices& ResetConsoleForTesting(std::unique_ptr<Clock> clock = nullptr);

}  // namespace fossilkit::console
