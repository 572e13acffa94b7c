// SPDX-License-Identifier: MIT
#include "platform/launcher/launch_options.h"

#include <fossilkit/version.h>
#include <getopt.h>
#include <sys/stat.h>

#include <cctype>
#include <string_view>

#include "platform/driver/driver_trace.h"
#include "platform/driver/port_kinds.h"
#include "platform/frontend/attribute_colours.h"
#include "platform/launcher/node_number.h"
#include "platform/runtime/console_mode.h"
#include "platform/runtime/runtime_error.h"

namespace fossilkit::launcher {
namespace {

// Turns argv into a filled Options or a one-line UsageError, and builds the help, version and
// placeholder texts. ParseOptions asks getopt_long for one option at a time and hands its code to
// TakeOption, which passes the value to a function that checks it and writes to the Options shared
// by the whole parse. An empty Slip lets the loop go on; the first one with text ends the parse.
// Rules between options wait for TakeProgram, after the loop, so they hold whatever order the
// options came in.
constexpr const char* kUsage =
    R"(usage: fossil-run [-p N=SPEC]... [--no-driver] [-t FILE] [--trace-time load|wall]
                  [--trace-what calls|bytes|all] [--hangup-on-exit]
                  [--console MODE] [--colours vga|256|16] [--screen-log FILE]
                  [--node N|auto] [--node-dir DIR] [--dos-drive L=DIR[,ro]]...
                  [--dropfile FORMAT[:DOSPATH]] [--caller NAME] [--caller-alias NAME]
                  [--caller-location TEXT] [--security N] [--minutes-left N]
                  [--ansi yes|no] [--] PROGRAM [ARG...]
       fossil-run --list-ports | -h | -V

Loads the resident FOSSIL driver with the ports given and runs PROGRAM beside
it. Without --port the driver serves ports 0 and 1, each on a paced loopback.
Port N is the FOSSIL port number (0 = COM1). Each SPEC is opened before
PROGRAM starts; one that cannot be used is reported and nothing runs.

Options:
  -p, --port N=SPEC    connect port N as SPEC says (once for each port; the
                       SPECs are below)
  --no-driver          load no driver: vector 14h keeps the BIOS serial service
  -t, --trace FILE     write every driver call and every byte crossing a port
                       to FILE, in words; the program is never held up by it
                       (lines that could not be written are counted at the end);
                       FILE is a new file (made 0600) or a regular file of your
                       own, never a link; fd:N writes to open descriptor N.
                       A run of like calls is one line and a count, a loop of
                       a few kinds of call one line more; bytes go 16 a line
  --trace-time load|wall
                       stamp trace lines with seconds since the driver loaded
                       (the default) or with the date and time of day
  --trace-what calls|bytes|all
                       trace the driver calls only, the bytes crossing the
                       ports (and the ports' events) only, or both (default)
  --hangup-on-exit     lower DTR when the program ends (and for a serial device
                       let closing hang up); without it the lines are left as
                       the program left them, as a resident driver leaves them
  --console MODE       how the console meets the user: auto (the terminal when
                       standard input and output are one that can place the
                       cursor, else headless), terminal, headless, or detached
                       (no keyboard and no screen output; standard input and
                       output are left alone; for a node with no user)
  --colours vga|256|16 the colours a terminal is sent: the VGA's exactly
                       (24-bit), the nearest of 256, or the terminal's own
                       16; without it, the most the terminal says it takes
  --screen-log FILE    write the screen to FILE as text lines as they scroll,
                       in any console mode (FILE or fd:N, as for --trace)
  --node N|auto        the node number (1 to 9999): N, or auto for the lowest
                       one no running node holds, held by a lock in the node
                       directory for as long as PROGRAM runs; without it 1.
                       FOSSILKIT_NODE tells PROGRAM (with --node only)
  --node-dir DIR       where --node auto numbers nodes (default /run/fossilkit
                       when writable, else $XDG_RUNTIME_DIR/fossilkit)
  --dos-drive L=DIR[,ro]
                       a DOS program's drive L: (C to Z) is directory DIR,
                       read-only with ,ro (writes answer DOS error 5); C: is
                       PROGRAM's own directory unless given (DOS programs only)
  --dropfile FORMAT[:DOSPATH]
                       write a drop file for a DOS door before it starts:
                       door.sys, dorinfo1.def (DORINFOn.DEF, n the node) or
                       door32.sys, at DOSPATH (default: the format's name in
                       the root of D: when D: is given, else of C:)
  --caller NAME        the caller's name in the drop file (default Guest)
  --caller-alias NAME  the caller's alias (default the name)
  --caller-location TEXT
                       where the caller is (default the caller's address,
                       when the door's port is a handed-over TCP connection)
  --security N         the caller's security level, 0 to 65535 (default 10)
  --minutes-left N     minutes the caller has left, 0 to 32767 (default 60)
  --ansi yes|no        whether the caller's terminal speaks ANSI (default yes)
  --list-ports         list this machine's serial devices and end
  -h, --help           this text
  -V, --version        the version

At the terminal, the emergency key Ctrl+] then Q ends PROGRAM at once, even
while it waits inside a driver call (exit status )";

// Begins with the parenthesis that kUsage leaves open, because HelpText puts the exit status
// number between the two halves. It ends with the SPECs heading, so the text of PortKindsHelp has
// to come straight after it.
constexpr const char* kAfterEmergencyStatus = R"(); PROGRAM sees neither key.
Ctrl+] twice sends PROGRAM one Ctrl+]. A window of 26 rows or more shows the
ports below the PC screen (and the window title names them).

In PROGRAM's arguments {node} is the node number, {port} the door's FOSSIL
port (the lowest one given, 0 = COM1) and {dropfile} the drop file's DOS path.

The exit status is PROGRAM's; 1 when a port, the trace or the screen log
cannot be opened, no node number can be had or the drop file cannot be
written, 2 for a command line that cannot run, 127 when PROGRAM cannot be
started.

SPECs (the kind before the ':' may be written in any case):
)";

