// SPDX-License-Identifier: MIT
#include "platform/machine/machine.h"

#include <stdexcept>
#include <string>

#include "platform/machine/bios_serial.h"
#include "platform/machine/dos_entry.h"

namespace fossilkit::machine {

namespace {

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
  for (Slot& slot : slots_) {
    if (!slot.program_code) slot = Slot{};
  }
  Forget();
  program_ds_ = program_es_ = kProgramDataSegment;
  program_flags_ = kFlagsAlwaysSet | kInterruptFlag;
  sp_ = kProgramStackTop;
  PlaceEntry(kBiosSerialEntry, HostEntry::Of<BiosSerialService>());
  WriteVector(kSerialVector, kBiosSerialEntry);
  PlaceEntry(kDosEntry, HostEntry{RunDos, this});
  WriteVector(kDosVector, kDosEntry);
}

void Machine::RunDos(void* machine, CpuRegs& regs) {
  DosService(*static_cast<Machine*>(machine), regs);
}

FarAddress Machine::ReadVector(uint8_t vector) const {
  const FarAddress slot{0, static_cast<uint16_t>(vector * 4)};
  return FarAddress{memory_.ReadWord(slot.Plus(2)), memory_.ReadWord(slot)};
}

void Machine::WriteVector(uint8_t vector, FarAddress entry) {
  const FarAddress slot{0, static_cast<uint16_t>(vector * 4)};
  memory_.WriteWord(slot, entry.offset);
  memory_.WriteWord(slot.Plus(2), entry.segment);
}

Machine::Slot& Machine::SlotFor(FarAddress at, bool program_code) {
  Slot* free = nullptr;
  for (Slot& slot : slots_) {
    if (!slot.used) {
      if (free == nullptr) free = &slot;
    } else if (slot.linear == at.Linear() && slot.program_code == program_code) {
      return slot;
    }
  }
  if (free == nullptr) {
    throw std::length_error("hosted PC: no room for host code at " + Hex4(at.segment) + ":" +
                            Hex4(at.offset));
  }
  *free = Slot{true, program_code, at.Linear(), {}, nullptr, {}};
  return *free;
}

void Machine::PlaceEntry(FarAddress at, HostEntry entry) {
  Slot& slot = SlotFor(at, false);
  slot.entry = entry;
  Forget();
}

void Machine::PlaceFarJump(FarAddress at, FarAddress to) {
  Slot& slot = SlotFor(at, false);
  slot.machine = this;
  slot.jump_to = to;
  slot.entry = HostEntry{RunFarJump, &slot};
  Forget();
}

void Machine::LoadProgramCode(FarAddress at, HostEntry entry) {
  Slot& slot = SlotFor(at, true);
  slot.entry = entry;
  Forget();
}

bool Machine::HasEntry(FarAddress at) const {
  for (const Slot& slot : slots_) {
    if (slot.used && slot.linear == at.Linear()) return true;
  }
  return false;
}

const HostEntry& Machine::EntryAt(FarAddress target) const {
  // Code placed over the program's own image is what runs there.
  const Slot* program = nullptr;
  for (const Slot& slot : slots_) {
    if (!slot.used || slot.linear != target.Linear()) continue;
    if (!slot.program_code) return slot.entry;
    program = &slot;
  }
  if (program == nullptr) {
    // A real PC would run whatever bytes lie there; the hosted one stops.
    throw std::runtime_error("hosted PC: far call to " + Hex4(target.segment) + ":" +
                             Hex4(target.offset) + ", where no code is placed");
  }
  return program->entry;
}

void Machine::Remember(FarAddress target) {
  const HostEntry& entry = EntryAt(target);
  last_call_.target = target;
  last_call_.entry = &entry;
}

void Machine::JumpTo(FarAddress target, CpuRegs& regs) { EntryAt(target)(regs); }

void Machine::RunFarJump(void* slot, CpuRegs& regs) {
  const Slot& jump = *static_cast<const Slot*>(slot);
  jump.machine->JumpTo(jump.jump_to, regs);
}

}  // namespace fossilkit::machine
