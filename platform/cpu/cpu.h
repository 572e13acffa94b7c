// SPDX-License-Identifier: MIT
// The real-mode CPU that runs a DOS program's own code, as the host sees it:
// the registers, runs bounded by an instruction budget, a stop from inside a
// handler, interrupts delivered between runs, and why a run ended. An engine
// (x86emu_cpu.h) is one implementation of this; nothing of the engine shows
// here.
//
// The CPU is a PC's without a coprocessor: it executes the program on the
// hosted PC's own 1 MiB (no copy; linear addresses wrap at 1 MiB as with A20
// off), every IN and OUT goes to the host's PortHandler (never to a real
// port), and INT n goes through the vector table in that memory.
//
// Thread contract: one thread owns a Cpu and its memory while it runs; the
// port handler is called on that thread, inside Run().
#pragma once

#include <array>
#include <cstdint>

#include "platform/machine/far_address.h"
#include "platform/machine/real_mode_memory.h"

namespace fossilkit::cpu {

using machine::FarAddress;
using machine::RealModeMemory;

// Bits of the flags word.
inline constexpr uint16_t kCarryFlag = 0x0001;
inline constexpr uint16_t kParityFlag = 0x0004;
inline constexpr uint16_t kAuxCarryFlag = 0x0010;
inline constexpr uint16_t kZeroFlag = 0x0040;
inline constexpr uint16_t kSignFlag = 0x0080;
inline constexpr uint16_t kTrapFlag = 0x0100;
inline constexpr uint16_t kInterruptFlag = 0x0200;
inline constexpr uint16_t kDirectionFlag = 0x0400;
inline constexpr uint16_t kOverflowFlag = 0x0800;
// What arithmetic leaves behind, for comparing results.
inline constexpr uint16_t kArithmeticFlags =
    kCarryFlag | kParityFlag | kAuxCarryFlag | kZeroFlag | kSignFlag | kOverflowFlag;

// The exceptions a DOS program may hook, by vector.
inline constexpr uint8_t kDivideErrorVector = 0x00;
inline constexpr uint8_t kInvalidOpcodeVector = 0x06;

// The 16-bit register set of a real-mode program.
struct CpuState {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  uint16_t si = 0, di = 0, bp = 0, sp = 0;
  uint16_t cs = 0, ds = 0, es = 0, ss = 0;
  uint16_t ip = 0;
  uint16_t flags = 0x0002;  // bit 1 always reads as set

  friend bool operator==(const CpuState&, const CpuState&) = default;
};

// Whoever answers the I/O ports. Called synchronously from inside the IN or
// OUT instruction, on the thread running the CPU; IP already names the next
// instruction. A handler may read and change the registers (State,
// SetState) and memory, and may Stop() the run: that is how a stub's OUT to
// a reserved port enters the host. A 32-bit access (a 386 operand-size
// prefix) arrives as two word accesses, at the port and the port + 2.
class PortHandler {
 public:
  virtual ~PortHandler() = default;
  virtual uint8_t InByte(uint16_t port) = 0;
  virtual uint16_t InWord(uint16_t port) = 0;
  virtual void OutByte(uint16_t port, uint8_t value) = 0;
  virtual void OutWord(uint16_t port, uint16_t value) = 0;
};

// Whoever watches the program's reads of a few bytes of memory (the BIOS
// tick count, which a waiting program reads in a loop). Called from inside
// the reading instruction, on the thread running the CPU, before the bytes
// are read, so the watcher may bring them up to date; it may Stop() the run.
// Instruction fetches are not reads here.
class ReadWatcher {
 public:
  virtual ~ReadWatcher() = default;
  virtual void Read(uint32_t linear) = 0;
};

// Whoever may serve a software interrupt (INT n) itself, in place of the
// vector table: the fast path for a service whose vector still points at
// the host's own entry. Called from inside the INT instruction, on the
// thread running the CPU, with the registers as the INT found them (IP
// after it, FLAGS untouched, nothing pushed). True: the INT is done, and
// the program goes on after it with the registers as the handler left them
// (SetState); false: the INT goes through the vector table. The handler
// may Stop() the run.
class SoftwareInterruptHandler {
 public:
  virtual ~SoftwareInterruptHandler() = default;
  virtual bool SoftwareInterrupt(uint8_t vector) = 0;
};

// Where the host's own handlers of the exceptions a program may hook live.
// While the vector still holds the host's address the program has not hooked
// it, and the exception ends the run with a fault instead of entering it.
struct ExceptionDefaults {
  FarAddress divide_error;
  FarAddress invalid_opcode;
};

enum class StopReason {
  kBudget,         // the run's instruction budget is used up
  kHalt,           // HLT: the program waits for an interrupt (an idle hint)
  kStopRequested,  // a handler called Stop()
  kFault,          // an exception the program cannot go on from; see Fault
};

// An exception that ended the run: a divide error or an invalid opcode whose
// vector the program has not hooked, or any other CPU exception (a word at
// offset FFFFh, say), which an 8088 PC never raises and whose vector on a PC
// belongs to a hardware interrupt. CS:IP are left naming the instruction and
// nothing is pushed, so the host can report it as it stands.
struct Fault {
  uint8_t vector = 0;
  FarAddress at;                   // the faulting instruction, prefixes included
  std::array<uint8_t, 4> bytes{};  // its first bytes, as memory holds them
};

struct RunResult {
  StopReason reason = StopReason::kBudget;
  uint64_t instructions = 0;  // executed in this run (a REP string is one)
  Fault fault;                // for kFault only
};

class Cpu {
 public:
  explicit Cpu(RealModeMemory& memory) : memory_(memory) {}
  virtual ~Cpu() = default;
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  RealModeMemory& memory() const { return memory_; }

  virtual CpuState State() const = 0;
  // Any 32-bit register halves a 386 instruction left stay as they are.
  virtual void SetState(const CpuState& state) = 0;

  // Runs from CS:IP until `budget` instructions have run, HLT, Stop() or a
  // fault, whichever comes first; a later Run goes on from where this one
  // ended (after the HLT, after the instruction that called Stop()). Run(0)
  // executes nothing.
  virtual RunResult Run(uint64_t budget) = 0;

  // From a handler inside Run(): the run ends once the instruction in
  // progress is complete. Outside a run it has no effect.
  virtual void Stop() = 0;

  // The host wrote `count` bytes of code from linear address `linear` (a
  // loader, a file read into memory): an engine that keeps translated code
  // must drop what it holds of them before it runs them again.
  virtual void CodeWritten(uint32_t linear, uint32_t count) = 0;

  // Data reads that touch linear [linear, linear + count) go to `watcher`
  // first (nullptr: none); one range at a time. Every other access pays one
  // compare for it.
  virtual void WatchReads(uint32_t linear, uint32_t count, ReadWatcher* watcher) = 0;

  // INT n is offered to `handler` first (nullptr: every INT goes through
  // the vector table).
  virtual void SetSoftwareInterruptHandler(SoftwareInterruptHandler* handler) = 0;

  // Instructions executed since the engine was made (a REP string is one).
  virtual uint64_t InstructionCount() const = 0;

  // A hardware interrupt, delivered between runs at an instruction boundary:
  // only while IF is set (false, and nothing changed, otherwise). Pushes
  // FLAGS, CS and IP as the CPU does, clears IF and TF, and loads CS:IP from
  // the vector table; a program halted in HLT goes on into the handler and
  // returns after its HLT.
  bool DeliverHardwareInterrupt(uint8_t vector);

 private:
  RealModeMemory& memory_;
};

}  // namespace fossilkit::cpu
