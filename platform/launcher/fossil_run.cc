// SPDX-License-Identifier: MIT
// fossil-run: loads the resident driver with a port map and runs a program
// beside it, the way a FOSSIL driver was loaded before a DOS program.
//
// Everything a port needs is opened here, before the program starts, so that
// a bad SPEC, a device that will not open or an address in use is one clear
// line and a non-zero exit, with whatever was opened before it undone. The
// descriptors pass to the program by inheritance and are described in
// FOSSILKIT_DRIVER; the program rebuilds its ports from that. Where a port
// left something to undo (a pty link, a socket file, a lock file, a serial
// device's settings) or to say again (a pty's slave), fossil-run stays as the
// program's parent to do it whatever way the program ends (and to put back
// the terminal, which a program killed by a signal leaves as it had it), and
// passes the ending signals on; its exit status is the program's. Where nothing is left
// (handed-over connections, dialled ones, loopback), the program takes
// fossil-run's place, so that a node is one process.
//
// A door is given its node number, its drop file and its arguments with
// the placeholders filled in before it starts. An automatic node number's
// lock goes with the process that runs the program: fossil-run for a DOS
// program and as a parent, the program itself (the lock kept across exec)
// where it takes fossil-run's place.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <variant>
#include <vector>

#include "platform/driver/backends/owned_fd.h"
#include "platform/driver/backends/serial_device.h"
#include "platform/driver/load_config.h"
#include "platform/driver/log_file.h"
#include "platform/driver/port_kinds.h"
#include "platform/driver/port_open.h"
#include "platform/driver/port_spec.h"
#include "platform/launcher/door_setup.h"
#include "platform/launcher/dos_launch.h"
#include "platform/launcher/drop_file.h"
#include "platform/launcher/launch_options.h"
#include "platform/launcher/node_number.h"
#include "platform/launcher/port_list.h"
#include "platform/launcher/saved_terminal.h"
#include "platform/launcher/socket_activation.h"
#include "platform/runtime/environment.h"

namespace fossilkit::launcher {
namespace {

using driver::OpenedPort;
using driver::PortEntry;

// The signals that end a run. Sent to fossil-run, each is passed on to the
// program, which ends the run as it ends on its own (128 + N); before the
// program starts, it ends the launch with everything undone.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t child_pid = 0;
volatile sig_atomic_t pending_signal = 0;

void OnEndingSignal(int signal, siginfo_t* info, void*) {
  pending_signal = signal;
  // One the terminal raised (Ctrl+C with the program headless, a hang-up)
  // went to the program's process group, the program included; passed on it
  // would come twice.
  if (info != nullptr && info->si_code == SI_KERNEL) return;
  if (child_pid > 0) ::kill(child_pid, signal);
}

void CheckNoSignal() {
  if (pending_signal != 0) throw LaunchEnd(128 + pending_signal, "");
}

std::string AnnouncementOf(const PortEntry& entry, const OpenedPort& opened) {
  const std::string_view announce = driver::PortKindOf(entry.spec.kind).announce;
  if (announce.empty()) return {};
  return "fossil-run: " + driver::PortLabel(entry.number, entry.spec.text) + ": " +
         std::string(announce) + " " + opened.where + "\n";
}

// A serial device that is not there: where to find those that are.
std::string DeviceHint(const PortEntry& entry) {
  struct stat info {};
  if (entry.spec.kind != driver::PortKind::kSerial ||
      ::lstat(entry.spec.path.c_str(), &info) == 0 || errno != ENOENT)
    return {};
  return " (fossil-run --list-ports lists this machine's serial devices)";
}

void Say(const std::string& text) {
  if (!text.empty()) std::fputs(text.c_str(), stderr);
}

void SetOrUnset(const char* name, const std::string& value) {
  if (value.empty()) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value.c_str(), 1);
  }
}

int ListPorts() {
  const std::vector<driver::SerialDeviceInfo> devices = driver::ListSerialDevices();
  if (devices.empty()) {
    std::fputs("fossil-run: no serial devices found\n", stderr);
    return 0;
  }
  std::fputs(PortListing(devices, AccessProblem).c_str(), stdout);
  return 0;
}

// A file the program is to write (the trace, the screen log), opened here
// so that one that cannot be had is fossil-run's line and status before the
// program starts: the value to hand the program, "fd:N" of `held`. A
// descriptor named as fd:N is the program's to inherit as it is.
std::string OpenForProgram(const std::string& option, const std::string& name,
                           driver::OwnedFd& held) {
  try {
    if (driver::HandedDescriptor(name) >= 0) return name;
    held = driver::OpenLogFile(name);
  } catch (const std::runtime_error& e) {
    throw LaunchEnd(kExitPortFailure, option + " " + e.what());
  }
  driver::SetCloseOnExec(held.get(), false);
  return "fd:" + std::to_string(held.get());
}

