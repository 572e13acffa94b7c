// SPDX-License-Identifier: MIT
#include "platform/frontend/screen_log.h"

#include <unistd.h>

#include <cerrno>

#include "platform/frontend/text_lines.h"

namespace fossilkit::frontend {

// Appends screen text to a descriptor and hands each screen event on to the next observer.
// Scrolled lines and the closing screen are written under one mutex, so once Finish has set
// finished_ no later line can land after the final rows.
ScreenLog::~ScreenLog() {
  if (fd_ >= 0) ::close(fd_);
}

void ScreenLog::Write(const std::string& text) {
  size_t done = 0;
  while (fd_ >= 0 && done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A full disk loses the log, never the run.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void ScreenLog::ScreenChanged() {
  if (console::ScreenObserver* next = next_.load()) next->ScreenChanged();
}

void ScreenLog::LineScrolledOff(const console::ScreenLine& line) {
  {
    std::lock_guard lock(mutex_);
    if (!finished_) Write(LineText(line) + "\n");
  }
  // Called with mutex_ released, so whatever the next observer does cannot hold up Finish.
  if (console::ScreenObserver* next = next_.load()) next->LineScrolledOff(line);
}

void ScreenLog::Bell() {
  if (console::ScreenObserver* next = next_.load()) next->Bell();
}

void ScreenLog::Finish(const console::ScreenSnapshot& screen) {
  std::lock_guard lock(mutex_);
  if (finished_) return;
  finished_ = true;
  Write(ScreenText(screen));
}

}  // namespace fossilkit::frontend