// Codes for options with no short letter. They start at 1000, above what a char can hold in eight
// bits, so none can equal 'p', 't', or the ':' and '?' that getopt_long returns for errors.
enum LongOnly {
  kNoDriver = 1000,
  kHangUp,
  kConsole,
  kColours,
  kTraceTime,
  kTraceWhat,
  kScreenLog,
  kListPorts,
  kNode,
  kNodeDir,
  kDosDrive,
  kDropFile,
  kCaller,
  kCallerAlias,
  kCallerLocation,
  kSecurity,
  kMinutesLeft,
  kAnsi,
};

// The null third field makes getopt_long return the fourth as the code, which is how --port and -p
// reach the same case in TakeOption. Written indexes this table with getopt_long's long_index, and
// the all-zero entry ends it, so it must stay last.
constexpr option kLongOptions[] = {
    {"port", required_argument, nullptr, 'p'},
    {"trace", required_argument, nullptr, 't'},
    {"no-driver", no_argument, nullptr, kNoDriver},
    {"hangup-on-exit", no_argument, nullptr, kHangUp},
    {"console", required_argument, nullptr, kConsole},
    {"colours", required_argument, nullptr, kColours},
    {"trace-time", required_argument, nullptr, kTraceTime},
    {"trace-what", required_argument, nullptr, kTraceWhat},
    {"screen-log", required_argument, nullptr, kScreenLog},
    {"list-ports", no_argument, nullptr, kListPorts},
    {"node", required_argument, nullptr, kNode},
    {"node-dir", required_argument, nullptr, kNodeDir},
    {"dos-drive", required_argument, nullptr, kDosDrive},
    {"dropfile", required_argument, nullptr, kDropFile},
    {"caller", required_argument, nullptr, kCaller},
    {"caller-alias", required_argument, nullptr, kCallerAlias},
    {"caller-location", required_argument, nullptr, kCallerLocation},
    {"security", required_argument, nullptr, kSecurity},
    {"minutes-left", required_argument, nullptr, kMinutesLeft},
    {"ansi", required_argument, nullptr, kAnsi},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The option in the form the user gave it, for messages: "--trace", "-t".
std::string Written(int code, int long_index) {
  // getopt_long accepts a shortened long name if it is unambiguous, and the message then shows the
  // full one: "--por" comes out as "--port". A negative index means a short option, whose code is
  // the letter itself.
  if (long_index >= 0) return std::string("--") + kLongOptions[long_index].name;
  return std::string("-") + static_cast<char>(code);
}

// What each step of the parse gives back: empty when all is well, else the
// slip, as UsageError says it.
using Slip = std::string;

// getopt takes the next word as the value even when it is "--" or the next
// option; a value that cannot be one is the value missing.
Slip TakeFile(const std::string& option, std::string_view value, std::string& file) {
  if (value.empty()) return option + " needs a FILE, not an empty name";
  // Just the bare "--" is turned down here; a name that merely starts with a dash, such as "-log",
  // is taken as it stands.
  if (value == "--") return option + " needs a FILE before \"--\"";
  file = std::string(value);
  return {};
}

// An option word taken as the value: "--", "--trace", "-t". A negative
// port number ("-1=null") is a value, and wrong as one.
bool LooksLikeAnOption(std::string_view value) {
  // rfind with position 0 tests the prefix alone. For "-1=null" the second character is a digit,
  // so the answer is false and ParsePortAssignment gets to judge it; "-t" gives true. The cast is
  // needed because isalpha is undefined for negative char values.
  return value.rfind("--", 0) == 0 || (value.size() >= 2 && value[0] == '-' &&
                                       std::isalpha(static_cast<unsigned char>(value[1])));
}

// Adds one port to the list, keeping port numbers unique. The entry's hang-up setting is not known
// yet; TakeProgram fills it in once all options are read.
Slip TakePort(const std::string& option, std::string_view value, Options& options) {
  if (value.empty() || LooksLikeAnOption(value))
    return option + " needs a value N=SPEC (see --help)";
  try {
    driver::PortEntry entry = driver::ParsePortAssignment(value);
    // Compares parsed numbers, and does so before the push_back, so an entry is not compared with
    // itself.
    for (const driver::PortEntry& other : options.ports)
      if (other.number == entry.number)
        return "port " + std::to_string(entry.number) + " is given twice";
    options.ports.push_back(std::move(entry));
  } catch (const driver::PortError& e) {
    // The text is copied into the returned string, so it outlives the exception.
    return e.what();
  }
  return {};
}

// The parse serves as a test here and the word itself is stored. The optional stays empty when the
// option is absent, which keeps "not given" apart from any named mode.
Slip TakeConsole(std::string_view mode, Options& options) {
  if (!runtime::ParseConsoleMode(mode))
    return "--console " + std::string(mode) + ": the modes are " + runtime::ConsoleModeNames(", ");
  options.console = std::string(mode);
  return {};
}

// A whole number from `low` to `high`, nothing else.
Slip TakeNumber(const std::string& option, std::string_view value, int low, int high, int& number) {
  const std::string range = " (" + std::to_string(low) + " to " + std::to_string(high) + ")";
  // Six digits at most keep the sum below within 999999, so it cannot overflow an int. Leading
  // zeros count towards the six: "000010" is read as 10, while "0000010" is refused.
  if (value.empty() || value.size() > 6)
    return option + " " + std::string(value) + ": not a number" + range;
  int read = 0;
  for (char c : value) {
    // Signs and spaces are not digits, so "-5" is reported as not a number rather than as out of
    // range.
    if (!std::isdigit(static_cast<unsigned char>(c)))
      return option + " " + std::string(value) + ": not a number" + range;
    // "407" goes 4, then 4 * 10 + 0 = 40, then 40 * 10 + 7 = 407.
    read = read * 10 + (c - '0');
  }
  // The bounds themselves are allowed: with 0 to 65535, "65535" passes and "65536" stops here. The
  // caller's number is written after this test, so a refused value leaves it as it was.
  if (read < low || read > high)
    return option + " " + std::string(value) + ": out of range" + range;
  number = read;
  return {};
}

// Stores 0 for auto. A typed "0" is refused by the lower bound of 1, so 0 in options.node cannot
// be mistaken for a number the user gave.
Slip TakeNode(std::string_view value, Options& options) {
  // TakeNumber needs an int to write to, so an empty optional is filled with 0 first. If the value
  // is then refused, that 0 stays behind, but ParseOptions returns the UsageError and drops these
  // Options. When --node is repeated, the last one counts.
  int& node = options.node ? *options.node : options.node.emplace();
  if (value == "auto") {
    node = 0;
    return {};
  }
  return TakeNumber("--node", value, 1, kHighestNode, node);
}

// A value that goes into the drop file.
Slip TakeCallerText(const char* option, std::string_view value, std::string& text) {
  if (Slip refused = RefusalOf(option, value); !refused.empty()) return refused;
  text = std::string(value);
  return {};
}

Slip TakeAnsi(std::string_view value, Options& options) {
  // The match is exact, so "YES" or "y" is refused instead of being read as no.
  if (value != "yes" && value != "no") return "--ansi " + std::string(value) + ": yes or no";
  options.caller.ansi = value == "yes";
  return {};
}

// Takes either case and leaves out A and B. The cast keeps toupper defined for characters above
// 127.
bool IsDriveLetter(char letter) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  return upper >= 'C' && upper <= 'Z';
}

