// SPDX-License-Identifier: MIT
#include "platform/machine/dos_entry.h"

#include "platform/machine/machine.h"

namespace fossilkit::machine {

// Answers DOS calls by the function number in AH. Vector calls go through the machine's table in
// real-mode memory; an unsupported function returns AX 1 with carry set.
void DosService(Machine& machine, CpuRegs& regs) {
  // Cleared first, so a carry left by the caller cannot read as failure.
  regs.flags &= static_cast<uint16_t>(~kCarryFlag);
  switch (regs.ah()) {
    case 0x25:
      machine.WriteVector(regs.al(), FarAddress{regs.ds, regs.dx});
      break;
    case 0x30:
      regs.ax = 0x0005;  // DOS 5.00: major in AL, minor in AH
      regs.bx = 0;
      regs.cx = 0;
      break;
    case 0x35: {
      const FarAddress v = machine.ReadVector(regs.al());
      regs.es = v.segment;
      regs.bx = v.offset;
      break;
    }
    default:
      regs.ax = 0x0001;
      regs.flags |= kCarryFlag;
      break;
  }
}

}  // namespace fossilkit::machine
