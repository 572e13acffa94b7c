// SPDX-License-Identifier: MIT
#include "platform/dos/dos_entry.h"

#include <array>
#include <cstdint>

#include "platform/machine/machine.h"

namespace fossilkit::dos {

namespace {

using machine::CpuRegs;
using machine::FarAddress;
using machine::Machine;

struct Function {
  const char* name = nullptr;  // none: DOS does not have it
  void (*serve)(Machine& machine, CpuRegs& regs) = nullptr;
};

void SetVector(Machine& machine, CpuRegs& regs) {
  machine.WriteVector(regs.al(), FarAddress{regs.ds, regs.dx});
}

void Version(Machine&, CpuRegs& regs) {
  regs.ax = 0x0005;  // DOS 5.00: major in AL, minor in AH
  regs.bx = 0;
  regs.cx = 0;
}

void GetVector(Machine& machine, CpuRegs& regs) {
  const FarAddress vector = machine.ReadVector(regs.al());
  regs.es = vector.segment;
  regs.bx = vector.offset;
}

// By function number (AH).
constexpr std::array<Function, 256> kFunctions = [] {
  std::array<Function, 256> functions{};
  functions[0x25] = {"set vector", SetVector};
  functions[0x30] = {"version", Version};
  functions[0x35] = {"get vector", GetVector};
  return functions;
}();

}  // namespace

void DosService(Machine& machine, CpuRegs& regs) {
  const Function& function = kFunctions[regs.ah()];
  if (function.serve == nullptr) {
    // As DOS answers a function it does not have: AL 0, the flags as the
    // caller had them.
    regs.set_al(0);
    return;
  }
  regs.flags &= static_cast<uint16_t>(~machine::kCarryFlag);
  function.serve(machine, regs);
}

}  // namespace fossilkit::dos
