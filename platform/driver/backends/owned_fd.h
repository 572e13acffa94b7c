// SPDX-License-Identifier: MIT
// A file descriptor with one owner, closed when the owner goes; and the
// other things a port owns.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

namespace fossilkit::driver {

class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int Release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (once: close() is never retried on EINTR,
  // Linux has released it already) and takes `fd`.
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Something a port keeps while it lives (a symlink, a lock file, a socket
// file, a device's settings) and undoes when it goes.
class PortHolding {
 public:
  virtual ~PortHolding() = default;
};

// Makes a descriptor non-blocking (and keeps its other status flags).
// False with errno set when fcntl fails.
bool SetNonBlocking(int fd);
// Whether the descriptor survives exec.
bool SetCloseOnExec(int fd, bool close_on_exec);

// "what: strerror(err)".
std::string ErrnoText(int err);

// What kind of file `mode` is, for a message: "a FIFO", "a directory".
std::string FileKindText(mode_t mode);

}  // namespace fossilkit::driver