// L=DIR[,ro].
Slip TakeDrive(std::string_view value, Options& options) {
  const std::string shown = "--dos-drive " + std::string(value);
  // The length test has to come first, since it is what makes value[0] and value[1] valid to read.
  // "D=" has two characters and is refused here.
  if (value.size() < 3 || value[1] != '=' || !IsDriveLetter(value[0]))
    return shown + ": expected L=DIR[,ro] with a drive letter C to Z";
  dos::DosDriveSpec drive;
  // Stored in upper case, so "d=/a" and "D=/b" count as the same drive in the search below.
  drive.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
  std::string_view directory = value.substr(2);
  // "D=/games,ro" leaves "/games" and sets read_only. One suffix is removed, so a directory whose
  // own name ends in ",ro" is given as "D=/x,ro,ro", which yields "/x,ro" read-only.
  if (directory.size() >= 3 && directory.substr(directory.size() - 3) == ",ro") {
    drive.read_only = true;
    directory.remove_suffix(3);
  }
  // Reached with an empty directory by "D=,ro", where taking off the suffix leaves nothing.
  if (directory.empty()) return shown + ": no DIR given";
  for (const dos::DosDriveSpec& other : options.drives)
    if (other.letter == drive.letter)
      return std::string("drive ") + drive.letter + ": is given twice";
  drive.host_directory = std::string(directory);
  options.drives.push_back(std::move(drive));
  return {};
}

