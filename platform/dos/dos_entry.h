// SPDX-License-Identifier: MIT
// The DOS entry (interrupt 21h) of the hosted PC: the few functions a program
// and a resident driver use to find each other.
#pragma once

#include "platform/machine/cpu_regs.h"

namespace fossilkit::machine {
class Machine;
}  // namespace fossilkit::machine

namespace fossilkit::dos {

// 25h set vector (AL, DS:DX), 30h version (5.0), 35h get vector (AL -> ES:BX).
// Any other function answers as DOS does one it does not have: AL = 0, every
// other register and the flags as they came.
void DosService(machine::Machine& machine, machine::CpuRegs& regs);

}  // namespace fossilkit::dos
