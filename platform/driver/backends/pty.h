// SPDX-License-Identifier: MIT
// Creating a pseudo-terminal for a port.
#pragma once

#include <string>

#include "platform/driver/backends/owned_fd.h"

namespace fossilkit::driver {

struct Pty {
  OwnedFd master;
  std::string slave_path;
};

// A fresh pty in raw mode whose master reports hang-up until a peer opens
// the slave (the slave is opened and closed once, since Linux reports
// hang-up only after a first close). Throws std::runtime_error with the
// cause.
Pty CreatePty();

// The slave path of a master handed over by a parent; empty when unknown.
std::string SlavePathOf(int master);

}  // namespace fossilkit::driver