// FORMAT[:DOSPATH].
Slip TakeDropFile(std::string_view value, Options& options) {
  // The first colon ends the format and a second may follow the drive letter.
  // "door.sys:d:\bbs\door.sys" splits at index 8 into the name "door.sys" and the path
  // "d:\bbs\door.sys", which then becomes drive 'D' and path "\bbs\door.sys". With no colon,
  // substr takes the whole value as the name.
  const size_t colon = value.find(':');
  const std::string_view name = value.substr(0, colon);
  const std::optional<DropFormat> format = ParseDropFormat(name);
  if (!format)
    return "--dropfile " + std::string(value) + ": unknown format \"" + std::string(name) +
           "\"; the formats are " + DropFormatNames();
  DropFileRequest request;
  request.format = *format;
  // The npos case is handled apart because npos + 1 wraps to 0, which would make the whole value
  // the path.
  std::string_view path = colon == std::string_view::npos ? "" : value.substr(colon + 1);
  // Without a drive prefix request.drive keeps its 0, the mark for choosing the default drive
  // later.
  if (path.size() >= 2 && path[1] == ':') {
    if (!IsDriveLetter(path[0]))
      return "--dropfile " + std::string(value) + ": the drive is one of C: to Z:";
    request.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    path.remove_prefix(2);
  }
  // Checked after the drive prefix is gone, so the text judged is exactly the text stored.
  if (Slip refused = RefusalOf("--dropfile", path); !refused.empty()) return refused;
  request.path = std::string(path);
  // A repeated --dropfile replaces the earlier one, unlike ports and drives, where a repeat of the
  // same number or letter is a slip.
  options.dropfile = std::move(request);
  return {};
}

// Works as TakeConsole does: the word is validated now and kept as text. TakeTraceTime and
// TakeTraceWhat follow the same pattern.
Slip TakeColours(std::string_view choice, Options& options) {
  if (!frontend::ParseColourChoice(choice))
    return "--colours " + std::string(choice) + ": the choices are vga, 256 or 16";
  options.colours = std::string(choice);
  return {};
}

Slip TakeTraceTime(std::string_view choice, Options& options) {
  if (!driver::ParseTraceTime(choice))
    return "--trace-time " + std::string(choice) + ": the choices are load or wall";
  options.trace_time = std::string(choice);
  return {};
}

Slip TakeTraceWhat(std::string_view choice, Options& options) {
  if (!driver::ParseTraceWhat(choice))
    return "--trace-what " + std::string(choice) + ": the choices are calls, bytes or all";
  options.trace_what = std::string(choice);
  return {};
}

