// SPDX-License-Identifier: MIT
#include "platform/frontend/detached_front_end.h"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace fossilkit::frontend {

// Runs a console with no display or keyboard input: a thread sleeps in poll() until a caught
// signal or Stop() wakes it. The screen is observed with a null observer, so at most the screen
// log hears of it. Stop() does nothing without a started console, which lets the destructor call
// it again.
DetachedFrontEnd::~DetachedFrontEnd() { Stop(); }

void DetachedFrontEnd::Start(console::ConsoleDevices& console) {
  console_ = &console;
  if (catch_signals_ && !signals_.Install(/*catch_resize=*/false)) {
    throw std::runtime_error(std::string("cannot catch signals: ") + std::strerror(errno));
  }
  if (!wake_.ok()) throw std::runtime_error("cannot make the front end's wake-up pipe");
  Observe(console.screen, nullptr);
  thread_ = std::thread([this] { Run(); });
}

void DetachedFrontEnd::Stop() {
  if (console_ == nullptr) return;
  StopObserving(console_->screen);
  // Set before the wake-up: in the other order the thread could drain the pipe, still see false
  // and sleep on for good.
  stopping_ = true;
  wake_.Wake();
  if (thread_.joinable()) thread_.join();
  signals_.Uninstall();
  console_ = nullptr;
}

void DetachedFrontEnd::Run() {
  TakeCaughtSignals();
  while (!stopping_) {
    pollfd fds[2] = {{wake_.fd(), POLLIN, 0}, {signals_.fd(), POLLIN, 0}};
    // Without a signal descriptor only the wake-up entry is polled.
    const int ready = poll(fds, signals_.fd() < 0 ? 1 : 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) wake_.Drain();
    if (signals_.fd() >= 0 && fds[1].revents != 0) {
      for (int signo : signals_.Drain()) EndRunForSignal(signo);
    }
  }
}

}  // namespace fossilkit::frontend
