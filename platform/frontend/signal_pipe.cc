// SPDX-License-Identifier: MIT
#include "platform/frontend/signal_pipe.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/runtime/stop_request.h"

namespace fossilkit::frontend {

namespace {

// Carries signals out of handler context: Install opens a non-blocking pipe and sets the handlers,
// OnSignal writes the signal number, and Drain reads the numbers back in ordinary code. The write
// end is process-wide because a handler is given no object to find it through.
std::atomic<int> write_end{-1};

extern "C" void OnSignal(int signo) {
  // write may change errno, which the interrupted code may be about to test.
  const int saved_errno = errno;
  const int fd = write_end.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signo);
    // A full pipe already holds a wake-up; losing this byte loses nothing
    // that matters but a repeated signal.
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

sigset_t CaughtSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : SignalPipe::kSignals) {
    // These two are ignored rather than handled, so there is no delivery to steer to one thread.
    if (signo != SIGPIPE && signo != SIGTSTP) sigaddset(&set, signo);
  }
  return set;
}

CaughtSignalsBlocked::CaughtSignalsBlocked() {
  const sigset_t caught = CaughtSignals();
  // A new thread inherits its creator's mask, so threads started while this object lives begin
  // with these signals blocked.
  pthread_sigmask(SIG_BLOCK, &caught, &previous_);
}

CaughtSignalsBlocked::~CaughtSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void TakeCaughtSignals() {
  const sigset_t caught = CaughtSignals();
  pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
}

void EndRunForSignal(int signo) {
  // SIGINT, number 2, ends the run with status 130.
  runtime::RequestStop(128 + signo, std::string("ended by signal ") + strsignal(signo));
}

bool SignalPipe::Install(bool catch_resize) {
  if (installed_) return true;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  read_fd_ = fds[0];
  // Stored before the first sigaction, so a signal that comes at once finds the pipe.
  write_end.store(fds[1]);
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    const int signo = kSignals[i];
    if (signo == SIGWINCH && !catch_resize) continue;
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = (signo == SIGPIPE || signo == SIGTSTP) ? SIG_IGN : OnSignal;
    // Remembers which dispositions were really replaced; Uninstall leaves the others alone, such
    // as a skipped SIGWINCH.
    changed_[i] = sigaction(signo, &action, &previous_[i]) == 0;
  }
  installed_ = true;
  return true;
}

void SignalPipe::Uninstall() {
  if (!installed_) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (changed_[i]) sigaction(kSignals[i], &previous_[i], nullptr);
    changed_[i] = false;
  }
  // Cleared before the close, so a handler that starts after this sees -1 and writes nothing.
  const int w = write_end.exchange(-1);
  if (w >= 0) close(w);
  close(read_fd_);
  read_fd_ = -1;
  installed_ = false;
}

std::vector<int> SignalPipe::Drain() {
  std::vector<int> signals;
  unsigned char buffer[64];
  for (;;) {
    const ssize_t n = read(read_fd_, buffer, sizeof buffer);
    // An emptied pipe fails with EAGAIN instead of blocking, which ends the loop.
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) signals.push_back(buffer[i]);
  }
  return signals;
}

}  // namespace fossilkit::frontend
