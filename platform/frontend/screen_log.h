// SPDX-License-Identifier: MIT
// The screen as a text log: each line written as it scrolls off the top, and
// what is left on the screen when the run ends, as plain UTF-8 lines. It sits
// between the screen and the front end's own observer, so it works beside any
// front end.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/console/text_screen.h"

namespace fossilkit::frontend {

class ScreenLog : public console::ScreenObserver {
 public:
  // Writes to `fd`, which it closes when it goes; -1 makes a log that writes
  // nothing. The file is opened by whoever knows where it may be written.
  explicit ScreenLog(int fd) : fd_(fd) {}
  ~ScreenLog() override;
  ScreenLog(const ScreenLog&) = delete;
  ScreenLog& operator=(const ScreenLog&) = delete;

  // Every event is passed on to `next` (which may be null) after the log
  // has taken what it needs.
  void set_next(console::ScreenObserver* next) { next_ = next; }

  // The rows still on the screen, trailing empty rows dropped; once only.
  void Finish(const console::ScreenSnapshot& screen);

 private:
  void ScreenChanged() override;
  void LineScrolledOff(const console::ScreenLine& line) override;
  void Bell() override;
  void Write(const std::string& text);

  int fd_ = -1;
  std::atomic<console::ScreenObserver*> next_{nullptr};
  std::mutex mutex_;
  bool finished_ = false;  // guarded by mutex_
};

}  // namespace fossilkit::frontend
