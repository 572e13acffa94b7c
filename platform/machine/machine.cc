// SPDX-License-Identifier: MIT
#include "platform/machine/machine.h"

#include <stdexcept>
#include <string>

#include "platform/bios/bios_serial.h"
#include "platform/dos/dos_entry.h"

namespace fossilkit::machine {

namespace {

// Keeps host functions in a hash table keyed by linear address and the interrupt vectors in
// emulated memory. Booting resets both, then places the BIOS and DOS entries and points their
// vectors at them. A call resolves its far address to a slot, whose placed code wins over the
// program's own. A one-entry cache of the last target sits in front, so each change to the table
// must clear it.
std::string Hex4(uint16_t v) {
  static const char* digits = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i, v >>= 4) s[i] = digits[v & 0xF];
  return s;
}

std::string Text(FarAddress at) { return Hex4(at.segment) + ":" + Hex4(at.offset); }

}  // namespace

Machine::Machine() { Boot(); }

void Machine::Boot() {
  memory_.Clear();
  // Placed code goes; the program's own stays, slotted afresh.
  const std::array<Slot, kSlots> kept = slots_;
  slots_ = {};
  entries_ = 0;
  // Claiming again counts the kept entries afresh and drops their placed code. The result needs no
  // null check, since the old table held no more than the limit.
  for (const Slot& slot : kept) {
    if (slot.used && slot.program.run != nullptr) Claim(slot.linear)->program = slot.program;
  }
  Forget();
  PlaceEntry(kBiosSerialEntry, HostEntry::Of<bios::BiosSerialService>());
  WriteVector(kSerialVector, kBiosSerialEntry);
  PlaceEntry(kDosEntry, HostEntry{RunDos, this});
  WriteVector(kDosVector, kDosEntry);
}

void Machine::RunDos(void* machine, CpuRegs& regs) {
  dos::DosService(*static_cast<Machine*>(machine), regs);
}

FarAddress Machine::ReadVector(uint8_t vector) const {
  // Vector 14h lies at 0000:0050, its offset word there and its segment word at 0000:0052.
  const FarAddress slot{0, static_cast<uint16_t>(vector * 4)};
  return FarAddress{memory_.ReadWord(slot.Plus(2)), memory_.ReadWord(slot)};
}

void Machine::WriteVector(uint8_t vector, FarAddress entry) {
  const FarAddress slot{0, static_cast<uint16_t>(vector * 4)};
  memory_.WriteWord(slot, entry.offset);
  memory_.WriteWord(slot.Plus(2), entry.segment);
}

// The probe ends because at most 64 of the 128 slots are used, so an empty one is always met.
const Machine::Slot* Machine::SlotAt(uint32_t linear) const {
  for (size_t i = Home(linear);; i = (i + 1) % kSlots) {
    const Slot& slot = slots_[i];
    if (!slot.used) return nullptr;
    if (slot.linear == linear) return &slot;
  }
}

Machine::Slot* Machine::Claim(uint32_t linear) {
  size_t i = Home(linear);
  for (; slots_[i].used; i = (i + 1) % kSlots) {
    if (slots_[i].linear == linear) return &slots_[i];
  }
  // Tested after the probe, so an address already in the table is still found when it is full.
  if (entries_ == kMostEntries) return nullptr;
  ++entries_;
  slots_[i] = Slot{};
  slots_[i].used = true;
  slots_[i].linear = linear;
  return &slots_[i];
}

Machine::Slot& Machine::SlotFor(FarAddress at) {
  Slot* slot = Claim(at.Linear());
  if (slot == nullptr) throw std::length_error("hosted PC: no room for host code at " + Text(at));
  return *slot;
}

void Machine::PlaceEntry(FarAddress at, HostEntry entry) {
  Slot& slot = SlotFor(at);
  slot.placed = entry;
  Forget();
}

void Machine::PlaceFarJump(FarAddress at, FarAddress to) {
  Slot& slot = SlotFor(at);
  slot.machine = this;
  slot.jump_to = to;
  // The slot is its own context, which holds because slots never move within the table.
  slot.placed = HostEntry{RunFarJump, &slot};
  Forget();
}

void Machine::LoadProgramCode(FarAddress at, HostEntry entry) {
  // Leaves any placed code at this address in force.
  SlotFor(at).program = entry;
  Forget();
}

const HostEntry* Machine::Find(FarAddress at) const {
  const Slot* slot = SlotAt(at.Linear());
  return slot == nullptr ? nullptr : slot->Runs();
}

const HostEntry& Machine::EntryAt(FarAddress target) const {
  const HostEntry* entry = Find(target);
  if (entry == nullptr) {
    // A real PC would run whatever bytes lie there; the hosted one stops.
    throw std::runtime_error("hosted PC: far call to " + Text(target) +
                             ", where no code is placed");
  }
  return *entry;
}

void Machine::Remember(FarAddress target) {
  // Looked up before the cache is touched, so a throw leaves the previous target remembered.
  const HostEntry& entry = EntryAt(target);
  last_call_.target = target;
  last_call_.entry = &entry;
}

void Machine::RunFarJump(void* slot, CpuRegs& regs) {
  const Slot& jump = *static_cast<const Slot*>(slot);
  // The target is looked up at each call, so code placed there later is the code reached.
  jump.machine->JumpTo(jump.jump_to, regs);
}

}  // namespace fossilkit::machine
