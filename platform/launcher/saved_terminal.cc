// SPDX-License-Identifier: MIT
#include "platform/launcher/saved_terminal.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/frontend/terminfo_codes.h"

namespace fossilkit::launcher {
namespace {

bool SameModes(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// The terminal's own codes for leaving a full-screen program; nothing for a
// terminal terminfo does not know.
std::string LeaveCodes() {
  try {
    const std::unique_ptr<frontend::TerminalCodes> codes =
        frontend::LoadTerminfoCodes(STDOUT_FILENO);
    std::string leave = codes->Leave();
    frontend::UnloadTerminfoCodes();
    return leave;
  } catch (const std::runtime_error&) {
    return {};
  }
}

void WriteAll(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

}  // namespace

SavedTerminal::SavedTerminal() { saved_ = ::tcgetattr(STDIN_FILENO, &modes_) == 0; }

void SavedTerminal::Restore(bool killed) const {
  if (!saved_) return;
  struct termios now {};
  if (::tcgetattr(STDIN_FILENO, &now) != 0 || SameModes(now, modes_)) return;
  // Put back even from a background process group, where the terminal
  // would otherwise stop us for trying.
  sigset_t ttou, before;
  ::sigemptyset(&ttou);
  ::sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &ttou, &before);
  // The front end changes the modes and enters the alternate screen
  // together; modes left changed say that the screen is still its own.
  if (killed && ::isatty(STDOUT_FILENO)) WriteAll(STDOUT_FILENO, LeaveCodes());
  ::tcsetattr(STDIN_FILENO, TCSADRAIN, &modes_);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

std::string SignalName(int signal) {
  if (const char* abbreviation = ::sigabbrev_np(signal)) return std::string("SIG") + abbreviation;
  if (signal >= SIGRTMIN && signal <= SIGRTMAX)
    return "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
  return "an unnamed signal";
}

}  // namespace fossilkit::launcher
