// SPDX-License-Identifier: MIT
// A DOS program given to fossil-run: recognised by its first bytes or its
// name, and run in fossil-run's own process on the hosted PC, in place of
// executing it.
#pragma once

#include <vector>

#include "platform/dos/dos_machine.h"

namespace fossilkit::launcher {

// Whether `program` is a file holding a DOS program: "MZ" or "ZM" at its
// start, or a name ending in .COM in any case.
bool IsDosProgram(const char* program);

// Runs it with `arguments` (up to a null) on `drives` (none: C: is the
// program's directory) beside the resident driver the environment
// describes, and returns its exit status.
int RunDosProgramHere(const char* program, char* const* arguments,
                      std::vector<dos::DosDriveSpec> drives);

}  // namespace fossilkit::launcher
