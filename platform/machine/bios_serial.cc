// SPDX-License-Identifier: MIT
#include "platform/machine/bios_serial.h"

namespace fossilkit::machine {

namespace {
constexpr uint8_t kLineStatusTimeout = 0x80;
}

void BiosSerialService(CpuRegs& regs) {
  switch (regs.ah()) {
    case 0x00:  // initialise: line status in AH, modem status in AL
    case 0x03:  // status
      regs.ax = uint16_t{kLineStatusTimeout} << 8;
      break;
    case 0x01:  // send: AL keeps the character, AH bit 7 says it failed
      regs.set_ah(kLineStatusTimeout);
      break;
    case 0x02:  // receive: nothing can arrive
      regs.ax = uint16_t{kLineStatusTimeout} << 8;
      break;
    default:
      break;
  }
}

}  // namespace fossilkit::machine
