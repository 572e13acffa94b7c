// fossil-run: loads the resident driver with a port map and runs a program
// beside it, the way a FOSSIL driver was loaded before a DOS program.
//
// Everything a port needs is opened here, before the program starts, so that
// a bad SPEC, a device that will not open or an address in use is one clear
// line and a non-zero exit. The descriptors pass to the program by
// inheritance and are described in FOSSILKIT_DRIVER; the program rebuilds its
// ports from that. fossil-run stays as the program's parent so that it can
// remove the pty links and lock files and put a serial device's settings
// back whatever way the program ends; its exit status is the program's.
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/driver/backends/owned_fd.h"
#include "platform/driver/load_config.h"
#include "platform/driver/port_open.h"
#include "platform/driver/port_spec.h"
#include "platform/driver/trace_writer.h"

namespace fossilkit::launcher {
namespace {

using driver::OpenedPort;
using driver::PortEntry;
using driver::PortKind;

constexpr int kExitUsage = 2;
constexpr int kExitPortFailure = 1;
constexpr int kExitCannotRun = 127;

constexpr const char* kHelp = R"(usage: fossil-run [--port N=SPEC]... [--no-driver] [--trace FILE]
                  [--hangup-on-exit] [--] PROGRAM [ARG...]

Loads the resident FOSSIL driver with the ports given and runs PROGRAM beside
it. Without --port the driver serves ports 0 and 1, each on a paced loopback.
Port N is the FOSSIL port number (0 = COM1). Each SPEC is opened before
PROGRAM starts; one that cannot be used is reported and nothing runs.

SPECs:
  loopback             bytes sent come back after their line time at the
                       port's rate (10 bits a character)      --port 0=loopback
  loopback:unpaced     the same without pacing       --port 0=loopback:unpaced
  null                 bytes sent vanish, nothing arrives, no carrier
                                                                --port 1=null
  pty                  a new pseudo-terminal; its slave path is printed; carrier
                       is on while a program holds the slave open
                                                                 --port 0=pty
  pty:LINK             the same, with LINK a symbolic link to the slave (for
                       the peer to open), removed at the end
                                                        --port 0=pty:/tmp/bbs
  /dev/PATH, tty:PATH  a serial device: raw, rate and 8N1 set by the program
                       for real, DTR, break, RTS/CTS, carrier from DCD; locked
                       (UUCP lock file and flock) and its settings put back at
                       the end                        --port 0=/dev/ttyUSB0
                                                    --port 1=tty:/dev/ttyS0
  tcp:HOST:PORT        dials out; raising DTR after a hang-up dials again
                                                  --port 0=tcp:bbs.example:23
  tcp-listen:[ADDR:]PORT
                       answers callers like a modem: carrier while a caller is
                       connected, lowering DTR hangs up, the next caller is
                       answered after; without ADDR only 127.0.0.1; PORT 0
                       lets the system choose (printed)
                                                    --port 0=tcp-listen:2323
  telnet:HOST:PORT     as tcp, speaking telnet (binary both ways, FFh escaped,
                       break as IAC BRK)         --port 0=telnet:bbs.example:23
  telnet-listen:[ADDR:]PORT
                       as tcp-listen, speaking telnet to the caller's client
                       (it also echoes and suppresses go-ahead)
                                          --port 0=telnet-listen:0.0.0.0:2323
  fd:N                 descriptor N, a connection handed over by the parent
                       (a BBS passing its caller to a door); carrier until the
                       far end closes                           --port 0=fd:3
  telnet-fd:N          as fd:N, the far end a caller's telnet client: spoken to
                       as telnet-listen speaks to its callers
                                                         --port 0=telnet-fd:3

Options:
  --no-driver          load no driver: vector 14h keeps the BIOS serial service
  --trace FILE         write every driver call and every byte crossing a port
                       to FILE, in words; the program is never held up by it
  --hangup-on-exit     lower DTR when the program ends (and for a serial device
                       let closing hang up); without it the lines are left as
                       the program left them, as a resident driver leaves them
  --help               this text

The exit status is PROGRAM's.
)";

struct Options {
  std::vector<PortEntry> ports;
  bool no_driver = false;
  bool hang_up_on_exit = false;
  std::string trace;
  std::vector<char*> program;  // argv of PROGRAM, null-terminated
};

[[noreturn]] void Fail(int status, const std::string& message) {
  std::fprintf(stderr, "fossil-run: %s\n", message.c_str());
  std::exit(status);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  int i = 1;
  auto value = [&](std::string_view name) -> std::string_view {
    if (i + 1 >= argc) Fail(kExitUsage, std::string(name) + " needs a value (see --help)");
    return argv[++i];
  };
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.empty() || arg.front() != '-') break;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      std::exit(0);
    } else if (arg == "--port" || arg.substr(0, 7) == "--port=") {
      const std::string_view text = arg == "--port" ? value(arg) : arg.substr(7);
      try {
        PortEntry entry = driver::ParsePortAssignment(text);
        for (const PortEntry& other : options.ports)
          if (other.number == entry.number)
            Fail(kExitUsage, "port " + std::to_string(entry.number) + " is given twice");
        options.ports.push_back(std::move(entry));
      } catch (const driver::PortError& e) {
        Fail(kExitUsage, e.what());
      }
    } else if (arg == "--no-driver") {
      options.no_driver = true;
    } else if (arg == "--hangup-on-exit") {
      options.hang_up_on_exit = true;
    } else if (arg == "--trace" || arg.substr(0, 8) == "--trace=") {
      options.trace = std::string(arg == "--trace" ? value(arg) : arg.substr(8));
    } else {
      Fail(kExitUsage, "unknown option " + std::string(arg) + " (see --help)");
    }
  }
  if (i >= argc) Fail(kExitUsage, "no PROGRAM given (see --help)");
  if (options.no_driver && !options.ports.empty())
    Fail(kExitUsage, "--no-driver loads no driver, so it takes no --port");
  for (; i < argc; ++i) options.program.push_back(argv[i]);
  options.program.push_back(nullptr);
  for (PortEntry& entry : options.ports) entry.hang_up_on_exit = options.hang_up_on_exit;
  return options;
}