// One option getopt_long returned as `code`, its value in optarg.
Slip TakeOption(int code, int long_index, int argc, char** argv, Options& options) {
  switch (code) {
    case 'p':
      return TakePort(Written(code, long_index), ::optarg, options);
    case 't':
      return TakeFile(Written(code, long_index), ::optarg, options.trace);
    case kNoDriver:
      options.no_driver = true;
      return {};
    case kHangUp:
      options.hang_up_on_exit = true;
      return {};
    case kConsole:
      return TakeConsole(::optarg, options);
    case kColours:
      return TakeColours(::optarg, options);
    case kTraceTime:
      return TakeTraceTime(::optarg, options);
    case kTraceWhat:
      return TakeTraceWhat(::optarg, options);
    case kScreenLog:
      // emplace makes the optional hold an empty string and returns a reference to it, which
      // TakeFile fills in.
      return TakeFile("--screen-log", ::optarg, options.screen_log.emplace());
    // The loop carries on after this, so later options are still checked, and a later -h or -V
    // takes over the action.
    case kListPorts:
      options.action = Options::Action::kListPorts;
      return {};
    case kNode:
      return TakeNode(::optarg, options);
    case kNodeDir:
      return TakeFile("--node-dir", ::optarg, options.node_directory);
    case kDosDrive:
      return TakeDrive(::optarg, options);
    case kDropFile:
      return TakeDropFile(::optarg, options);
    case kCaller:
      // Recorded for each of the caller's options so that TakeProgram can refuse them when no drop
      // file is asked for. The default values alone could not show whether the user typed them.
      options.caller_given = true;
      return TakeCallerText("--caller", ::optarg, options.caller.caller);
    case kCallerAlias:
      options.caller_given = true;
      return TakeCallerText("--caller-alias", ::optarg, options.caller.alias);
    case kCallerLocation:
      // location_given is kept as well, because without it the location comes from the caller's
      // network address.
      options.caller_given = options.location_given = true;
      return TakeCallerText("--caller-location", ::optarg, options.caller.location);
    case kSecurity:
      options.caller_given = true;
      return TakeNumber("--security", ::optarg, 0, 65535, options.caller.security);
    case kMinutesLeft:
      options.caller_given = true;
      return TakeNumber("--minutes-left", ::optarg, 0, 32767, options.caller.minutes_left);
    case kAnsi:
      options.caller_given = true;
      return TakeAnsi(::optarg, options);
    case 'h':
      options.action = Options::Action::kHelp;
      return {};
    case 'V':
      options.action = Options::Action::kVersion;
      return {};
    // The colon in the option string makes getopt_long return ':' for a missing value, apart from
    // the '?' of an unknown option. optopt then holds the option's code, so 'p' covers both -p and
    // --port.
    case ':':
      // The option is the last word; as written ("--port", "-p").
      return std::string(argv[argc - 1]) +
             (::optopt == 'p' ? " needs a value N=SPEC" : " needs a value") + " (see --help)";
    default:
      // For an unknown letter optopt is that letter, so "-x" is shown as "-x". For an unknown long
      // name it is 0, and optind has already moved past the word, which is why the word is at
      // optind - 1.
      return "unknown option " +
             (::optopt != 0 ? Written(::optopt, -1) : std::string(argv[::optind - 1])) +
             " (see --help)";
  }
}

// A path under /dev/ counts even if nothing exists there, so a mistyped port name still gets the
// helpful message. Elsewhere stat follows links, so a link to a character device counts too. A
// path that stat cannot reach is not treated as a device.
bool LooksLikeDevice(const char* path) {
  struct stat info {};
  return std::string_view(path).rfind("/dev/", 0) == 0 ||
         (::stat(path, &info) == 0 && S_ISCHR(info.st_mode));
}

// {dropfile} in an argument with no drop file to name.
Slip CheckPlaceholders(int first, int argc, char** argv, const Options& options) {
  // TakeProgram starts this one word after PROGRAM, so the program's own name is not searched.
  // {node} and {port} need no such check, as Placeholders has default numbers for them.
  for (int i = first; i < argc; ++i)
    if (!options.dropfile && std::string_view(argv[i]).find("{dropfile}") != std::string_view::npos)
      return std::string("\"") + argv[i] + "\" names {dropfile}, but no --dropfile is given";
  return {};
}

