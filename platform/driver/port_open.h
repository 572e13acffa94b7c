// SPDX-License-Identifier: MIT
// What an opened port holds, and the pieces the port kinds' rows share in
// opening one: the pty link that replaces only a stale one, a device's
// settings put back, resolved paths. Opening itself goes through each kind's
// row (port_kinds.h): the launcher opens before the program starts, so that
// a failure is reported before anything runs, and hands the descriptors
// over; the hosted program opens a port map given without descriptors.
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
