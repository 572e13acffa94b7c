// SPDX-License-Identifier: MIT
#include "gate/transfer_area.h"

#include <algorithm>

#include "platform/machine/machine.h"

namespace fossilkit::gate {

FarPointer TransferArea() {
  return FarPointer{machine::kTransferArea.segment, machine::kTransferArea.offset};
}

size_t TransferAreaSize() { return machine::kTransferAreaSize; }

size_t CopyIntoTransferArea(const void* from, size_t count) {
  // The clamp comes before the memory call, so a longer buffer is cut short instead of running
  // past the area. The next call starts at the area's first byte again, so the rest needs its own
  // round.
  count = std::min<size_t>(count, machine::kTransferAreaSize);
  machine::TheMachine().memory().Write(machine::kTransferArea, from, count);
  return count;
}

size_t CopyOutOfTransferArea(void* into, size_t count) {
  count = std::min<size_t>(count, machine::kTransferAreaSize);
  machine::TheMachine().memory().Read(machine::kTransferArea, into, count);
  return count;
}

// No clamp here: `into` must have room for all of `count`.
void ReadRealMode(FarPointer from, void* into, size_t count) {
  machine::TheMachine().memory().Read(machine::FarAddress{from.segment, from.offset}, into, count);
}

}  // namespace fossilkit::gate
