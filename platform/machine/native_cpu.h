// SPDX-License-Identifier: MIT
// The native program's pretend CPU: a program compiled for the host has no
// real-mode registers of its own, so this keeps what a DOS program's CPU
// would hold between its calls (DS, ES, the flags word, the stack pointer in
// its own stack segment) and makes each call into host code an
// interrupt-style far call, with the frame an INT leaves on its stack.
//
// Thread contract: the program thread, as every driver call.
#pragma once

#include <array>
#include <cstdint>

#include "platform/machine/cpu_regs.h"
#include "platform/machine/far_address.h"
#include "platform/machine/machine.h"
#include "platform/machine/memory_map.h"
#include "platform/runtime/pending_end.h"

namespace fossilkit::machine {

// It holds no machine of its own: the caller names the machine a call goes
// into, and the process's one is constant-initialised, so reaching it costs
// no first-use check.
class NativeCpu {
 public:
  constexpr NativeCpu() = default;
  NativeCpu(const NativeCpu&) = delete;
  NativeCpu& operator=(const NativeCpu&) = delete;

  // As at program start: the data segment in DS and ES, interrupts enabled,
  // the stack empty.
  void Reset() { state_ = State{}; }

  // Interrupt-style entry: pushes the flags word and a far return address on
  // the program's stack in `pc`, far-calls `target` there and takes back what
  // its interrupt return leaves. `regs` carries the registers in and out. An
  // end of the program the call recorded is thrown here, on the program's
  // side of the call, as ProgramEnd.
  void InterruptCall(Machine& pc, FarAddress target, CpuRegs& regs) {
    Enter(pc, pc.EntryFor(target), regs);
    if (runtime::ProgramEndPending()) runtime::ThrowPendingEnd();
  }

  uint16_t program_ds() const { return state_.ds; }
  uint16_t program_es() const { return state_.es; }
  uint16_t program_flags() const { return state_.flags; }
  uint16_t stack_pointer() const { return state_.sp; }
  // A program may move its stack pointer anywhere in its stack segment; the
  // next call's frame goes below it, wrapping within the segment.
  void SetStackPointer(uint16_t sp) { state_.sp = sp; }

 private:
  struct State {
    uint16_t ds = kProgramDataSegment;
    uint16_t es = kProgramDataSegment;
    uint16_t flags = kFlagsAlwaysSet | kInterruptFlag;
    uint16_t sp = kProgramStackTop;
  };
  // Where an interrupt-style call returns to in the program's code.
  static constexpr FarAddress kReturnAddress{kProgramCodeSegment, 0x0010};

  void Enter(Machine& pc, const HostEntry& entry, CpuRegs& regs) {
    // The frame an INT leaves, lowest address first: IP, CS, FLAGS.
    const uint16_t saved_sp = state_.sp;
    state_.sp = static_cast<uint16_t>(state_.sp - 6);
    pc.memory().WriteWords(
        FarAddress{kProgramStackSegment, state_.sp},
        std::array<uint16_t, 3>{kReturnAddress.offset, kReturnAddress.segment, state_.flags});
    // Whatever way the handler leaves (a normal return or the program ending
    // inside it), the interrupt return takes the frame off again.
    struct RestoreStack {
      uint16_t& sp;
      uint16_t saved;
      ~RestoreStack() { sp = saved; }
    } restore{state_.sp, saved_sp};
    // A pushed-flags far call leaves the flags as the caller had them, so the
    // handler starts with the program's flags, interrupt-enable included.
    regs.flags = state_.flags;
    entry(regs);
    // The handler's own flags come back in regs.flags, as a driver returning
    // with RETF 2 does; the popped return address is always the caller's.
  }

  State state_;
};

// The native program of this process (its calls go into TheMachine()).
inline NativeCpu& TheNativeCpu() {
  static constinit NativeCpu cpu;
  return cpu;
}

}  // namespace fossilkit::machine
