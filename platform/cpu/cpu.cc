// SPDX-License-Identifier: MIT
#include "platform/cpu/cpu.h"

namespace fossilkit::cpu {

bool Cpu::DeliverHardwareInterrupt(uint8_t vector) {
  CpuState state = State();
  if (!(state.flags & kInterruptFlag)) return false;
  // The frame as INT pushes it: FLAGS, then CS, then IP, each wrapping
  // within the stack segment.
  for (uint16_t word : {state.flags, state.cs, state.ip}) {
    state.sp = static_cast<uint16_t>(state.sp - 2);
    memory_.WriteWord({state.ss, state.sp}, word);
  }
  state.flags &= static_cast<uint16_t>(~(kInterruptFlag | kTrapFlag));
  const uint16_t entry = static_cast<uint16_t>(vector * 4);
  state.ip = memory_.ReadWord({0, entry});
  state.cs = memory_.ReadWord({0, static_cast<uint16_t>(entry + 2)});
  SetState(state);
  return true;
}

}  // namespace fossilkit::cpu
