// SPDX-License-Identifier: MIT
// The front end for a run with nobody at the console (a node answering a
// caller): no keyboard, the screen kept in memory and shown to no one;
// standard input and output are never touched, since they may be the
// caller's connection. A key wait lasts until a stop request ends the run
// (a signal, the carrier watchdog), never for want of input.
#pragma once

#include <atomic>
#include <thread>

#include "platform/console/console_devices.h"
#include "platform/frontend/front_end.h"
#include "platform/frontend/signal_pipe.h"
#include "platform/frontend/wake_pipe.h"

namespace fossilkit::frontend {

class DetachedFrontEnd : public FrontEnd {
 public:
  // `catch_signals` makes SIGINT, SIGTERM and SIGHUP end the run.
  explicit DetachedFrontEnd(bool catch_signals = true) : catch_signals_(catch_signals) {}
  ~DetachedFrontEnd() override;

  void Start(console::ConsoleDevices& console) override;
  void Flush() override {}
  void Stop() override;

 private:
  // Sleeps in poll() until a signal or the stop; costs nothing while idle.
  void Run();

  const bool catch_signals_;
  console::ConsoleDevices* console_ = nullptr;
  SignalPipe signals_;
  WakePipe wake_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace fossilkit::frontend