// PROGRAM, from argv[first] on, and what the options ask of the whole run.
Slip TakeProgram(int first, int argc, char** argv, Options& options) {
  // Also the case when the command line ends with "--".
  if (first >= argc) return "no PROGRAM given (see --help)";
  if (options.no_driver && !options.ports.empty())
    return "--no-driver loads no driver, so it takes no --port";
  if (LooksLikeDevice(argv[first]))
    return std::string(argv[first]) +
           " is a device, not a program: for port 0 on it write --port 0=" + argv[first] +
           " -- PROGRAM";
  if (options.caller_given && !options.dropfile)
    return "the caller's details go into a drop file: give --dropfile too";
  // An empty optional compares unequal to 0, so this refuses --node-dir both with a fixed number
  // and with no --node at all; auto alone gets through.
  if (!options.node_directory.empty() && options.node != 0)
    return "--node-dir is where --node auto numbers nodes: give --node auto too";
  if (Slip slip = CheckPlaceholders(first + 1, argc, argv, options); !slip.empty()) return slip;
  // Done here rather than in TakePort because --hangup-on-exit may come after the ports it applies
  // to.
  for (driver::PortEntry& entry : options.ports) entry.hang_up_on_exit = options.hang_up_on_exit;
  if (Slip shared = driver::FindSharedName(options.ports); !shared.empty()) return shared;
  // Copies pointers, not text, so argv has to outlive the Options. With argc 5 and first 3 the
  // vector gets two words and the closing null, making its size one more than the word count.
  // Placeholders are still unfilled at this point.
  options.program.assign(argv + first, argv + argc);
  options.program.push_back(nullptr);
  return {};
}

}  // namespace

// Walks the word once from left to right, at each step either swapping a placeholder for its value
// or copying one character. With node 3, "n{node}.{x}" becomes "n3.{x}". Inserted values are not
// scanned again, so a drop file path containing "{node}" stays as it is.
std::string FillPlaceholders(std::string_view word, const Placeholders& values) {
  const struct {
    std::string_view name;
    std::string value;
  } names[] = {
      {"{node}", std::to_string(values.node)},
      {"{port}", std::to_string(values.port)},
      {"{dropfile}", values.dropfile},
  };
  std::string filled;
  while (!word.empty()) {
    bool replaced = false;
    for (const auto& name : names) {
      // substr stops at the end of the word, so a tail shorter than the name compares unequal
      // without reading past it.
      if (word.substr(0, name.name.size()) == name.name) {
        filled += name.value;
        word.remove_prefix(name.name.size());
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      filled += word.front();
      word.remove_prefix(1);
    }
  }
  return filled;
}

std::string HelpText() {
  // The number comes from the runtime's own constant, which keeps the help in step with the status
  // it describes.
  return kUsage + std::to_string(runtime::kExitEmergencyStop) + kAfterEmergencyStatus +
         driver::PortKindsHelp();
}

// The version macro is joined to its neighbours as adjacent literals, so it must expand to a
// string literal.
std::string VersionText() { return "fossil-run (fossilkit) " FOSSILKIT_VERSION_STRING "\n"; }

std::variant<Options, UsageError> ParseOptions(int argc, char** argv) {
  Options options;
  ::opterr = 0;  // the messages are ours
  ::optind = 0;  // 0, not 1: glibc starts afresh, whatever an earlier parse left
  for (;;) {
    // Reset on each turn, because getopt_long leaves it alone for short options and Written would
    // otherwise name the previous long one.
    int long_index = -1;
    // The "+" stops the scan at the first word that is not an option, so PROGRAM's own options are
    // left for it: in "-p 0=SPEC door -t x" the -t belongs to door.
    const int code = ::getopt_long(argc, argv, "+:p:t:hV", kLongOptions, &long_index);
    if (code == -1) break;
    if (Slip slip = TakeOption(code, long_index, argc, argv, options); !slip.empty())
      return UsageError{slip};
    // Returns at once, so a slip after -h or -V goes unnoticed while one before it is still
    // reported.
    if (options.action == Options::Action::kHelp || options.action == Options::Action::kVersion)
      return options;
  }
  // Listing ports needs no PROGRAM, so the checks in TakeProgram are skipped along with it.
  if (options.action == Options::Action::kListPorts) return options;
  // optind now points at the first word getopt_long did not take, past a "--" if there was one.
  if (Slip slip = TakeProgram(::optind, argc, argv, options); !slip.empty())
    return UsageError{slip};
  return options;
}

}  // namespace fossilkit::launcher