// The ending signals, caught by OnEndingSignal from now on; the set of them.
sigset_t CatchEndingSignals() {
  sigset_t ending;
  ::sigemptyset(&ending);
  struct sigaction handler {};
  handler.sa_sigaction = OnEndingSignal;
  handler.sa_flags = SA_SIGINFO;  // no SA_RESTART: waitpid returns to look
  ::sigemptyset(&handler.sa_mask);
  for (int signal : kEndingSignals) {
    ::sigaddset(&ending, signal);
    ::sigaction(signal, &handler, nullptr);
  }
  return ending;
}

// What the launch holds for the program: held until the program has ended;
// on any way out before that, each goes and takes its link, lock file,
// socket file or device settings with it.
struct Held {
  std::vector<OpenedPort> ports;
  std::vector<PortEntry> handed;  // as the program is told of them
  std::string again;              // told again after the program
  driver::OwnedFd trace, screen_log;
  HeldNode node{1, {}};  // the lock only for --node auto
};

// Opens every port, in order, each said as it opens. Throws LaunchEnd
// (status 1) naming the port that cannot be had; what opened before it is
// undone as `held` goes.
void OpenPorts(const std::vector<PortEntry>& ports, Held& held) {
  for (const PortEntry& entry : ports) {
    OpenedPort port;
    try {
      port = driver::OpenPort(entry);
    } catch (const std::exception& e) {
      throw LaunchEnd(kExitPortFailure, driver::PortLabel(entry.number, entry.spec.text) + ": " +
                                            e.what() + DeviceHint(entry));
    }
    CheckNoSignal();
    PortEntry described = entry;
    if (port.fd) {
      driver::SetCloseOnExec(port.fd.get(), false);
      described.inherited_fd = port.fd.get();
    }
    const std::string announcement = AnnouncementOf(entry, port);
    Say(announcement);
    if (driver::PortKindOf(entry.spec.kind).announce_again) held.again += announcement;
    held.handed.push_back(std::move(described));
    held.ports.push_back(std::move(port));
  }
}

// The program's environment: the port map, the trace and the screen log
// (opened here and handed over) with its stamps and contents, the console
// mode, the colours. Without the options, a
// choice already in the environment stands.
void TellTheProgram(const Options& options, Held& held) {
  SetOrUnset(runtime::kTraceEnvironment,
             options.trace.empty() ? "" : OpenForProgram("--trace", options.trace, held.trace));
  SetOrUnset(runtime::kDriverEnvironment,
             options.no_driver ? "none" : driver::FormatPortMap(held.handed));
  if (options.console) ::setenv(runtime::kConsoleEnvironment, options.console->c_str(), 1);
  if (options.colours) ::setenv(runtime::kColoursEnvironment, options.colours->c_str(), 1);
  if (options.trace_time) ::setenv(runtime::kTraceTimeEnvironment, options.trace_time->c_str(), 1);
  if (options.trace_what) ::setenv(runtime::kTraceWhatEnvironment, options.trace_what->c_str(), 1);
  if (options.screen_log)
    ::setenv(runtime::kScreenLogEnvironment,
             OpenForProgram("--screen-log", *options.screen_log, held.screen_log).c_str(), 1);
}

// The node number, taken before anything else is opened. Throws LaunchEnd
// (status 1) when auto finds no directory or no free number.
void TakeNode(const Options& options, Held& held) {
  if (!options.node) return;
  if (*options.node != 0) {
    held.node.number = *options.node;
    return;
  }
  std::string directory = options.node_directory;
  if (directory.empty()) directory = DefaultNodeDirectory();
  if (directory.empty())
    throw LaunchEnd(kExitPortFailure,
                    "--node auto: no node directory (neither /run/fossilkit nor "
                    "$XDG_RUNTIME_DIR can be used; give --node-dir DIR)");
  try {
    held.node = TakeFreeNode(directory);
  } catch (const std::runtime_error& e) {
    throw LaunchEnd(kExitPortFailure, std::string("--node auto: ") + e.what());
  }
}

// The port a door talks to its caller on: the lowest one given, 0 for the
// default map; null when there is none of those given (a default map or no
// driver).
const PortEntry* DoorPortOf(const Held& held) {
  const PortEntry* door = nullptr;
  for (const PortEntry& entry : held.handed)
    if (door == nullptr || entry.number < door->number) door = &entry;
  return door;
}

