// SPDX-License-Identifier: MIT
// Opening what a port SPEC needs: the pty, the listening socket, the locked
// device, the dialled connection. The launcher does it before the program
// starts, so that a failure is reported before anything runs, and hands the
// descriptors over; the hosted program does it itself for a port map given
// without descriptors. What each kind opens is its row in port_kinds.h; the
// pieces several rows share are here.
#pragma once

#include <memory>
#include <string>

#include "platform/driver/backends/net.h"
#include "platform/driver/backends/owned_fd.h"
#include "platform/driver/port_spec.h"

namespace fossilkit::driver {

struct OpenedPort {
  OwnedFd fd;                            // none for loopback and null
  std::string where;                     // pty slave, bound address, device path
  SocketAddress address;                 // the far end of a dialled port
  std::unique_ptr<PortHolding> holding;  // the pty link, the device's lock file, the socket file
};

// Throws std::runtime_error with the cause alone ("Address already in use").
OpenedPort OpenPort(const PortEntry& entry);
// A descriptor opened by the launcher for `entry`, inherited.
OpenedPort AdoptPort(const PortEntry& entry, int fd);

// LINK -> `target`, like socat's link option; removed when the holding goes
// if it still points there. An existing LINK is replaced only when it is a
// stale link of an earlier run: a symbolic link into /dev/pts/ whose
// pseudo-terminal is gone (a /dev/pts entry lives exactly as long as some
// process holds its master open). Throws with the cause otherwise.
std::unique_ptr<PortHolding> MakePtyLink(const std::string& link, const std::string& target);

// The device's settings as they are now, put back when the holding goes
// (HUPCL cleared unless `hang_up_on_exit`), even when the program that
// changed them died without doing so.
std::unique_ptr<PortHolding> KeepDeviceSettings(int device, bool hang_up_on_exit);

// Both, undone in the reverse order.
std::unique_ptr<PortHolding> HoldBoth(std::unique_ptr<PortHolding> first,
                                      std::unique_ptr<PortHolding> second);

// Throws unless `fd` is open.
void CheckInherited(int fd);

// `path` with its directory resolved (the name itself need not exist), for
// telling whether two paths name one thing.
std::string ResolvedPath(const std::string& path);

}  // namespace fossilkit::driver
