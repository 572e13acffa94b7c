#include "platform/machine/real_mode_memory.h"

#include <cstring>

namespace fossilkit::machine {

RealModeMemory::RealModeMemory() { Clear(); }

void RealModeMemory::Clear() { bytes_.fill(0); }

// A block that stays inside its segment and below 1 MiB is one plain copy;
// anything else goes byte by byte so each offset wraps as it must.
void RealModeMemory::Read(FarAddress from, void* into, size_t count) const {
  if (IsContiguous(from, count)) {
    std::memcpy(into, bytes_.data() + from.Linear(), count);
    return;
  }
  auto* out = static_cast<uint8_t*>(into);
  for (size_t i = 0; i < count; ++i) out[i] = ReadByte(from.Plus(static_cast<uint16_t>(i)));
}

void RealModeMemory::Write(FarAddress to, const void* from, size_t count) {
  if (IsContiguous(to, count)) {
    std::memcpy(bytes_.data() + to.Linear(), from, count);
    return;
  }
  const auto* in = static_cast<const uint8_t*>(from);
  for (size_t i = 0; i < count; ++i) WriteByte(to.Plus(static_cast<uint16_t>(i)), in[i]);
}

}  // namespace fossilkit::machine
