// SPDX-License-Identifier: MIT
// The hosted PC: real-mode memory with its interrupt vector table, host
// functions placed at far addresses, and interrupt-style far calls into them.
//
// The machine holds memory and host code; the CPU that calls into it is the
// caller's (native_cpu.h for a native program).
//
// Thread contract: entries are placed while the machine is set up (boot,
// loading the driver, a test installing its handler) and called from the
// program thread only. Vectors are plain memory.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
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

  // Power-on: clears memory and placed entries, and puts the PC BIOS serial
  // service at vector 14h and the DOS entry at vector 21h.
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
  bool HasEntry(FarAddress at) const { return Find(at) != nullptr; }

  // Host code of the program's own image (the gate's binding entry). It is
  // part of the program, so it stays across Boot.
  void LoadProgramCode(FarAddress at, HostEntry entry);

  // The host code that runs at `at` (placed code before the program's own),
  // found by its linear address in constant time; null where none is.
  const HostEntry* Find(FarAddress at) const;

  // What runs at `target`; throws std::runtime_error where nothing is. The
  // entry at the last target asked for is kept at hand, so asking for the
  // same far address again finds it by comparing the address alone.
  const HostEntry& EntryFor(FarAddress target) {
    if (last_call_.entry == nullptr || last_call_.target != target) Remember(target);
    return *last_call_.entry;
  }

  // For host code that passes a call on (a far jump to the entry it
  // replaced): runs the code at `target` with the registers as they stand,
  // so its return goes back to the original caller.
  void JumpTo(FarAddress target, CpuRegs& regs) { EntryAt(target)(regs); }

 private:
  // Host code at one linear address: what was placed there, and the
  // program's own code there.
  struct Slot {
    bool used = false;
    uint32_t linear = 0;
    HostEntry placed;   // run == nullptr: nothing placed
    HostEntry program;  // run == nullptr: none of the program's code
    // A far jump's entry runs with the slot as its context.
    Machine* machine = nullptr;
    FarAddress jump_to;

    const HostEntry* Runs() const {
      if (placed.run != nullptr) return &placed;
      if (program.run != nullptr) return &program;
      return nullptr;
    }
  };
  // Open addressing by linear address, at most half full, so a look-up
  // probes a slot or two.
  static constexpr size_t kMostEntries = 64;
  static constexpr size_t kSlots = 2 * kMostEntries;
  static_assert((kSlots & (kSlots - 1)) == 0);

  static size_t Home(uint32_t linear) {
    // Fibonacci hashing: entries a segment apart still spread.
    return (linear * 0x9E3779B1u) >> (32 - std::countr_zero(kSlots));
  }
  const Slot* SlotAt(uint32_t linear) const;
  // The slot of `linear`, claimed if it has none; null when the table is full.
  Slot* Claim(uint32_t linear);
  Slot& SlotFor(FarAddress at);
  const HostEntry& EntryAt(FarAddress target) const;
  void Remember(FarAddress target);
  void Forget() { last_call_ = {}; }
  static void RunFarJump(void* slot, CpuRegs& regs);
  static void RunDos(void* machine, CpuRegs& regs);

  RealModeMemory memory_;
  // Fixed slots, so an entry found once stays where it was found until Boot.
  std::array<Slot, kSlots> slots_;
  size_t entries_ = 0;
  // The last far address asked for and its entry; cleared whenever an entry
  // is placed or removed.
  struct {
    FarAddress target;
    const HostEntry* entry = nullptr;
  } last_call_;
};

// The one hosted PC of this process, booted on first use.
inline Machine& TheMachine() {
  static Machine machine;
  return machine;
}

}  // namespace fossilkit::machine
