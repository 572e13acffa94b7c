// SPDX-License-Identifier: MIT
// The hosted PC: real-mode memory with its interrupt vector table, host
// functions placed at far addresses, and interrupt-style far calls into them.
//
// Thread contract: entries are placed while the machine is set up (boot,
// loading the driver, a test installing its handler) and called from the
// program thread only. Vectors are plain memory.
#pragma once

#include <array>
#include <cstdint>

#include "platform/machine/cpu_regs.h"
#include "platform/machine/far_address.h"
#include "platform/machine/memory_map.h"
#include "platform/machine/real_mode_memory.h"

namespace fossilkit::machine {

// Host code placed at a far address: a plain function and the object it
// works on. It runs with the registers of the call and leaves in them what it
// returns, flags word included (the handler's interrupt return restores the
// flags it chose). The entry does not own the object: whoever places it keeps
// the object alive until the entry is replaced or the machine boots again.
struct HostEntry {
  void (*run)(void* context, CpuRegs& regs) = nullptr;
  void* context = nullptr;

  void operator()(CpuRegs& regs) const { run(context, regs); }

  // A free function.
  template <void (*Function)(CpuRegs&)>
  static HostEntry Of() {
    return HostEntry{[](void*, CpuRegs& regs) { Function(regs); }, nullptr};
  }
  // A member function of `object`.
  template <auto Member, typename Object>
  static HostEntry Of(Object& object) {
    return HostEntry{[](void* o, CpuRegs& regs) { (static_cast<Object*>(o)->*Member)(regs); },
                     &object};
  }
  // Any callable object (a test's lambda), called as `callable(regs)`.
  template <typename Callable>
  static HostEntry Calling(Callable& callable) {
    return HostEntry{[](void* c, CpuRegs& regs) { (*static_cast<Callable*>(c))(regs); },
                     const_cast<void*>(static_cast<const void*>(&callable))};
  }
};

class Machine {
 public:
  Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Power-on: clears memory and entries, puts the PC BIOS serial service at
  // vector 14h and the DOS entry at vector 21h, and resets the program's CPU
  // state (its data segment in DS and ES, interrupts enabled, its stack).
  void Boot();

  RealModeMemory& memory() { return memory_; }
  const RealModeMemory& memory() const { return memory_; }

  // The interrupt vector table at 0000:0000: four bytes a vector, offset first.
  FarAddress ReadVector(uint8_t vector) const;
  void WriteVector(uint8_t vector, FarAddress entry);

  // Places host code at `at`; a later placement at the same address replaces
  // it. Boot removes it again. Throws std::length_error when the machine has
  // no room for another entry (it has room for far more than a run places).
  void PlaceEntry(FarAddress at, HostEntry entry);
  // Places a far jump to `to` at `at`, as a resident program leaves behind
  // when it unloads: a call to `at` reaches whatever is at `to` then.
  void PlaceFarJump(FarAddress at, FarAddress to);
  bool HasEntry(FarAddress at) const;

  // Host code of the program's own image (the gate's binding entry). It is
  // part of the program, so it stays across Boot.
  void LoadProgramCode(FarAddress at, HostEntry entry);

  // Interrupt-style entry: pushes the flags word and a far return address on
  // the program's stack, far-calls `target` and takes back what its interrupt
  // return leaves. `regs` carries the registers in and out. The entry at the
  // last target called is kept at hand, so calling the same far address
  // again finds it by comparing the address alone.
  void InterruptCall(FarAddress target, CpuRegs& regs) {
    if (last_call_.entry == nullptr || last_call_.target != target) Remember(target);
    Enter(*last_call_.entry, regs);
  }

  // For a handler that passes a call on (a far jump to the entry it replaced):
  // the stack stays as it is and the target returns to the original caller.
  void JumpTo(FarAddress target, CpuRegs& regs);

  // The program's CPU state between calls: its data segment, ES, the flags
  // word and the stack pointer.
  uint16_t program_ds() const { return program_ds_; }
  uint16_t program_es() const { return program_es_; }
  uint16_t program_flags() const { return program_flags_; }
  uint16_t stack_pointer() const { return sp_; }
  // A program may move its stack pointer anywhere in its stack segment; the
  // next call's frame goes below it, wrapping within the segment.
  void SetStackPointer(uint16_t sp) { sp_ = sp; }

 private:
  // A slot of host code: where it sits and what runs there.
  struct Slot {
    bool used = false;
    bool program_code = false;  // stays across Boot
    uint32_t linear = 0;
    HostEntry entry;
    // A far jump's entry runs with the slot as its context.
    Machine* machine = nullptr;
    FarAddress jump_to;
  };
  static constexpr size_t kSlots = 32;
  // Where an interrupt-style call returns to in the program's code.
  static constexpr FarAddress kReturnAddress{kProgramCodeSegment, 0x0010};

  Slot& SlotFor(FarAddress at, bool program_code);
  const HostEntry& EntryAt(FarAddress target) const;
  void Remember(FarAddress target);
  void Forget() { last_call_ = {}; }
  void Enter(const HostEntry& entry, CpuRegs& regs) {
    // The frame an INT leaves, lowest address first: IP, CS, FLAGS.
    const uint16_t saved_sp = sp_;
    sp_ = static_cast<uint16_t>(sp_ - 6);
    memory_.WriteWords(FarAddress{kProgramStackSegment, sp_},
                       std::array<uint16_t, 3>{kReturnAddress.offset, kReturnAddress.segment,
                                               program_flags_});
    // Whatever way the handler leaves (a normal return or the program ending
    // inside it), the interrupt return takes the frame off again.
    struct RestoreStack {
      uint16_t& sp;
      uint16_t saved;
      ~RestoreStack() { sp = saved; }
    } restore{sp_, saved_sp};
    // A pushed-flags far call leaves the flags as the caller had them, so the
    // handler starts with the program's flags, interrupt-enable included.
    regs.flags = program_flags_;
    entry(regs);
    // The handler's own flags come back in regs.flags, as a driver returning
    // with RETF 2 does; the popped return address is always the caller's.
  }
  static void RunFarJump(void* slot, CpuRegs& regs);
  static void RunDos(void* machine, CpuRegs& regs);

  RealModeMemory memory_;
  // Fixed slots, so an entry found once stays where it was found.
  std::array<Slot, kSlots> slots_;
  // The last far address called and its entry; cleared whenever an entry is
  // placed or removed.
  struct {
    FarAddress target;
    const HostEntry* entry = nullptr;
  } last_call_;
  uint16_t program_ds_ = kProgramDataSegment;
  uint16_t program_es_ = kProgramDataSegment;
  uint16_t program_flags_ = kFlagsAlwaysSet | kInterruptFlag;
  uint16_t sp_ = kProgramStackTop;
};

// The one hosted PC of this process, booted on first use.
inline Machine& TheMachine() {
  static Machine machine;
  return machine;
}

}  // namespace fossilkit::machine
