// SPDX-License-Identifier: MIT
// A real-mode far address: segment and offset, 16 bits each.
#pragma once

#include <cstdint>

namespace fossilkit::machine {

struct FarAddress {
  uint16_t segment = 0;
  uint16_t offset = 0;

  // Linear address in the 1 MiB real-mode space (segment x 16 + offset,
  // wrapped at 1 MiB as on an 8086 without the A20 line).
  constexpr uint32_t Linear() const { return ((uint32_t{segment} << 4) + offset) & 0xFFFFF; }
  // The address `delta` bytes on, wrapping within the segment.
  constexpr FarAddress Plus(uint16_t delta) const {
    return FarAddress{segment, static_cast<uint16_t>(offset + delta)};
  }
  friend constexpr bool operator==(FarAddress a, FarAddress b) {
    return a.segment == b.segment && a.offset == b.offset;
  }
  friend constexpr bool operator!=(FarAddress a, FarAddress b) { return !(a == b); }
};

}  // namespace fossilkit::machine
