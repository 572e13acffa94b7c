// SPDX-License-Identifier: MIT
// The PC without a coprocessor: an ESC instruction (D8h-DFh, the 8087's
// opcodes) reads its operand and changes nothing, so detection code
// (FNINIT; FNSTSW) finds no coprocessor and takes its emulation path. An
// engine that has no FPU and traps them steps over them with this length.
#pragma once

#include <cstdint>

#include "platform/machine/far_address.h"
#include "platform/machine/real_mode_memory.h"

namespace fossilkit::cpu {

// The length of the instruction at `at` (prefixes, opcode, ModR/M and what
// it addresses with) when it is an ESC instruction, else 0.
uint16_t CoprocessorInstructionLength(const machine::RealModeMemory& memory,
                                      machine::FarAddress at);

}  // namespace fossilkit::cpu
