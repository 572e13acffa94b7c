// SPDX-License-Identifier: MIT
// What the INT 21h functions of every file of the kernel share: the error
// answer DOS gives, and a path read from the program's memory.
#pragma once

#include <string>

#include "platform/dos/dos_drive_error.h"
#include "platform/dos/dos_kernel.h"
#include "platform/machine/cpu_regs.h"
#include "platform/machine/far_address.h"

namespace fossilkit::dos {

// The error in AX and the carry set, and kept for 59h.
void Fail(DosKernel& dos, machine::CpuRegs& regs, DosError error);

// An ASCIZ string from memory, at most 128 bytes (DOS's longest path).
std::string ReadAsciz(const DosKernel& dos, machine::FarAddress at);

}  // namespace fossilkit::dos
