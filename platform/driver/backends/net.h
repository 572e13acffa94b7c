// SPDX-License-Identifier: MIT
// Stream sockets for the network ports: TCP, and Unix-domain sockets named
// by a path. Dialling and listening take either kind of address.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/driver/backends/owned_fd.h"

namespace fossilkit::driver {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t size = 0;
};

// Numeric or named host; throws std::runtime_error with the cause.
SocketAddress ResolveTcp(const std::string& host, uint16_t port);
// A Unix-domain socket's path; throws when it cannot name one (too long).
SocketAddress UnixAddress(const std::string& path);
bool IsUnixAddress(const SocketAddress& address);
// "127.0.0.1:2323", "[::1]:23", "/run/door.sock".
std::string FormatAddress(const SocketAddress& address);

// Bound and listening, at a TCP or a Unix-domain address (TCP with
// SO_REUSEADDR, so a port comes back at once after a run); throws with the
// cause ("Address already in use").
OwnedFd ListenTcp(const SocketAddress& address);
SocketAddress LocalAddressOf(int socket);

struct UnixListener {
  OwnedFd socket;
  std::unique_ptr<PortHolding> file;  // removes the socket file, if still ours
};
// A Unix-domain socket bound at `path` (its file made with the user's
// umask) and listening. An existing name is replaced only when it is a
// stale socket, one nobody listens on; anything else is refused. Throws with
// the cause.
UnixListener ListenUnix(const std::string& path);

// Connected (TCP or Unix-domain) within `timeout_ms`; throws with the cause.
OwnedFd DialTcp(const SocketAddress& address, int timeout_ms);
// A non-blocking connect begun; the socket becomes writable when it is done.
// Invalid on an immediate failure.
OwnedFd StartDial(const SocketAddress& address);
// 0 when the connect of a writable socket succeeded, else its errno.
int DialResult(int socket);

void SetNoDelay(int socket);

}  // namespace fossilkit::driver
