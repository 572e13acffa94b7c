// TCP sockets for the network ports.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "platform/driver/backends/owned_fd.h"

namespace fossilkit::driver {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t size = 0;
};

// Numeric or named host; throws std::runtime_error with the cause.
SocketAddress ResolveTcp(const std::string& host, uint16_t port);
// "127.0.0.1:2323", "[::1]:23".
std::string FormatAddress(const SocketAddress& address);

// Bound and listening (SO_REUSEADDR, so a port comes back at once after a
// run); throws with the cause ("Address already in use").
OwnedFd ListenTcp(const SocketAddress& address);
SocketAddress LocalAddressOf(int socket);

// Connected within `timeout_ms`; throws with the cause.
OwnedFd DialTcp(const SocketAddress& address, int timeout_ms);
// A non-blocking connect begun; the socket becomes writable when it is done.
// Invalid on an immediate failure.
OwnedFd StartDial(const SocketAddress& address);
// 0 when the connect of a writable socket succeeded, else its errno.
int DialResult(int socket);

void SetNoDelay(int socket);

}  // namespace fossilkit::driver
