// SPDX-License-Identifier: MIT
#include "platform/frontend/front_end.h"

#include <unistd.h>

#include <stdexcept>

#include "platform/console/text_screen.h"
#include "platform/frontend/detached_front_end.h"
#include "platform/frontend/headless_front_end.h"
#include "platform/frontend/screen_log.h"
#include "platform/frontend/terminal_front_end.h"
#include "platform/frontend/terminfo_codes.h"

namespace fossilkit::frontend {

// Links a front end to the screen and picks which front end a run gets. When a log is set, it sits
// between the screen and the front end's observer and is the one the screen knows. An explicit
// mode is obeyed without looking at the terminal; only auto mode probes it.
void FrontEnd::Observe(console::TextScreen& screen, console::ScreenObserver* observer) {
  if (log_ == nullptr) {
    screen.SetObserver(observer);
    return;
  }
  // The log gets its successor before the screen gets the log, so no event reaches the log with
  // the observer still missing.
  log_->set_next(observer);
  screen.SetObserver(log_);
}

void FrontEnd::StopObserving(console::TextScreen& screen) {
  // The screen lets go first, then the log drops its successor, which may be about to be
  // destroyed.
  screen.SetObserver(nullptr);
  if (log_ != nullptr) log_->set_next(nullptr);
}

std::unique_ptr<FrontEnd> MakeFrontEnd(runtime::ConsoleMode mode, std::string* note) {
  switch (mode) {
    case runtime::ConsoleMode::kTerminal:
      return std::make_unique<TerminalFrontEnd>();
    case runtime::ConsoleMode::kHeadless:
      return std::make_unique<HeadlessFrontEnd>();
    case runtime::ConsoleMode::kDetached:
      return std::make_unique<DetachedFrontEnd>();
    case runtime::ConsoleMode::kAuto:
      break;
  }
  // One redirected end is enough to go headless.
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return std::make_unique<HeadlessFrontEnd>();
  // Asked now rather than when the front end starts, so that a terminal
  // without cursor addressing is served as a pipe would be.
  try {
    // Only a probe: the codes are unloaded at once, and a failure arrives as the exception caught
    // below.
    LoadTerminfoCodes(STDOUT_FILENO);
    UnloadTerminfoCodes();
  } catch (const std::runtime_error& e) {
    if (note != nullptr) *note = std::string(e.what()) + "; running headless";
    return std::make_unique<HeadlessFrontEnd>();
  }
  return std::make_unique<TerminalFrontEnd>();
}

std::unique_ptr<FrontEnd> MakeFrontEndForStdio() {
  return MakeFrontEnd(runtime::ConsoleMode::kAuto);
}

}  // namespace fossilkit::frontend