// The drop file's DOS path, its drive and name filled in.
std::string DropFilePath(const DropFileRequest& request,
                         const std::vector<dos::DosDriveSpec>& drives, int node) {
  char drive = request.drive;
  if (drive == 0) {
    drive = 'C';
    for (const dos::DosDriveSpec& each : drives)
      if (each.letter == 'D') drive = 'D';
  }
  std::string path = request.path;
  if (path.empty() || (path[0] != '\\' && path[0] != '/')) path = "\\" + path;
  if (path.back() == '\\' || path.back() == '/') path += DropFileName(request.format, node);
  return std::string(1, drive) + ":" + path;
}

// What the drop file says: the options, and for the rest the connection: a
// handed-over connection's far end is the caller (a dialled one's is not).
DropValues DropValuesFor(const Options& options, const Held& held) {
  DropValues values = options.caller;
  values.node = held.node.number;
  const PortEntry* door = DoorPortOf(held);
  values.com_port = options.no_driver ? 0 : (door == nullptr ? 0 : door->number) + 1;
  if (door != nullptr && door->spec.kind == driver::PortKind::kSerial)
    values.rate = LineRateOf(door->inherited_fd);
  const bool handed = door != nullptr && (door->spec.kind == driver::PortKind::kFd ||
                                          door->spec.kind == driver::PortKind::kTelnetFd);
  if (!options.location_given && handed) values.location = PeerAddressOf(door->inherited_fd);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char date[16], time[16];
  std::strftime(date, sizeof date, "%m/%d/%y", &local);
  std::strftime(time, sizeof time, "%H:%M", &local);
  values.date = date;
  values.time = time;
  return values;
}

// What a door is given before it starts: its drop file written, and its
// arguments with the placeholders filled in (into `words`, which the
// program's argv then points into).
void PrepareDoor(Options& options, const Held& held, const std::vector<dos::DosDriveSpec>& drives,
                 std::vector<std::string>& words) {
  Placeholders placeholders;
  placeholders.node = held.node.number;
  if (const PortEntry* door = DoorPortOf(held)) placeholders.port = door->number;
  if (options.dropfile) {
    placeholders.dropfile = DropFilePath(*options.dropfile, drives, held.node.number);
    try {
      WriteOnDrive(drives, placeholders.dropfile,
                   DropFileText(options.dropfile->format, DropValuesFor(options, held)));
    } catch (const std::runtime_error& e) {
      throw LaunchEnd(kExitPortFailure,
                      "--dropfile: cannot write " + placeholders.dropfile + ": " + e.what());
    }
  }
  words.assign(options.program.begin() + 1, options.program.end() - 1);
  for (size_t i = 0; i < words.size(); ++i) {
    words[i] = FillPlaceholders(words[i], placeholders);
    options.program[i + 1] = words[i].data();
  }
  if (options.node)
    ::setenv(runtime::kNodeEnvironment, std::to_string(held.node.number).c_str(), 1);
}

// Whether anything of the run is left for after the program: a holding
// goes only with fossil-run, a line to say again needs it there, and so does
// a terminal on standard input, which a program killed in modes of its own
// leaves broken for only a parent to put back. The trace file's descriptor,
// like a port's, is the program's alone, and the program counts the trace
// lines it lost itself.
bool LeavesADuty(const Held& held) {
  if (!held.again.empty() || ::isatty(STDIN_FILENO)) return true;
  for (const OpenedPort& port : held.ports)
    if (port.holding) return true;
  return false;
}

// Runs PROGRAM in this process. Returns only when it cannot be run, having
// said why: the status to end with.
int ExecProgram(const Options& options) {
  ::execvp(options.program[0], options.program.data());
  std::fprintf(stderr, "fossil-run: cannot run %s: %s\n", options.program[0], std::strerror(errno));
  return kExitCannotRun;
}

// The program in fossil-run's place: same descriptors, environment and
// signal dispositions as a child would get, and the ending signals now reach
// it directly. Returns only when it cannot be run.
int ExecInPlace(const Options& options, const sigset_t& ending) {
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &ending, &before);
  if (pending_signal != 0) {  // came after the last port opened
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    throw LaunchEnd(128 + pending_signal, "");
  }
  for (int signal : kEndingSignals) ::signal(signal, SIG_DFL);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  return ExecProgram(options);
}

// The program as fossil-run's child, with the dispositions it would have
// had without fossil-run; its PID, known to the signal handler before any
// ending signal can be passed on.
pid_t StartProgram(const Options& options, const sigset_t& ending,
                   const struct sigaction& old_quit) {
  // Blocked across fork, so that none is lost between the child's birth
  // and our knowing its PID, nor caught by the child's copy of our handler.
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &ending, &before);
  const pid_t pid = ::fork();
  if (pid < 0)
    throw LaunchEnd(kExitCannotRun, "cannot start " + std::string(options.program[0]) + ": " +
                                        driver::ErrnoText(errno));
  if (pid == 0) {
    for (int signal : kEndingSignals) ::signal(signal, SIG_DFL);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::_exit(ExecProgram(options));  // past nothing of the parent's: its links and locks are its own
  }
  child_pid = pid;
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (pending_signal != 0) ::kill(pid, pending_signal);  // came while it was being started
  return pid;
}

