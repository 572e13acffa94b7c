#include "platform/frontend/front_end.h"

#include <unistd.h>

#include "platform/frontend/headless_front_end.h"
#include "platform/frontend/terminal_front_end.h"

namespace fossilkit::frontend {

std::unique_ptr<FrontEnd> MakeFrontEndForStdio() {
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) return std::make_unique<TerminalFrontEnd>();
  return std::make_unique<HeadlessFrontEnd>();
}

}  // namespace fossilkit::frontend
