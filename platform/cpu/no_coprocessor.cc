// SPDX-License-Identifier: MIT
#include "platform/cpu/no_coprocessor.h"

namespace fossilkit::cpu {
namespace {

// Measures an instruction from its bytes alone: prefixes are skipped, the next byte must be an
// escape opcode, and the ModR/M byte tells how many addressing bytes follow. Memory is only read,
// and a result of 0 means there is no such instruction to step over.
constexpr uint8_t kFirstEscape = 0xD8;
constexpr uint8_t kLastEscape = 0xDF;
constexpr uint8_t kAddressSizePrefix = 0x67;
// The longest an instruction may be; a run of prefixes beyond it is not one.
constexpr uint16_t kMaxLength = 15;

bool IsPrefix(uint8_t b) {
  switch (b) {
    case 0x26:
    case 0x2E:
    case 0x36:
    case 0x3E:
    case 0x64:
    case 0x65:  // segments
    case 0x66:
    case 0x67:
    case 0xF0:
    case 0xF2:
    case 0xF3:
      return true;
    default:
      return false;
  }
}

// Bytes after the ModR/M byte: SIB and displacement.
uint16_t AddressingBytes(uint8_t modrm, bool address32, uint8_t sib) {
  const uint8_t mod = modrm >> 6;
  const uint8_t rm = modrm & 7;
  if (mod == 3) return 0;
  if (!address32) {
    // Mod 0 with rm 6 is a bare 16-bit address without a base register, so D9 2E 34 12 counts 1 +
    // 1 + 2 = 4 bytes.
    if (mod == 0) return rm == 6 ? 2 : 0;
    return mod == 1 ? 1 : 2;
  }
  const uint16_t sib_bytes = rm == 4 ? 1 : 0;
  if (mod == 0) {
    if (rm == 5) return 4;
    // Under mod 0 an SIB base of 5 stands for a 32-bit displacement instead of a register, making
    // 1 + 4 = 5 bytes.
    return static_cast<uint16_t>(sib_bytes + (rm == 4 && (sib & 7) == 5 ? 4 : 0));
  }
  return static_cast<uint16_t>(sib_bytes + (mod == 1 ? 1 : 4));
}

}  // namespace

uint16_t CoprocessorInstructionLength(const machine::RealModeMemory& memory,
                                      machine::FarAddress at) {
  auto byte = [&](uint16_t i) { return memory.ReadByte(at.Plus(i)); };
  bool address32 = false;
  uint16_t length = 0;
  while (length < kMaxLength && IsPrefix(byte(length))) {
    address32 = address32 || byte(length) == kAddressSizePrefix;
    ++length;
  }
  const uint8_t opcode = byte(length);
  if (opcode < kFirstEscape || opcode > kLastEscape) return 0;
  const uint8_t modrm = byte(static_cast<uint16_t>(length + 1));
  // Read even when no SIB byte follows; AddressingBytes looks at it only for 32-bit addressing
  // with mod 0 and rm 4.
  const uint8_t sib = byte(static_cast<uint16_t>(length + 2));
  length = static_cast<uint16_t>(length + 2 + AddressingBytes(modrm, address32, sib));
  return length <= kMaxLength ? length : 0;
}

}  // namespace fossilkit::cpu
