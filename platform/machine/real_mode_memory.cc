// SPDX-License-Identifier: MIT
#include "platform/machine/real_mode_memory.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace fossilkit::machine {

RealModeMemory::RealModeMemory() : bytes_(static_cast<uint8_t*>(std::calloc(kSize, 1))) {
  if (!bytes_) throw std::bad_alloc();
}

void RealModeMemory::Clear() {
  // Writing a page that is already zero would make it resident for nothing.
  constexpr size_t kPage = 4096;
  for (size_t at = 0; at < kSize; at += kPage) {
    uint8_t* page = bytes_.get() + at;
    if (std::any_of(page, page + kPage, [](uint8_t b) { return b != 0; }))
      std::memset(page, 0, kPage);
  }
}

// A block that stays inside its segment and below 1 MiB is one plain copy;
// anything else goes byte by byte so each offset wraps as it must.
void RealModeMemory::Read(FarAddress from, void* into, size_t count) const {
  if (IsContiguous(from, count)) {
    std::memcpy(into, bytes_.get() + from.Linear(), count);
    return;
  }
  auto* out = static_cast<uint8_t*>(into);
  for (size_t i = 0; i < count; ++i) out[i] = ReadByte(from.Plus(static_cast<uint16_t>(i)));
}

void RealModeMemory::Write(FarAddress to, const void* from, size_t count) {
  if (IsContiguous(to, count)) {
    std::memcpy(bytes_.get() + to.Linear(), from, count);
    return;
  }
  const auto* in = static_cast<const uint8_t*>(from);
  for (size_t i = 0; i < count; ++i) WriteByte(to.Plus(static_cast<uint16_t>(i)), in[i]);
}

}  // namespace fossilkit::machine
