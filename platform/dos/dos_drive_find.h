// SPDX-License-Identifier: MIT
// The record find first and find next leave in the program's DTA: 43 bytes,
// of which DOS keeps the first 21 for itself to continue the search.
//
// Ours hold: byte 0 the drive (0 is A:), 1-11 the pattern in directory
// form, 12 the search attributes, 13-14 the index of the next match, 15-16
// the search's slot in the engine's table of searches and 17-20 that slot's
// generation, all little-endian. The matches themselves are kept host-side
// in the slot, taken at find first; a slot goes to a new search once it is
// the least recently used of kDosSearchSlots, after which find next on the
// old record answers 12h. A search with one match takes no slot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/dos/dos_drive.h"
#include "platform/dos/dos_drive_time.h"

namespace fossilkit::dos {

inline constexpr size_t kDosFindRecordSize = 43;
inline constexpr size_t kDosFindStateSize = 21;
// Enough for a walk down the deepest tree a DOS path can name (a 63-byte
// directory holds at most 32 levels), each level's search still open.
inline constexpr int kDosSearchSlots = 32;

using DosFindState = std::array<uint8_t, kDosFindStateSize>;

struct DosFindRecord {
  DosFindState state{};
  uint8_t attribute = 0;
  DosDateTime stamp;
  uint32_t size = 0;
  std::array<char, 13> name{};  // "FILE.TXT", NUL-terminated, NUL-padded

  // The 43 bytes as they go into the DTA.
  std::array<uint8_t, kDosFindRecordSize> Bytes() const;
};

// The state part of a DTA's bytes, as find next takes it.
DosFindState FindStateOf(std::span<const uint8_t, kDosFindRecordSize> dta);

}  // namespace fossilkit::dos
