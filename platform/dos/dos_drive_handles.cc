// SPDX-License-Identifier: MIT
#include "platform/dos/dos_drive_handles.h"

#include <utility>

namespace fossilkit::dos {

// Keeps a program's handles in a row of slots, each slot's index being the handle number. A slot
// is in use while it has a file or a device number. Lookups share one check that gives null both
// for a free slot and for a number past the row, so callers test a single pointer. Duplicating
// copies the slot, so both handles refer to the same open file.
const DosHandleTable::Slot* DosHandleTable::SlotAt(uint16_t handle) const {
  if (handle >= slots_.size() || !slots_[handle].used()) return nullptr;
  return &slots_[handle];
}

void DosHandleTable::SetDevice(uint16_t handle, int device) {
  if (handle < slots_.size()) slots_[handle] = Slot{nullptr, device};
}

std::optional<int> DosHandleTable::Device(uint16_t handle) const {
  const Slot* slot = SlotAt(handle);
  return slot == nullptr ? std::nullopt : slot->device;
}

bool DosHandleTable::HasFree() const {
  for (const Slot& slot : slots_) {
    if (!slot.used()) return true;
  }
  return false;
}

DosResult<uint16_t> DosHandleTable::Add(std::shared_ptr<DosOpenFile> file) {
  // The scan starts at 0 so that the lowest free slot wins: with 0-4 and 6 in use, the next file
  // gets 5.
  for (size_t handle = 0; handle < slots_.size(); ++handle) {
    if (!slots_[handle].used()) {
      slots_[handle] = Slot{std::move(file), std::nullopt};
      return static_cast<uint16_t>(handle);
    }
  }
  return DosError::kTooManyOpenFiles;
}

std::shared_ptr<DosOpenFile> DosHandleTable::File(uint16_t handle) const {
  const Slot* slot = SlotAt(handle);
  return slot == nullptr ? nullptr : slot->file;
}

DosError DosHandleTable::Close(uint16_t handle) {
  if (SlotAt(handle) == nullptr) return DosError::kInvalidHandle;
  // This drops one reference to the open file; a duplicate in another slot keeps the file open.
  slots_[handle] = Slot{};
  return DosError::kNone;
}

DosResult<uint16_t> DosHandleTable::Duplicate(uint16_t handle) {
  const Slot* slot = SlotAt(handle);
  if (slot == nullptr) return DosError::kInvalidHandle;
  for (size_t target = 0; target < slots_.size(); ++target) {
    if (!slots_[target].used()) {
      slots_[target] = *slot;
      return static_cast<uint16_t>(target);
    }
  }
  return DosError::kTooManyOpenFiles;
}

DosError DosHandleTable::ForceDuplicate(uint16_t handle, uint16_t target) {
  const Slot* slot = SlotAt(handle);
  if (slot == nullptr || target >= slots_.size()) return DosError::kInvalidHandle;
  if (target != handle) slots_[target] = *slot;
  return DosError::kNone;
}

DosHandleTable DosHandleTable::Inherited() const {
  DosHandleTable child(size());
  for (size_t handle = 0; handle < slots_.size(); ++handle) {
    const Slot& slot = slots_[handle];
    // A device slot has a null file and so is inherited. A skipped file leaves a free slot, and
    // the handles after it keep their numbers.
    if (slot.file != nullptr && (slot.file->open_mode & kDosNoInherit) != 0) continue;
    child.slots_[handle] = slot;
  }
  return child;
}

}  // namespace fossilkit::dos
