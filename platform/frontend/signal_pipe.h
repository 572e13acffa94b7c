// SPDX-License-Identifier: MIT
// Signals as bytes on a pipe, read on the front end's thread: the handler
// only writes the signal number, so nothing unsafe runs inside it.
//
// SIGINT, SIGTERM and SIGHUP are caught (they end the run); SIGWINCH is
// caught when asked for (a resize); SIGPIPE is ignored so that a closed
// output reads as an error instead of killing the process; SIGTSTP is
// ignored while the terminal is in raw mode (Ctrl+Z is a key then).
// One instance at a time per process; the previous dispositions come back
// on Uninstall.
#pragma once

#include <csignal>
#include <vector>

namespace fossilkit::frontend {

// The caught signals go to the front end's own thread, which sleeps in
// poll() on the pipe: the hosted run blocks them in its other threads
// (a CaughtSignalsBlocked made before any of them starts) and the front
// end's thread takes them (TakeCaughtSignals, first thing it does). A
// thread that is asleep in a bare futex call never runs a handler at
// once under the thread sanitizer, and no other thread needs EINTR.
class CaughtSignalsBlocked {
 public:
  CaughtSignalsBlocked();
  ~CaughtSignalsBlocked();
  CaughtSignalsBlocked(const CaughtSignalsBlocked&) = delete;
  CaughtSignalsBlocked& operator=(const CaughtSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};
void TakeCaughtSignals();

// Ends the run for an ending signal that came: exit status 128 + its
// number, its name as the reason.
void EndRunForSignal(int signo);

class SignalPipe {
 public:
  SignalPipe() = default;
  ~SignalPipe() { Uninstall(); }
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  // False (with errno) when the pipe cannot be made.
  bool Install(bool catch_resize);
  void Uninstall();

  // Readable when a signal has come.
  int fd() const { return read_fd_; }
  // The signals received since the last call.
  std::vector<int> Drain();

 private:
  friend sigset_t CaughtSignals();
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGPIPE, SIGTSTP};
  bool installed_ = false;
  int read_fd_ = -1;
  struct sigaction previous_[sizeof kSignals / sizeof kSignals[0]] = {};
  bool changed_[sizeof kSignals / sizeof kSignals[0]] = {};
};

}  // namespace fossilkit::frontend
