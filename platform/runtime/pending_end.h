// SPDX-License-Identifier: MIT
// The end of the program reached inside a service the program called (a
// reboot, the end of input, a stop met in a wait): recorded, and carried out
// on the caller's side once the call is back.
#pragma once

#include <string>

#include "platform/runtime/runtime_error.h"

namespace fossilkit::runtime {

// For a service the program called (a reboot, the end of input, a stop met
// in a wait): records the end and lets the service return, since its caller
// may be code an exception must not pass (a CPU engine). Whoever made the
// call carries it out once the call is back: the native program's CPU throws
// it as ProgramEnd, a CPU's run loop stops the engine. The first end
// recorded wins until it is taken. Program thread only.
void EndAfterService(int status, std::string report = {});

namespace end_internal {
extern constinit bool pending;  // constant-initialised: no first-use guard
}  // namespace end_internal

// Cheap: one load, inline, since every call into host code makes it.
inline bool ProgramEndPending() { return end_internal::pending; }
// The recorded end; none is pending afterwards.
ProgramEnd TakePendingEnd();
// Throws the recorded end (ProgramEndPending() must hold).
[[noreturn]] void ThrowPendingEnd();

}  // namespace fossilkit::runtime
