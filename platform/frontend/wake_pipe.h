// SPDX-License-Identifier: MIT
// Wakes a thread that sleeps in poll(): any thread may Wake; repeated wakes
// before the sleeper drains cost one byte.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace fossilkit::frontend {

class WakePipe {
 public:
  WakePipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      read_fd_ = fds[0];
      write_fd_ = fds[1];
    }
  }
  ~WakePipe() {
    if (read_fd_ >= 0) close(read_fd_);
    if (write_fd_ >= 0) close(write_fd_);
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  bool ok() const { return read_fd_ >= 0; }
  int fd() const { return read_fd_; }

  void Wake() {
    if (pending_.exchange(true)) return;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(write_fd_, &byte, 1);
  }
  // Called by the sleeper once it is awake, before it looks at what changed.
  // The pipe is emptied before the flag is cleared: a Wake that comes in
  // between then either finds the flag still set (and its change is seen by
  // the look that follows) or writes a fresh byte. Clearing first would let
  // a byte written after the clear be swallowed here, leaving the flag set
  // with an empty pipe, and every later Wake would be lost.
  void Drain() {
    char buffer[16];
    while (read(read_fd_, buffer, sizeof buffer) > 0) {
    }
    pending_.store(false);
  }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::atomic<bool> pending_{false};
};

}  // namespace fossilkit::frontend
