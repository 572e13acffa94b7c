// SPDX-License-Identifier: MIT
// A DOS program run on the hosted PC beside the resident driver: its image
// loaded into conventional memory, the BIOS and DOS behind the vector table,
// and a real-mode CPU running its code until it exits.
//
// Every BIOS and DOS service and the resident driver are reached through the
// vector table, so a program that hooks a vector and chains to the old
// entry works: the host is entered from a small stub at each handler's
// address (an OUT to a port of the host's own, then RETF 2, which keeps the
// flags the service returns). The timer interrupt runs only for a program
// that hooked it (INT 08h or 1Ch); otherwise the tick count is caught up
// from the clock, so a waiting program costs no wake-ups.
//
// Thread contract: the program thread runs it; the console's other sides and
// the driver's I/O thread reach it only through the keyboard, the screen and
// the driver's rings, as for a native program.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace fossilkit::console {
struct ConsoleDevices;
}
namespace fossilkit::machine {
class Machine;
}

namespace fossilkit::dos {

// The exit status of a DOS program that could not be loaded or could not go
// on (an invalid opcode or a divide error it did not handle).
inline constexpr int kExitDosProgramFailed = 10;

struct DosDriveSpec {
  char letter = 'C';
  std::string host_directory;
  bool read_only = false;
};

struct DosProgramSpec {
  std::string host_path;               // the .COM or .EXE file
  std::vector<std::string> arguments;  // after the program's name
  std::vector<DosDriveSpec> drives;    // none: C: is the program's directory
  unsigned serial_ports = 0;           // a bit a COM port the driver serves (bit 0 COM1)
};

// The absolute directory holding the program file `host_path`: its C: where
// no drive C is given.
std::string DosProgramDirectory(const std::string& host_path);

// Runs the program until it ends and returns its exit status; a refusal or
// a fault ends the run (ProgramEnd, status kExitDosProgramFailed) with a
// message naming the cause. `trace` receives a line for each service the
// program asked for and did not get (may be empty).
int RunDosProgram(machine::Machine& pc, console::ConsoleDevices& console,
                  const DosProgramSpec& spec, std::function<void(std::string)> trace);

}  // namespace fossilkit::dos
