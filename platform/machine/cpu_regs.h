// SPDX-License-Identifier: MIT
// The register set that crosses an interrupt-style far call: the view of the
// registers a service takes and answers in. It has no CS, IP, SS or SP, which
// stay with whoever made the call; a whole real-mode CPU's state is
// cpu::CpuState.
#pragma once

#include <cstdint>

namespace fossilkit::machine {

// Ten words in the order the gate's register records keep them (general
// registers, flags, DS, ES), so the gate moves a record in and out as one
// block of words rather than field by field.
struct CpuRegs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  uint16_t bp = 0, si = 0, di = 0;
  uint16_t flags = 0;
  uint16_t ds = 0, es = 0;

  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t al() const { return static_cast<uint8_t>(ax); }
  uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
  uint8_t dl() const { return static_cast<uint8_t>(dx); }
  void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
  void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
  void set_bh(uint8_t v) { bx = static_cast<uint16_t>((bx & 0x00FF) | (v << 8)); }
  void set_bl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
};

static_assert(sizeof(CpuRegs) == 20 && alignof(CpuRegs) == 2);

// Flag bits of the 8086 flags word.
inline constexpr uint16_t kCarryFlag = 0x0001;
inline constexpr uint16_t kZeroFlag = 0x0040;
inline constexpr uint16_t kInterruptFlag = 0x0200;
// Bits 1 and 12-15 read as set on an 8086's flags word.
inline constexpr uint16_t kFlagsAlwaysSet = 0xF002;

// A service's answer in a flag of the word it returns.
inline void SetFlag(CpuRegs& regs, uint16_t flag, bool on) {
  regs.flags = static_cast<uint16_t>(on ? regs.flags | flag : regs.flags & ~flag);
}

}  // namespace fossilkit::machine
