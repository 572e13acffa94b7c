// SPDX-License-Identifier: MIT
// The hosted runtime around any kind of program: RunHosted's native
// function, or a DOS program the launcher runs on the PC's CPU. Not
// installed.
#pragma once

#include <functional>

#include "platform/driver/resident_driver.h"

namespace fossilkit::hosted {

// Everything between Linux and `program`, as RunHosted does it: the console
// mode, the screen log, the driver the environment describes, the front
// end, the end of the run and its report. `program` is given the driver's
// configuration as loaded, ports and trace (none without a driver); the
// exit status is what it ends with (ProgramEnd), 0 when it returns.
int RunProgram(const std::function<void(const driver::DriverConfig* config)>& program);

}  // namespace fossilkit::hosted
