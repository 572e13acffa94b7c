// SPDX-License-Identifier: MIT
// fossil-run's command line: getopt_long up to PROGRAM, every value checked
// before anything is opened.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/driver/port_spec.h"

namespace fossilkit::launcher {

inline constexpr int kExitPortFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCannotRun = 127;

// A run that ends before PROGRAM starts: the line to print (none when
// empty) and the exit status. Thrown, so that whatever was opened is undone
// on the way out.
class LaunchEnd : public std::runtime_error {
 public:
  LaunchEnd(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

struct Options {
  enum class Action { kRun, kHelp, kVersion, kListPorts };
  Action action = Action::kRun;
  std::vector<driver::PortEntry> ports;
  bool no_driver = false;
  bool hang_up_on_exit = false;
  std::string trace;
  std::optional<std::string> console;     // a name of console_mode.h
  std::optional<std::string> colours;     // a name of ParseColourChoice
  std::optional<std::string> screen_log;  // a file
  std::vector<char*> program;             // argv of PROGRAM, null-terminated
};

// A command line that cannot run: the one line that says why (exit
// status kExitUsage).
struct UsageError {
  std::string message;
};

// What the command line asks for, every value checked, or the slip that
// keeps it from running. Opens nothing, so a slip leaves nothing to undo.
// Options::program points into `argv`.
std::variant<Options, UsageError> ParseOptions(int argc, char** argv);

std::string HelpText();
std::string VersionText();

}  // namespace fossilkit::launcher
