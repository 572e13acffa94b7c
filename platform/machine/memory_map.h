// SPDX-License-Identifier: MIT
// Where things live in the hosted PC's real-mode memory.
//
// Every user of memory owns a region of its own, and no two regions meet:
// the checks below stop the build otherwise. In particular the program's
// stack has a whole segment to itself, so the frame that every interrupt
// call pushes can never land in the program's data (its transfer area).
#pragma once

#include <cstdint>

#include "platform/machine/far_address.h"

namespace fossilkit::machine {

// A region of real-mode memory: `size` bytes from the start of `segment`,
// linear [segment * 16, segment * 16 + size).
struct MemoryRegion {
  uint16_t segment;
  uint32_t size;

  constexpr uint32_t begin() const { return uint32_t{segment} * 16; }
  constexpr uint32_t end() const { return begin() + size; }
  constexpr bool Holds(FarAddress at) const {
    const uint32_t linear = uint32_t{at.segment} * 16 + at.offset;
    return linear >= begin() && linear < end();
  }
};

constexpr bool Overlap(const MemoryRegion& a, const MemoryRegion& b) {
  return a.begin() < b.end() && b.begin() < a.end();
}

inline constexpr uint32_t kSegmentSize = 0x10000;

// The interrupt vector table: 256 vectors of four bytes.
inline constexpr MemoryRegion kVectorTableRegion{0x0000, 0x400};
// The BIOS data area: what the BIOS keeps and programs read directly.
inline constexpr MemoryRegion kBiosDataRegion{0x0040, 0x100};
// The DOS kernel's low memory, where its entry lives.
inline constexpr MemoryRegion kDosRegion{0x0070, 0x0200};
// The resident driver is loaded low, as TSRs were, before the program.
inline constexpr MemoryRegion kDriverRegion{0x0100, 0x1000};
// The program: code, data and stack, a whole segment each, so no offset a
// segment register can reach falls into another of them.
inline constexpr MemoryRegion kProgramCodeRegion{0x1000, kSegmentSize};
inline constexpr MemoryRegion kProgramDataRegion{0x2000, kSegmentSize};
inline constexpr MemoryRegion kProgramStackRegion{0x3000, kSegmentSize};
// The colour text screen's memory: character and attribute byte pairs,
// page 0 first.
inline constexpr MemoryRegion kVideoRegion{0xB800, 0x8000};
// The BIOS ROM at the top of the first megabyte.
inline constexpr MemoryRegion kBiosRegion{0xF000, kSegmentSize};

inline constexpr MemoryRegion kMemoryRegions[] = {
    kVectorTableRegion,  kBiosDataRegion,     kDosRegion,   kDriverRegion, kProgramCodeRegion,
    kProgramDataRegion,  kProgramStackRegion, kVideoRegion, kBiosRegion,
};

// Interrupt vectors this system touches.
inline constexpr uint8_t kSerialVector = 0x14;
inline constexpr uint8_t kDosVector = 0x21;

// The PC BIOS serial service sits where the IBM PC/AT BIOS has it.
inline constexpr FarAddress kBiosSerialEntry{kBiosRegion.segment, 0xE739};
inline constexpr FarAddress kDosEntry{kDosRegion.segment, 0x0100};

// The cursor position of each of the eight text pages, a word each: column
// in the low byte, row in the high byte.
inline constexpr FarAddress kCursorPositions{kBiosDataRegion.segment, 0x0050};

inline constexpr uint16_t kDriverSegment = kDriverRegion.segment;

// The program: code, stack and data segments.
inline constexpr uint16_t kProgramCodeSegment = kProgramCodeRegion.segment;
inline constexpr uint16_t kProgramStackSegment = kProgramStackRegion.segment;
inline constexpr uint16_t kProgramStackTop = 0xFFFE;
inline constexpr uint16_t kProgramDataSegment = kProgramDataRegion.segment;

// The transfer area: the part of the program's data segment through which
// the library hands buffers to real-mode services. It starts above offset 0
// so that offset 0 stays free to mean "no buffer".
inline constexpr FarAddress kTransferArea{kProgramDataSegment, 0x0100};
inline constexpr uint32_t kTransferAreaSize = kSegmentSize - 0x0100;

namespace memory_map_checks {

constexpr bool NoTwoRegionsOverlap() {
  for (const MemoryRegion& a : kMemoryRegions) {
    for (const MemoryRegion& b : kMemoryRegions) {
      if (&a != &b && Overlap(a, b)) return false;
    }
  }
  return true;
}

constexpr bool AllWithinTheFirstMegabyte() {
  for (const MemoryRegion& r : kMemoryRegions) {
    if (r.size == 0 || r.end() > 0x100000) return false;
  }
  return true;
}

static_assert(NoTwoRegionsOverlap(), "two regions of the memory map overlap");
static_assert(AllWithinTheFirstMegabyte(), "a region lies beyond real-mode memory");
static_assert(kVectorTableRegion.begin() == 0 && kVectorTableRegion.size == 256 * 4);
static_assert(kBiosRegion.Holds(kBiosSerialEntry));
static_assert(kDosRegion.Holds(kDosEntry));
static_assert(kBiosDataRegion.Holds(kCursorPositions) && kBiosDataRegion.Holds(kCursorPositions.Plus(15)));
// The stack owns its whole segment: whatever the stack pointer, a push
// stays inside it.
static_assert(kProgramStackRegion.size == kSegmentSize);
static_assert(kProgramStackTop % 2 == 0);
static_assert(kProgramDataRegion.Holds(kTransferArea));
static_assert(kTransferArea.offset + kTransferAreaSize == kProgramDataRegion.size);

}  // namespace memory_map_checks

}  // namespace fossilkit::machine
