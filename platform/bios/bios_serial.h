// SPDX-License-Identifier: MIT
// The PC BIOS serial service (interrupt 14h) of the hosted PC.
#pragma once

#include "platform/machine/cpu_regs.h"

namespace fossilkit::bios {

// Answers as the PC BIOS does on a machine whose BIOS found no UART: the four
// standard functions (00h-03h) report a time-out in AH; every other function
// returns with the registers as they came. It never answers 1954h.
void BiosSerialService(machine::CpuRegs& regs);

}  // namespace fossilkit::bios
