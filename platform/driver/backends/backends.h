// SPDX-License-Identifier: MIT
// The ports a user can hang under the resident driver, beyond the built-in
// loopback and null lines. Each takes a descriptor already opened (by the
// launcher, or by the hosted program from a port map; see port_open.h).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/driver/backend.h"
#include "platform/driver/backends/net.h"
#include "platform/driver/backends/owned_fd.h"

namespace fossilkit::driver {

// The master of a pseudo-terminal; carrier is on while a peer holds the slave
// open.
std::unique_ptr<Backend> MakePtyBackend(OwnedFd master, std::unique_ptr<PortHolding> holding);

// A serial device (or anything termios drives): raw, line settings, DTR,
// break and RTS/CTS for real, carrier from DCD. The device's settings are put
// back when the port goes; `hang_up_on_exit` also lowers DTR then.
std::unique_ptr<Backend> MakeSerialBackend(OwnedFd device, std::string path, bool hang_up_on_exit,
                                           std::unique_ptr<PortHolding> holding);

enum class WireProtocol { kRaw, kTelnet };

// A stream socket or pipe handed over by a parent; carrier until the far end
// closes. Lowering DTR hangs up. With telnet, the far end is a caller's
// telnet client and the port its server.
std::unique_ptr<Backend> MakeFdBackend(OwnedFd stream, WireProtocol protocol = WireProtocol::kRaw);

// A listening socket (TCP or Unix-domain) answered like a modem: carrier
// while a caller is connected; lowering DTR hangs up, and callers wait until
// DTR is up again. `holding` (the socket file) goes with the port. A caller
// who sends nothing for `idle` (zero: any time) is hung up.
std::unique_ptr<Backend> MakeListenBackend(OwnedFd listener, WireProtocol protocol,
                                           std::unique_ptr<PortHolding> holding = nullptr,
                                           std::chrono::seconds idle = {});

// A connection dialled out to `address` (TCP or Unix-domain); when it drops,
// raising DTR (or opening the port) dials again.
std::unique_ptr<Backend> MakeDialBackend(OwnedFd connection, const SocketAddress& address,
                                         WireProtocol protocol);

// `line` with its bytes moved at the rate the program sets, each way, 10
// bits a character (as the loopback is): the :paced of a pty or network port.
std::unique_ptr<Backend> MakePacedBackend(std::unique_ptr<Backend> line);

}  // namespace fossilkit::driver
