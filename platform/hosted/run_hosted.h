// The hosted runtime: everything between Linux and a program written for a
// DOS PC with a resident FOSSIL driver.
#pragma once

namespace fossilkit::hosted {

// Boots the hosted PC, loads the resident driver with the load configuration
// the launcher left in the environment (the embedded default without one),
// starts the front end, and runs `program`. Every way out (the program's
// end, a fatal runtime error, a hosted reboot, a signal, the emergency key,
// the end of headless input) stops the front end, restores the terminal,
// shuts the driver's ports and returns the exit status; a report, if any, is
// written to standard error once the terminal is restored.
int RunHosted(void (*program)());

}  // namespace fossilkit::hosted
