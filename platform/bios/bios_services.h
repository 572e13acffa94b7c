// SPDX-License-Identifier: MIT
// The PC BIOS services a DOS program calls: video (INT 10h), equipment and
// memory size (11h, 12h), system services (15h), keyboard (16h), printer
// (17h), bootstrap (19h) and the clock (1Ah). Each is a table by function
// number over the registers, on the hosted PC's console; a function a table
// does not have returns with the registers as they came, as a BIOS does.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/bios/keyboard_buffer.h"
#include "platform/console/console_devices.h"
#include "platform/machine/cpu_regs.h"
#include "platform/machine/real_mode_memory.h"

namespace fossilkit::bios {

// What the BIOS services work on (the program thread's alone).
struct BiosPc {
  machine::RealModeMemory& memory;
  console::ConsoleDevices& console;
  // INT 1Ah 01h: the tick count set, as an offset from the clock's.
  int64_t tick_adjust = 0;
  uint32_t last_ticks = 0;
  // Set by a service that ends the run (INT 19h): the exit status.
  std::optional<int> end;
  // While the BIOS runs, the keys the program has not read wait in the
  // buffer at 0040:001Eh, where it may read them itself.
  KeyboardBufferAttachment keyboard_buffer{memory, console.keyboard};
};

// The program's own code read the keyboard buffer's head or tail
// (0040:001Ah-001Dh), as a loop does that waits for a key: keys typed
// meanwhile are put in first, so the read sees them, and a read that finds
// the buffer empty is an idle poll. True: a key waits. With input closed
// and no key left, a read `waiting` (the program has found the buffer empty
// again and again: it waits for a key that cannot come) records the end of
// the run (runtime::EndAfterService), as INT 16h 01h ends it; a read now and
// then (a program stuffing a key in) does not.
bool KeyboardBufferRead(BiosPc& pc, bool waiting);

// The tick count now, caught up from the clock into 0040:006Ch, with the
// midnight flag set when a day has turned since the last reading.
uint32_t CatchUpTicks(BiosPc& pc);

// One BIOS interrupt's service, by vector: the function the table names for
// AH, or nothing. False for a vector that is not a BIOS service.
bool BiosService(uint8_t vector, BiosPc& pc, machine::CpuRegs& regs);

// Whether `vector` is one BiosService answers.
bool IsBiosVector(uint8_t vector);

}  // namespace fossilkit::bios
