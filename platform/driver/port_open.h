// Opening what a port SPEC needs: the pty, the listening socket, the locked
// device, the dialled connection. The launcher does it before the program
// starts, so that a failure is reported before anything runs, and hands the
// descriptors over; the hosted program does it itself for a port map given
// without descriptors.
#pragma once

#include <memory>
#include <string>

#include "platform/driver/backends/backends.h"
#include "platform/driver/backends/net.h"
#include "platform/driver/backends/owned_fd.h"
#include "platform/driver/port_spec.h"

namespace fossilkit::driver {

struct OpenedPort {
  OwnedFd fd;                            // none for loopback and null
  std::string where;                     // pty slave, bound address, device path
  SocketAddress address;                 // the far end of a dialled port
  std::unique_ptr<PortHolding> holding;  // the pty link, the device's lock file
};

// Throws std::runtime_error with the cause alone ("Address already in use").
OpenedPort OpenPort(const PortSpec& spec);
// A descriptor opened by the launcher for `spec`, inherited.
OpenedPort AdoptPort(const PortSpec& spec, int fd);

}  // namespace fossilkit::driver
