// SPDX-License-Identifier: MIT
// The BIOS data area at 0040:0000, as DOS programs read it straight from
// memory: the serial ports, the equipment word, the memory size, the
// keyboard buffer (keyboard_buffer.h), the video state and the tick count.
#pragma once

#include <cstdint>

#include "platform/machine/far_address.h"
#include "platform/machine/real_mode_memory.h"

namespace fossilkit::bios {

inline constexpr uint16_t kBiosDataSegment = 0x0040;

// Offsets into the BIOS data area.
inline constexpr uint16_t kSerialPortsOffset = 0x00;  // COM1-COM4 base ports
inline constexpr uint16_t kEquipmentOffset = 0x10;
inline constexpr uint16_t kMemorySizeOffset = 0x13;  // KB
inline constexpr uint16_t kShiftFlagsOffset = 0x17;
inline constexpr uint16_t kKeyboardHeadOffset = 0x1A;
inline constexpr uint16_t kKeyboardTailOffset = 0x1C;
inline constexpr uint16_t kKeyboardRingOffset = 0x1E;  // 16 words, to 3Dh
inline constexpr uint16_t kKeyboardRingEnd = 0x3E;
inline constexpr uint16_t kVideoModeOffset = 0x49;
inline constexpr uint16_t kColumnsOffset = 0x4A;
inline constexpr uint16_t kPageSizeOffset = 0x4C;
inline constexpr uint16_t kPageOffsetOffset = 0x4E;
inline constexpr uint16_t kCursorPositionsOffset = 0x50;  // a word a page: column, row
inline constexpr uint16_t kCursorShapeOffset = 0x60;
inline constexpr uint16_t kActivePageOffset = 0x62;
inline constexpr uint16_t kCrtcPortOffset = 0x63;
inline constexpr uint16_t kTicksOffset = 0x6C;  // dword
inline constexpr uint16_t kMidnightOffset = 0x70;
inline constexpr uint16_t kKeyboardStartOffset = 0x80;
inline constexpr uint16_t kKeyboardEndOffset = 0x82;
inline constexpr uint16_t kRowsOffset = 0x84;  // rows minus one
inline constexpr uint16_t kCharacterHeightOffset = 0x85;

inline constexpr uint16_t kConventionalKb = 640;
inline constexpr uint8_t kTextMode = 3;
inline constexpr uint16_t kCrtcPort = 0x3D4;
// The COM ports' base addresses, as the PC has them.
inline constexpr uint16_t kSerialBases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
// 18.2 a second: 1800B0h ticks make a day.
inline constexpr uint32_t kTicksPerDay = 0x1800B0;

constexpr machine::FarAddress BiosData(uint16_t offset) { return {kBiosDataSegment, offset}; }

// What the BIOS leaves after power-on for a colour text PC without a
// coprocessor, its keyboard buffer empty; `serial_ports` is a bit a COM port
// (bit 0 COM1) that the resident driver serves.
void InitBiosDataArea(machine::RealModeMemory& memory, unsigned serial_ports);

// The tick count for a time of day in hundredths of a second.
constexpr uint32_t TicksAt(uint32_t hundredths) {
  return static_cast<uint32_t>(uint64_t{hundredths} * kTicksPerDay / 8'640'000);
}

}  // namespace fossilkit::bios
