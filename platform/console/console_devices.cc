// SPDX-License-Identifier: MIT
#include "platform/console/console_devices.h"

namespace fossilkit::console {

// Builds the console on first use, which C++ makes thread-safe, and resets that same object in
// place, so references already held stay valid.
ConsoleDevices& TheConsole() {
  static ConsoleDevices devices;
  return devices;
}

ConsoleDevices& ResetConsoleForTesting(std::unique_ptr<Clock> clock) {
  ConsoleDevices& c = TheConsole();
  c.screen.SetObserver(nullptr);
  // Set before Clear, which blanks in the current attribute.
  c.screen.set_attribute(kDefaultAttribute);
  c.screen.Clear();
  c.keyboard.Clear();
  c.clock = clock ? std::move(clock) : std::make_unique<SettableClock>();
  return c;
}

}  // namespace fossilkit::console
