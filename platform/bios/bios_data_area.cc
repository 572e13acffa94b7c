// SPDX-License-Identifier: MIT
#include "platform/bios/bios_data_area.h"

#include "platform/bios/keyboard_buffer.h"

namespace fossilkit::bios {

void InitBiosDataArea(machine::RealModeMemory& memory, unsigned serial_ports) {
  int count = 0;
  for (int port = 0; port < 4; ++port) {
    // An unserved port keeps its slot with base 0 and later ports do not move up: a mask of 0101b
    // writes 3F8h, 0, 3E8h, 0.
    const bool served = (serial_ports >> port & 1) != 0;
    memory.WriteWord(BiosData(kSerialPortsOffset + 2 * port), served ? kSerialBases[port] : 0);
    // The bool adds 0 or 1. With two ports served the equipment word becomes 0020h | 2 << 9 =
    // 0420h.
    count += served;
  }
  // Bits 4-5 10b: an 80 x 25 colour display; bit 1 clear: no coprocessor;
  // bits 9-11 the serial ports.
  memory.WriteWord(BiosData(kEquipmentOffset), static_cast<uint16_t>(0x0020 | count << 9));
  memory.WriteWord(BiosData(kMemorySizeOffset), kConventionalKb);
  ResetKeyboardBuffer(memory);
  memory.WriteByte(BiosData(kVideoModeOffset), kTextMode);
  memory.WriteWord(BiosData(kColumnsOffset), 80);
  // In bytes: 80 x 25 cells of two bytes take 4000, rounded up to 4096.
  memory.WriteWord(BiosData(kPageSizeOffset), 0x1000);
  memory.WriteWord(BiosData(kPageOffsetOffset), 0);
  // Start scan line in the high byte, end line in the low byte.
  memory.WriteWord(BiosData(kCursorShapeOffset), 0x0607);
  memory.WriteByte(BiosData(kActivePageOffset), 0);
  memory.WriteWord(BiosData(kCrtcPortOffset), kCrtcPort);
  memory.WriteByte(BiosData(kRowsOffset), 24);
  memory.WriteWord(BiosData(kCharacterHeightOffset), 16);
}

}  // namespace fossilkit::bios
