// SPDX-License-Identifier: MIT
// fossil-run's command line: getopt_long up to PROGRAM, every value checked
// before anything is opened.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/dos/dos_machine.h"
#include "platform/driver/port_spec.h"
#include "platform/launcher/drop_file.h"

namespace fossilkit::launcher {

inline constexpr int kExitPortFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCannotRun = 127;

// A run that ends before PROGRAM starts: the line to print (none when
// empty) and the exit status. Thrown, so that whatever was opened is undone
// on the way out.
class LaunchEnd : public std::runtime_error {
 public:
  LaunchEnd(int status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// --dropfile FORMAT[:DOSPATH].
struct DropFileRequest {
  DropFormat format = DropFormat::kDoorSys;
  char drive = 0;    // 0: D: when D: is given, else C:
  std::string path;  // on the drive, without its letter; empty or ending in '\': the format's own
                     // name there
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
  std::optional<std::string> trace_time;  // a name of ParseTraceTime
  std::optional<std::string> trace_what;  // a name of ParseTraceWhat
  std::optional<std::string> screen_log;  // a file
  std::optional<int> node;                // --node: 0 for auto
  std::string node_directory;             // for auto; empty: DefaultNodeDirectory()
  std::optional<DropFileRequest> dropfile;
  DropValues caller;                      // what the drop file says of the caller
  bool location_given = false;            // else the caller's network address
  bool caller_given = false;              // any of the caller's options
  std::vector<dos::DosDriveSpec> drives;  // --dos-drive, as given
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

// What {node}, {port} and {dropfile} stand for in PROGRAM's arguments.
struct Placeholders {
  int node = 1;
  int port = 0;
  std::string dropfile;
};
// `word` with each placeholder replaced; text around them, and braces
// naming nothing, are kept as they are.
std::string FillPlaceholders(std::string_view word, const Placeholders& values);

std::string HelpText();
std::string VersionText();

}  // namespace fossilkit::launcher
