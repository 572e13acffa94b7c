// SPDX-License-Identifier: MIT
// The front end for standard input or output that is not a terminal: keys
// come from the input as bytes through the key decoder, the screen goes to
// the output as plain UTF-8 text lines as they scroll off, and what is left
// on the screen is written when the run ends.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/console/console_devices.h"
#include "platform/frontend/front_end.h"
#include "platform/frontend/signal_pipe.h"
#include "platform/frontend/wake_pipe.h"

namespace fossilkit::frontend {

class HeadlessFrontEnd : public FrontEnd, private console::ScreenObserver {
 public:
  // Reads keys from `input_fd` and writes lines to `output_fd`; neither is
  // closed. `catch_signals` makes SIGINT, SIGTERM and SIGHUP end the run.
  explicit HeadlessFrontEnd(int input_fd = 0, int output_fd = 1, bool catch_signals = true);
  ~HeadlessFrontEnd() override;

  void Start(console::ConsoleDevices& console) override;
  void Flush() override;
  void Stop() override;

 private:
  void LineScrolledOff(const console::ScreenLine& line) override;
  void WriteLine(const console::ScreenLine& line);
  void WriteAll(const std::string& text);
  void Run();
  bool Deliver(const std::vector<uint16_t>& keys);

  const int input_fd_;
  const int output_fd_;
  const bool catch_signals_;
  console::ConsoleDevices* console_ = nullptr;
  SignalPipe signals_;
  WakePipe wake_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex output_mutex_;
  bool screen_written_ = false;  // guarded by output_mutex_
};

}  // namespace fossilkit::frontend
