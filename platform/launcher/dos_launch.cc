// SPDX-License-Identifier: MIT
#include "platform/launcher/dos_launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/console/console_devices.h"
#include "platform/dos/dos_machine.h"
#include "platform/dos/dos_program.h"
#include "platform/hosted/run_program.h"
#include "platform/machine/machine.h"
#include "platform/runtime/runtime_error.h"

namespace fossilkit::launcher {

// Decides whether a path names a DOS program and, if so, runs it inside this process. The launcher
// calls the check first, to choose between this route and exec; the run then packs path, drives
// and arguments into one spec, which the callback given to RunProgram completes from the driver's
// configuration before the DOS machine starts.
bool IsDosProgram(const char* program) {
  // O_NONBLOCK keeps a FIFO without a writer from hanging the open.
  const int fd = ::open(program, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  std::array<uint8_t, 2> start{};
  const ssize_t got = ::read(fd, start.data(), start.size());
  ::close(fd);
  const std::string name(program);
  // Without a slash, npos + 1 wraps to 0 and the whole name is kept.
  const std::string base = name.substr(name.find_last_of('/') + 1);
  // A failed read, as on a directory, gives an empty span, leaving the name to decide.
  return dos::RecogniseDosProgram(base,
                                  std::span<const uint8_t>(start.data(), got > 0 ? got : 0)) !=
         dos::DosProgramKind::kNone;
}

int RunDosProgramHere(const char* program, char* const* arguments,
                      std::vector<dos::DosDriveSpec> drives) {
  dos::DosProgramSpec spec;
  spec.host_path = program;
  spec.drives = std::move(drives);
  for (char* const* argument = arguments; *argument != nullptr; ++argument)
    spec.arguments.emplace_back(*argument);
  return hosted::RunProgram([&spec](const driver::DriverConfig* config) {
    std::function<void(std::string)> trace;
    if (config != nullptr) {
      // One bit per port below 4: ports 0 and 2 give 5.
      for (const driver::PortConfig& port : config->ports)
        if (port.number < 4) spec.serial_ports |= 1u << port.number;
      if (config->trace)
        trace = [sink = config->trace](std::string line) { sink->Line(std::move(line)); };
    }
    const int status =
        dos::RunDosProgram(machine::TheMachine(), console::TheConsole(), spec, trace);
    if (status != runtime::kExitQuit) runtime::EndProgram(status);
  });
}

}  // namespace fossilkit::launcher
