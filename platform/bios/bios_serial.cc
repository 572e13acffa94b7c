// SPDX-License-Identifier: MIT
#include "platform/bios/bios_serial.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace fossilkit::bios {

namespace {

using machine::CpuRegs;

constexpr uint8_t kLineStatusTimeout = 0x80;

struct Function {
  uint8_t number;
  const char* name;
  void (*serve)(CpuRegs& regs);
};

// By function number. With no UART every answer is a time-out.
constexpr Function kFunctions[] = {
    // Line status in AH, modem status in AL.
    {0x00, "initialise", [](CpuRegs& regs) { regs.ax = uint16_t{kLineStatusTimeout} << 8; }},
    // AL keeps the character; AH bit 7 says it failed.
    {0x01, "send", [](CpuRegs& regs) { regs.set_ah(kLineStatusTimeout); }},
    // Nothing can arrive.
    {0x02, "receive", [](CpuRegs& regs) { regs.ax = uint16_t{kLineStatusTimeout} << 8; }},
    {0x03, "status", [](CpuRegs& regs) { regs.ax = uint16_t{kLineStatusTimeout} << 8; }},
};

static_assert(
    [] {
      for (size_t i = 0; i < std::size(kFunctions); ++i) {
        if (kFunctions[i].number != i) return false;
      }
      return true;
    }(),
    "each function's row sits at its own number");

}  // namespace

void BiosSerialService(CpuRegs& regs) {
  // Beyond the table the registers go back as they came, as the BIOS does.
  if (regs.ah() < std::size(kFunctions)) kFunctions[regs.ah()].serve(regs);
}

}  // namespace fossilkit::bios
