// SPDX-License-Identifier: MIT
#include "platform/driver/backends/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace fossilkit::driver {

// Takes the first address getaddrinfo offers, IPv4 or IPv6, in the system's order of preference.
// The result is copied out, so nothing points into the list once it is freed.
SocketAddress ResolveTcp(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (status != 0 || found == nullptr)
    throw std::runtime_error("cannot resolve " + host + ": " + ::gai_strerror(status));
  SocketAddress address;
  std::memcpy(&address.storage, found->ai_addr, found->ai_addrlen);
  address.size = found->ai_addrlen;
  ::freeaddrinfo(found);
  return address;
}

SocketAddress UnixAddress(const std::string& path) {
  SocketAddress address;
  auto& un = reinterpret_cast<sockaddr_un&>(address.storage);
  // One byte of sun_path is kept for the closing NUL, so on Linux, where it holds 108, the longest
  // path is 107 bytes. An empty path would leave no name to bind.
  if (path.empty() || path.size() >= sizeof un.sun_path)
    throw std::runtime_error("a socket path takes 1 to " + std::to_string(sizeof un.sun_path - 1) +
                             " bytes");
  un.sun_family = AF_UNIX;
  std::memcpy(un.sun_path, path.data(), path.size());
  // The length counts the family field, the path and its NUL: "/run/door.sock" gives 2 + 14 + 1 =
  // 17 on Linux. The NUL itself comes from the zeroed storage.
  address.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return address;
}

bool IsUnixAddress(const SocketAddress& address) { return address.storage.ss_family == AF_UNIX; }

std::string FormatAddress(const SocketAddress& address) {
  if (IsUnixAddress(address)) {
    const auto& un = reinterpret_cast<const sockaddr_un&>(address.storage);
    // An address from the kernel may stop right after the family, as an unnamed socket's does;
    // room is then 0 and the text empty, without the subtraction wrapping round.
    const size_t room = address.size > offsetof(sockaddr_un, sun_path)
                            ? address.size - offsetof(sockaddr_un, sun_path)
                            : 0;
    // The path need not end in a NUL when it fills the field, so the search stops at the smaller
    // of the two bounds.
    return std::string(un.sun_path, ::strnlen(un.sun_path, std::min(room, sizeof un.sun_path)));
  }
  char host[INET6_ADDRSTRLEN] = "?";
  uint16_t port = 0;
  if (address.storage.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address.storage);
    ::inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    port = ntohs(in.sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address.storage);
  ::inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
  port = ntohs(in6.sin6_port);
  // The brackets keep the port apart from the colons of the address itself.
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

// Serves both kinds of address, the family being taken from the storage; ListenUnix() relies on
// this. On a throw the socket is closed by its owner.
OwnedFd ListenTcp(const SocketAddress& address) {
  OwnedFd socket(
      ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) throw std::runtime_error(ErrnoText(errno));
  const int on = 1;
  if (!IsUnixAddress(address)) ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.size) !=
          0 ||
      ::listen(socket.get(), 8) != 0)
    throw std::runtime_error(FormatAddress(address) + ": " + ErrnoText(errno));
  return socket;
}

namespace {

// Removed at the end only if the name still holds the socket made here (a
// later run may have replaced it).
class SocketFile final : public PortHolding {
 public:
  SocketFile(std::string path, dev_t device, ino_t inode)
      : path_(std::move(path)), device_(device), inode_(inode) {}
  ~SocketFile() override {
    struct stat now {};
    // An inode number is unique only within its device, so both must match. lstat looks at the
    // name itself: a symlink put in its place is not followed, and stays.
    if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_)
      ::unlink(path_.c_str());
  }

 private:
  std::string path_;
  dev_t device_;
  ino_t inode_;
};

// A socket file nobody listens on: what a run that ended without removing
// its socket leaves. The probe never waits: a listener whose backlog is full
// answers EAGAIN at once, and is in use all the same.
bool StaleSocket(const SocketAddress& address) {
  OwnedFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  // With no socket to probe with, the file counts as in use and is left alone.
  if (!probe) return false;
  // Only a refusal proves that nobody listens. Success, EAGAIN or a lack of permission all count
  // as in use. errno is read before the probe closes, which could change it.
  return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address.storage),
                   address.size) != 0 &&
         errno == ECONNREFUSED;
}

}  // namespace

UnixListener ListenUnix(const std::string& path) {
  const SocketAddress address = UnixAddress(path);
  struct stat existing {};
  // bind() fails on a name that exists, even a stale one, so the old file has to go first. Through
  // lstat a symlink is judged as itself, and refused as not a socket.
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) throw std::runtime_error(path + " exists and is not a socket");
    if (!StaleSocket(address))
      throw std::runtime_error(path + " is in use (a program listens on it)");
    ::unlink(path.c_str());
  }
  UnixListener listener;
  listener.socket = ListenTcp(address);
  struct stat made {};
  if (::lstat(path.c_str(), &made) != 0) throw std::runtime_error(path + ": " + ErrnoText(errno));
  // bind() is what creates the file, so its identity can be taken only now. The holder must
  // outlive the use of the port, as destroying it removes the name.
  listener.file = std::make_unique<SocketFile>(path, made.st_dev, made.st_ino);
  return listener;
}

SocketAddress LocalAddressOf(int socket) {
  SocketAddress address;
  // Read as the room available, then overwritten with the length of the address.
  address.size = sizeof address.storage;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address.storage), &address.size);
  return address;
}

OwnedFd StartDial(const SocketAddress& address) {
  OwnedFd socket(
      ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) return socket;
  // EINPROGRESS is the usual start of a TCP dial. A connect that succeeds at once takes the same
  // path for the caller: the socket is already writable and DialResult() gives 0.
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.size) !=
          0 &&
      errno != EINPROGRESS)
    socket.Reset();
  return socket;
}

int DialResult(int socket) {
  int error = 0;
  socklen_t size = sizeof error;
  // Reading SO_ERROR also clears it, so ask once for each connect and keep the answer.
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

// Waits for the connect, unlike StartDial(), and returns a socket that is still non-blocking. A
// negative timeout_ms waits without limit, as poll() does.
OwnedFd DialTcp(const SocketAddress& address, int timeout_ms) {
  OwnedFd socket(
      ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) throw std::runtime_error(ErrnoText(errno));
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.size) !=
      0) {
    // A connect that succeeded at once skips this whole block and needs no wait.
    if (errno != EINPROGRESS)
      throw std::runtime_error(FormatAddress(address) + ": " + ErrnoText(errno));
    pollfd entry{socket.get(), POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&entry, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) throw std::runtime_error(FormatAddress(address) + ": no answer");
    // poll() reports a refused connect as ready too; only the socket's error tells the two apart.
    const int error = DialResult(socket.get());
    if (error != 0) throw std::runtime_error(FormatAddress(address) + ": " + ErrnoText(error));
  }
  SetNoDelay(socket.get());
  return socket;
}

void SetNoDelay(int socket) {
  const int on = 1;  // refused by a Unix-domain socket, which has no delay to lose
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace fossilkit::driver
