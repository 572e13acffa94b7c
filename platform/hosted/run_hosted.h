// SPDX-License-Identifier: MIT
// The hosted runtime: everything between Linux and a program written for a
// DOS PC with a resident FOSSIL driver.
#pragma once

namespace fossilkit::hosted {

// Boots the hosted PC, loads the resident driver with the load configuration
// the launcher left in the environment (the embedded default without one),
// starts the front end of the console mode found there (FOSSILKIT_CONSOLE;
// auto without one) with the screen log it names (FOSSILKIT_SCREEN_LOG),
// and runs `program`. A mode that does not exist or a log that cannot be
// made is one line on standard error and status 9, before anything starts. Every way out (the
// program's end, a fatal runtime error, a hosted reboot, a signal, the emergency key, the end of
// headless input) stops the front end, restores the terminal, shuts the driver's ports and returns
// the exit status; a report, if any, is written to standard error once the terminal is restored.
int RunHosted(void (*program)());

}  // namespace fossilkit::hosted
