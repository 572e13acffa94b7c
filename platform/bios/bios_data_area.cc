// SPDX-License-Identifier: MIT
#include "platform/bios/bios_data_area.h"

namespace fossilkit::bios {

void InitBiosDataArea(machine::RealModeMemory& memory, unsigned serial_ports) {
  int count = 0;
  for (int port = 0; port < 4; ++port) {
    const bool served = (serial_ports >> port & 1) != 0;
    memory.WriteWord(BiosData(kSerialPortsOffset + 2 * port), served ? kSerialBases[port] : 0);
    count += served;
  }
  // Bits 4-5 10b: an 80 x 25 colour display; bit 1 clear: no coprocessor;
  // bits 9-11 the serial ports.
  memory.WriteWord(BiosData(kEquipmentOffset), static_cast<uint16_t>(0x0020 | count << 9));
  memory.WriteWord(BiosData(kMemorySizeOffset), kConventionalKb);
  memory.WriteWord(BiosData(kKeyboardHeadOffset), kKeyboardRingOffset);
  memory.WriteWord(BiosData(kKeyboardTailOffset), kKeyboardRingOffset);
  memory.WriteWord(BiosData(kKeyboardStartOffset), kKeyboardRingOffset);
  memory.WriteWord(BiosData(kKeyboardEndOffset), kKeyboardRingOffset + 32);
  memory.WriteByte(BiosData(kVideoModeOffset), kTextMode);
  memory.WriteWord(BiosData(kColumnsOffset), 80);
  memory.WriteWord(BiosData(kPageSizeOffset), 0x1000);
  memory.WriteWord(BiosData(kPageOffsetOffset), 0);
  memory.WriteWord(BiosData(kCursorShapeOffset), 0x0607);
  memory.WriteByte(BiosData(kActivePageOffset), 0);
  memory.WriteWord(BiosData(kCrtcPortOffset), kCrtcPort);
  memory.WriteByte(BiosData(kRowsOffset), 24);
  memory.WriteWord(BiosData(kCharacterHeightOffset), 16);
}

}  // namespace fossilkit::bios
