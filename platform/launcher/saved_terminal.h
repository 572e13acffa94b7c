// SPDX-License-Identifier: MIT
// The terminal fossil-run was started at, as it was before the program ran:
// a program killed by a signal cannot put back what it changed, so its
// parent does.
#pragma once

#include <termios.h>

#include <string>

namespace fossilkit::launcher {

class SavedTerminal {
 public:
  // Saves the modes of standard input, when it is a terminal.
  SavedTerminal();
  SavedTerminal(const SavedTerminal&) = delete;
  SavedTerminal& operator=(const SavedTerminal&) = delete;

  // Puts the saved modes back where the program left others. After a
  // program `killed` by a signal that had the terminal in modes of its own,
  // also leaves the alternate screen and shows the cursor, in the codes of
  // the terminal on standard output.
  void Restore(bool killed) const;

 private:
  bool saved_ = false;
  struct termios modes_ {};
};

// "SIGSEGV" for SIGSEGV, "SIGRTMIN+2" for a real-time signal.
std::string SignalName(int signal);

}  // namespace fossilkit::launcher