// A serial device's settings as they were before the run, put back after
// it even if the program died without doing so.
struct SavedDevice {
  int fd;
  termios settings;
};

void Announce(const PortEntry& entry, const OpenedPort& opened) {
  const std::string label = driver::PortLabel(entry.number, entry.spec.text);
  switch (entry.spec.kind) {
    case PortKind::kPty:
      std::fprintf(stderr, "fossil-run: %s: slave %s\n", label.c_str(), opened.where.c_str());
      break;
    case PortKind::kTcpListen:
    case PortKind::kTelnetListen:
      std::fprintf(stderr, "fossil-run: %s: listening on %s\n", label.c_str(), opened.where.c_str());
      break;
    case PortKind::kTcp:
    case PortKind::kTelnet:
      std::fprintf(stderr, "fossil-run: %s: connected to %s\n", label.c_str(), opened.where.c_str());
      break;
    default:
      break;
  }
}

pid_t child_pid = 0;

void ForwardSignal(int signal) {
  if (child_pid > 0) ::kill(child_pid, signal);
}

int Run(const Options& options) {
  std::vector<OpenedPort> opened;
  std::vector<PortEntry> handed;
  std::vector<SavedDevice> devices;
  for (const PortEntry& entry : options.ports) {
    OpenedPort port;
    try {
      port = driver::OpenPort(entry.spec);
    } catch (const std::exception& e) {
      Fail(kExitPortFailure, driver::PortLabel(entry.number, entry.spec.text) + ": " + e.what());
    }
    PortEntry described = entry;
    if (port.fd) {
      driver::SetCloseOnExec(port.fd.get(), false);
      described.inherited_fd = port.fd.get();
    }
    if (entry.spec.kind == PortKind::kSerial) {
      SavedDevice saved{port.fd.get(), {}};
      if (::tcgetattr(saved.fd, &saved.settings) == 0) devices.push_back(saved);
    }
    Announce(entry, port);
    handed.push_back(std::move(described));
    opened.push_back(std::move(port));
  }

  driver::OwnedFd trace;
  if (!options.trace.empty()) {
    trace.Reset(::open(options.trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (!trace) Fail(kExitPortFailure, "--trace " + options.trace + ": " + driver::ErrnoText(errno));
    ::setenv(driver::kTraceEnvironment, ("fd:" + std::to_string(trace.get())).c_str(), 1);
  } else {
    ::unsetenv(driver::kTraceEnvironment);
  }
  if (options.no_driver) {
    ::setenv(driver::kDriverEnvironment, "none", 1);
  } else if (handed.empty()) {
    ::unsetenv(driver::kDriverEnvironment);
  } else {
    ::setenv(driver::kDriverEnvironment, driver::FormatPortMap(handed).c_str(), 1);
  }

  // Like a shell running a command: the program takes the terminal's
  // signals itself; ours are passed on.
  struct sigaction ignore{}, forward{}, old_int{}, old_quit{};
  ignore.sa_handler = SIG_IGN;
  forward.sa_handler = ForwardSignal;
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGQUIT, &ignore, &old_quit);
  ::sigaction(SIGTERM, &forward, nullptr);
  ::sigaction(SIGHUP, &forward, nullptr);

  child_pid = ::fork();
  if (child_pid < 0) Fail(kExitCannotRun, "cannot start " + std::string(options.program[0]) + ": " +
                                             driver::ErrnoText(errno));
  if (child_pid == 0) {
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::execvp(options.program[0], options.program.data());
    std::fprintf(stderr, "fossil-run: cannot run %s: %s\n", options.program[0], std::strerror(errno));
    ::_exit(kExitCannotRun);
  }

  // The program holds the descriptors now; ours would keep a connection or
  // a pty open after it ends. A serial device stays open here to be put back.
  for (OpenedPort& port : opened)
    if (std::none_of(devices.begin(), devices.end(),
                     [&](const SavedDevice& d) { return d.fd == port.fd.get(); }))
      port.fd.Reset();
  trace.Reset();

  int status = 0;
  while (::waitpid(child_pid, &status, 0) < 0 && errno == EINTR) {
  }
  for (const SavedDevice& device : devices) {
    termios settings = device.settings;
    if (!options.hang_up_on_exit) settings.c_cflag &= ~HUPCL;
    ::tcsetattr(device.fd, TCSANOW, &settings);
  }
  // `opened` goes now: links and lock files are removed, devices closed.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kExitCannotRun;
}

}  // namespace
}  // namespace fossilkit::launcher

int main(int argc, char** argv) {
  return fossilkit::launcher::Run(fossilkit::launcher::ParseOptions(argc, argv));
}
