// SPDX-License-Identifier: MIT
// The CPU on libx86emu: decodes from the hosted PC's memory at every
// instruction, so nothing is translated or cached and the host's writes to
// code need no flush.
#pragma once

#include <memory>

#include "platform/cpu/cpu.h"

namespace fossilkit::cpu {

// A CPU on `memory` whose ports are `ports`; both must outlive it. Its
// registers start as a default CpuState (everything 0, CS:IP 0000:0000).
std::unique_ptr<Cpu> MakeX86emuCpu(RealModeMemory& memory, PortHandler& ports,
                                   const ExceptionDefaults& defaults);

}  // namespace fossilkit::cpu
