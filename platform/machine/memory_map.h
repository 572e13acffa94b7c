// Where things live in the hosted PC's real-mode memory.
#pragma once

#include <cstdint>

#include "platform/machine/far_address.h"

namespace fossilkit::machine {

// Interrupt vectors this system touches.
inline constexpr uint8_t kSerialVector = 0x14;
inline constexpr uint8_t kDosVector = 0x21;

// The PC BIOS serial service sits where the IBM PC/AT BIOS has it.
inline constexpr FarAddress kBiosSerialEntry{0xF000, 0xE739};
inline constexpr FarAddress kDosEntry{0x0070, 0x0100};

// The resident driver is loaded low, as TSRs were, before the program.
inline constexpr uint16_t kDriverSegment = 0x0100;

// The program: code, stack and data segments.
inline constexpr uint16_t kProgramCodeSegment = 0x1000;
inline constexpr uint16_t kProgramStackSegment = 0x1800;
inline constexpr uint16_t kProgramStackTop = 0xFFFE;
inline constexpr uint16_t kProgramDataSegment = 0x2000;

// The transfer area: the part of the program's data segment through which
// the library hands buffers to real-mode services. It starts above offset 0
// so that offset 0 stays free to mean "no buffer".
inline constexpr FarAddress kTransferArea{kProgramDataSegment, 0x0100};
inline constexpr uint32_t kTransferAreaSize = 0x10000 - 0x0100;

}  // namespace fossilkit::machine