// The program's wait status, once it has ended.
int WaitForProgram(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  child_pid = 0;
  return status;
}

// fossil-run beside the program, as its parent: what is held is undone and
// said again after it, however it ends; the program's status is ours.
int RunBeside(const Options& options, const sigset_t& ending, Held& held) {
  // Like a shell running a command, the program takes the terminal's
  // SIGQUIT itself; the ending signals are passed on by our handler.
  struct sigaction ignore {
  }, old_quit{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGQUIT, &ignore, &old_quit);

  // Saved before the program can change it, put back however it ends.
  const SavedTerminal terminal;
  const pid_t pid = StartProgram(options, ending, old_quit);

  // The program holds the descriptors now; ours would keep a connection or
  // a pty open after it ends. What must be put back is held apart.
  for (OpenedPort& port : held.ports) port.fd.Reset();
  held.trace.Reset();
  held.screen_log.Reset();

  const int status = WaitForProgram(pid);
  terminal.Restore(WIFSIGNALED(status));
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    std::fprintf(stderr, "fossil-run: %s was killed by signal %d (%s)\n", options.program[0],
                 signal, SignalName(signal).c_str());
  }
  held.ports.clear();  // links, socket files and lock files removed, settings put back
  Say(held.again);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kExitCannotRun;
}

// A DOS program runs here, on the hosted PC of this process: the driver
// takes the ports' descriptors and the files over as a program's would, and
// what the ports left to undo is undone after it, as for a child.
int RunDos(const Options& options, Held& held, std::vector<dos::DosDriveSpec> drives) {
  for (OpenedPort& port : held.ports) port.fd.Release();
  held.trace.Release();
  held.screen_log.Release();
  const int status =
      RunDosProgramHere(options.program[0], options.program.data() + 1, std::move(drives));
  held.ports.clear();
  Say(held.again);
  return status;
}

int Run(Options options) {
  const sigset_t ending = CatchEndingSignals();
  CheckActivatedDescriptors(options.ports);  // before anything opens
  const bool dos = IsDosProgram(options.program[0]);
  if (!dos && !options.drives.empty())
    throw LaunchEnd(kExitUsage, std::string("--dos-drive is for a DOS program, and ") +
                                    options.program[0] + " is not one");
  if (!dos && options.dropfile)
    throw LaunchEnd(kExitUsage,
                    std::string("--dropfile writes onto a DOS drive, for a DOS program, and ") +
                        options.program[0] + " is not one");
  const std::vector<dos::DosDriveSpec> drives =
      dos ? DrivesFor(options.program[0], options.drives) : std::vector<dos::DosDriveSpec>{};
  Held held;
  TakeNode(options, held);
  OpenPorts(options.ports, held);
  std::vector<std::string> words;
  PrepareDoor(options, held, drives, words);
  TellTheProgram(options, held);
  EndActivation();
  if (dos) return RunDos(options, held, drives);
  if (!LeavesADuty(held)) {
    // The program in our place holds its node number from now on.
    if (held.node.lock) driver::SetCloseOnExec(held.node.lock.get(), false);
    return ExecInPlace(options, ending);
  }
  return RunBeside(options, ending, held);
}

int Main(int argc, char** argv) {
  const std::variant<Options, UsageError> parsed = ParseOptions(argc, argv);
  if (const UsageError* slip = std::get_if<UsageError>(&parsed)) {
    std::fprintf(stderr, "fossil-run: %s\n", slip->message.c_str());
    return kExitUsage;
  }
  const Options& options = std::get<Options>(parsed);  // Run takes a copy to fill in
  try {
    switch (options.action) {
      case Options::Action::kHelp:
        std::fputs(HelpText().c_str(), stdout);
        return 0;
      case Options::Action::kVersion:
        std::fputs(VersionText().c_str(), stdout);
        return 0;
      case Options::Action::kListPorts:
        return ListPorts();
      case Options::Action::kRun:
        return Run(options);
    }
  } catch (const LaunchEnd& end) {
    // Run's ports are closed and undone by now.
    if (*end.what() != '\0') std::fprintf(stderr, "fossil-run: %s\n", end.what());
    return end.status();
  }
  return kExitCannotRun;
}

}  // namespace
}  // namespace fossilkit::launcher

int main(int argc, char** argv) { return fossilkit::launcher::Main(argc, argv); }
