#include "platform/machine/machine.h"

#include <stdexcept>
#include <string>

#include "platform/machine/bios_serial.h"
#include "platform/machine/dos_entry.h"

namespace fossilkit::machine {

namespace {

// Where the gate's interrupt-style call returns to in the program's code.
constexpr FarAddress kReturnAddress{kProgramCodeSegment, 0x0010};

std::string Hex4(uint16_t v) {
  static const char* digits = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i, v >>= 4) s[i] = digits[v & 0xF];
  return s;
}

}  // namespace

Machine::Machine() { Boot(); }

void Machine::Boot() {
  memory_.Clear();
  entries_.clear();
  vector_reads_ = 0;
  program_ds_ = program_es_ = kProgramDataSegment;
  program_flags_ = kFlagsAlwaysSet | kInterruptFlag;
  sp_ = kProgramStackTop;
  PlaceEntry(kBiosSerialEntry, BiosSerialService);
  WriteVector(kSerialVector, kBiosSerialEntry);
  PlaceEntry(kDosEntry, [this](CpuRegs& regs) { DosService(*this, regs); });
  WriteVector(kDosVector, kDosEntry);
}

FarAddress Machine::ReadVector(uint8_t vector) const {
  ++vector_reads_;
  const FarAddress slot{0, static_cast<uint16_t>(vector * 4)};
  return FarAddress{memory_.ReadWord(slot.Plus(2)), memory_.ReadWord(slot)};
}

void Machine::WriteVector(uint8_t vector, FarAddress entry) {
  const FarAddress slot{0, static_cast<uint16_t>(vector * 4)};
  memory_.WriteWord(slot, entry.offset);
  memory_.WriteWord(slot.Plus(2), entry.segment);
}

void Machine::PlaceEntry(FarAddress at, HostEntry entry) {
  entries_[at.Linear()] = std::move(entry);
}

bool Machine::HasEntry(FarAddress at) const {
  return entries_.count(at.Linear()) != 0 || program_code_.count(at.Linear()) != 0;
}

void Machine::LoadProgramCode(FarAddress at, HostEntry entry) {
  program_code_[at.Linear()] = std::move(entry);
}

const HostEntry& Machine::EntryAt(FarAddress target) const {
  if (auto it = entries_.find(target.Linear()); it != entries_.end()) return it->second;
  auto it = program_code_.find(target.Linear());
  if (it == program_code_.end()) {
    // A real PC would run whatever bytes lie there; the hosted one stops.
    throw std::runtime_error("hosted PC: far call to " + Hex4(target.segment) + ":" +
                             Hex4(target.offset) + ", where no code is placed");
  }
  return it->second;
}

void Machine::Push(uint16_t word) {
  sp_ = static_cast<uint16_t>(sp_ - 2);
  memory_.WriteWord(FarAddress{kProgramStackSegment, sp_}, word);
}

uint16_t Machine::Pop() {
  const uint16_t word = memory_.ReadWord(FarAddress{kProgramStackSegment, sp_});
  sp_ = static_cast<uint16_t>(sp_ + 2);
  return word;
}

void Machine::InterruptCall(FarAddress target, CpuRegs& regs) {
  const HostEntry& entry = EntryAt(target);
  const uint16_t saved_sp = sp_;
  Push(program_flags_);
  Push(kReturnAddress.segment);
  Push(kReturnAddress.offset);
  // Whatever way the handler leaves (a normal return or the program ending
  // inside it), the stack is as the caller had it afterwards.
  struct RestoreStack {
    uint16_t& sp;
    uint16_t saved;
    ~RestoreStack() { sp = saved; }
  } restore{sp_, saved_sp};
  // A pushed-flags far call leaves the flags as the caller had them, so the
  // handler starts with the program's flags, interrupt-enable included.
  regs.flags = program_flags_;
  entry(regs);
  // The interrupt return pops IP, CS and the pushed flags; the handler's own
  // flags come back in regs.flags, as a driver returning with RETF 2 does.
  Pop();
  Pop();
  Pop();
}

void Machine::JumpTo(FarAddress target, CpuRegs& regs) { EntryAt(target)(regs); }

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

}  // namespace fossilkit::machine
