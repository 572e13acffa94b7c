// SPDX-License-Identifier: MIT
// The small DOS a program finds beside the resident driver: INT 20h, 21h,
// 27h, 28h, 2Fh and 33h. INT 21h is a table by function number, each row a
// small function that translates registers to the console, the memory arena
// and the DOS drive (which do the work); a function it does not have answers
// as DOS does for an unknown function (AL = 0, the carry as the caller had
// it) and is named in the trace.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/console/ansi_writer.h"
#include "platform/dos/dos_drive_files.h"
#include "platform/dos/dos_memory.h"
#include "platform/machine/cpu_regs.h"
#include "platform/machine/far_address.h"
#include "platform/machine/real_mode_memory.h"

namespace fossilkit::console {
struct ConsoleDevices;
}

namespace fossilkit::dos {

// DOS's state for the program that runs (the program thread's alone).
struct DosKernel {
  DosKernel(machine::RealModeMemory& memory, console::ConsoleDevices& console, DosArena& arena);

  machine::RealModeMemory& memory;
  console::ConsoleDevices& console;
  DosArena& arena;
  // Console output goes through ANSI handling, as with ANSI.SYS loaded.
  console::AnsiWriter ansi;
  DosFiles files;
  uint16_t psp = 0;
  machine::FarAddress dta;
  // An extended key's scan code, the second byte of the two a read returns.
  uint8_t pending_scan = 0;
  // What a read from the console handle has left of its line.
  std::string console_line;
  bool break_check = false;
  uint16_t last_error = 0;
  // Set when the program ends: its exit status (the DOS exit code).
  std::optional<int> end;
  // Where a line for the trace goes (a function the DOS does not have).
  std::function<void(std::string)> trace;
};

// One of the DOS interrupts, by vector; false for a vector that is not one.
bool DosService(uint8_t vector, DosKernel& dos, machine::CpuRegs& regs);
bool IsDosVector(uint8_t vector);

// INT 21h's functions by number, for the trace and the README.
const char* DosFunctionName(uint8_t function);

}  // namespace fossilkit::dos
