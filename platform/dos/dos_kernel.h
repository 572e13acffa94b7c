// SPDX-License-Identifier: MIT
// The small DOS a program finds beside the resident driver: INT 20h, 21h,
// 27h, 28h, 2Fh and 33h. INT 21h is a table by function number, each row a
// small function that translates registers to the console, the memory
// arena, the DOS drive and the processes (dos_kernel_process.h), which do
// the work; a function it does not have answers as DOS does for an unknown
// function (AL = 0, the carry as the caller had it) and is named in the
// trace.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/console/ansi_writer.h"
#include "platform/cpu/cpu.h"
#include "platform/dos/dos_drive_files.h"
#include "platform/dos/dos_memory.h"
#include "platform/machine/cpu_regs.h"
#include "platform/machine/far_address.h"
#include "platform/machine/real_mode_memory.h"

namespace fossilkit::console {
struct ConsoleDevices;
}

namespace fossilkit::dos {

// A program waiting in EXEC (4B00h) for its child to end, and what DOS
// gives back to it then.
struct DosParent {
  uint16_t psp = 0;
  uint16_t child_psp = 0;
  machine::FarAddress dta;
  // The parent's own handles; the child runs with an inherited copy.
  DosHandleTable handles;
  // The parent's registers at its INT 21h: SS:SP at the stub's return
  // frame, the flags the INT pushed.
  cpu::CpuState at_exec;
};

// How a program ended, as 4Dh hands it to the parent in AH.
enum class DosEndKind : uint8_t { kNormal = 0, kResident = 3 };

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
  // Set when the first program ends: its exit status (the DOS exit code).
  // A child's end returns to its parent instead.
  std::optional<int> end;
  // The programs waiting for a child, innermost last: empty while the first
  // program runs.
  std::vector<DosParent> parents;
  // 4Dh's answer for the child that ended last: AH how, AL its code.
  uint16_t child_exit = 0;
  // The handles of children that stayed resident, which DOS keeps open.
  std::vector<DosHandleTable> resident_handles;
  // While a service runs: the CPU as DosService was given it.
  cpu::CpuState* cpu = nullptr;
  // Told of memory where the kernel placed code (a child, an overlay), for
  // a CPU that keeps translated code.
  std::function<void(uint32_t linear, uint32_t count)> code_written;
  // Where a line for the trace goes (a function the DOS does not have, an
  // EXEC it refused).
  std::function<void(std::string)> trace;
};

// One of the DOS interrupts, by vector; false for a vector that is not one.
// `cpu` is the CPU as the stub was entered: SS:SP at the return frame (IP,
// CS, flags) the stub's RETF 2 takes, which EXEC keeps as the caller's
// return; an entry that bypasses the stub must present the same frame. A
// service that goes on elsewhere than its caller (EXEC starting a child, a
// child's end returning to its parent) puts the new CS:IP and SS:SP there
// and every other register, flags included, in `regs`.
bool DosService(uint8_t vector, DosKernel& dos, machine::CpuRegs& regs, cpu::CpuState& cpu);
bool IsDosVector(uint8_t vector);

// INT 21h's functions by number, for the trace and the README.
const char* DosFunctionName(uint8_t function);

}  // namespace fossilkit::dos
