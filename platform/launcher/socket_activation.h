// SPDX-License-Identifier: MIT
// Descriptors handed over by socket activation (systemd and its stand-ins):
// LISTEN_FDS of them from 3 on, meant for the process LISTEN_PID names.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/driver/port_spec.h"

namespace fossilkit::launcher {

// What socket activation says about descriptor `fd`, as the environment
// gives it (`listen_fds` null: no activation): empty when the port may take
// it, else the cause in one line. Descriptors below 3 are never activated
// ones and are not checked.
std::string ActivationProblem(int fd, const char* listen_fds, const char* listen_pid, pid_t self);

// Throws LaunchEnd (status 1) naming the first port whose descriptor the
// activation in this process's environment did not hand to it.
void CheckActivatedDescriptors(const std::vector<driver::PortEntry>& ports);

// Takes LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES out of the environment
// when LISTEN_FDS is set: the activation was this process's to take, and
// neither the program (which may take this process's place and pid) nor
// its children are activated.
void EndActivation();

}  // namespace fossilkit::launcher
