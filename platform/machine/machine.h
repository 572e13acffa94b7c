// The hosted PC: real-mode memory with its interrupt vector table, host
// functions placed at far addresses, and interrupt-style far calls into them.
//
// Thread contract: entries are placed while the machine is set up (boot,
// loading the driver, a test installing its handler) and called from the
// program thread only. Vectors are plain memory.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "platform/machine/cpu_regs.h"
#include "platform/machine/far_address.h"
#include "platform/machine/memory_map.h"
#include "platform/machine/real_mode_memory.h"

namespace fossilkit::machine {

// Host code placed at a far address. It runs with the registers of the call
// and leaves in them what it returns, flags word included (the handler's
// interrupt return restores the flags it chose).
using HostEntry = std::function<void(CpuRegs&)>;

class Machine {
 public:
  Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Power-on: clears memory and entries, puts the PC BIOS serial service at
  // vector 14h and the DOS entry at vector 21h, and resets the program's CPU
  // state (its data segment in DS and ES, interrupts enabled).
  void Boot();

  RealModeMemory& memory() { return memory_; }
  const RealModeMemory& memory() const { return memory_; }

  // The interrupt vector table at 0000:0000: four bytes a vector, offset first.
  FarAddress ReadVector(uint8_t vector) const;
  void WriteVector(uint8_t vector, FarAddress entry);

  // Places host code at `at`; a later placement at the same address replaces
  // it. Boot removes it again.
  void PlaceEntry(FarAddress at, HostEntry entry);
  bool HasEntry(FarAddress at) const;

  // Host code of the program's own image (the gate's binding entry). It is
  // part of the program, so it stays across Boot.
  void LoadProgramCode(FarAddress at, HostEntry entry);

  // How many times the vector table has been read through ReadVector.
  uint64_t vector_reads() const { return vector_reads_; }

  // Interrupt-style entry: pushes the flags word and a far return address on
  // the program's stack, far-calls `target` and takes back what its interrupt
  // return leaves. `regs` carries the registers in and out.
  void InterruptCall(FarAddress target, CpuRegs& regs);

  // For a handler that passes a call on (a far jump to the entry it replaced):
  // the stack stays as it is and the target returns to the original caller.
  void JumpTo(FarAddress target, CpuRegs& regs);

  // The program's CPU state between calls: its data segment, ES, the flags
  // word and the stack pointer.
  uint16_t program_ds() const { return program_ds_; }
  uint16_t program_es() const { return program_es_; }
  uint16_t program_flags() const { return program_flags_; }
  uint16_t stack_pointer() const { return sp_; }

 private:
  const HostEntry& EntryAt(FarAddress target) const;
  void Push(uint16_t word);
  uint16_t Pop();

  RealModeMemory memory_;
  std::unordered_map<uint32_t, HostEntry> entries_;
  std::unordered_map<uint32_t, HostEntry> program_code_;
  mutable uint64_t vector_reads_ = 0;
  uint16_t program_ds_ = kProgramDataSegment;
  uint16_t program_es_ = kProgramDataSegment;
  uint16_t program_flags_ = kFlagsAlwaysSet | kInterruptFlag;
  uint16_t sp_ = kProgramStackTop;
};

// The one hosted PC of this process, booted on first use.
Machine& TheMachine();

}  // namespace fossilkit::machine
