// SPDX-License-Identifier: MIT
// Where things live in the hosted PC's real-mode memory.
//
// Two maps: the PC's fixed one (vector table, BIOS data, DOS, the driver's
// image, video memory, the ROM), the same on every run, and conventional
// memory, which the program uses as its kind has it (a native program its
// code, data and stack segments; a DOS program the arena from its first
// memory control block). Within each, no two regions meet, and every
// program region lies in conventional memory, off the fixed map: the checks
// below stop the build otherwise. In particular the native program's stack
// has a whole segment to itself, so the frame that every interrupt call
// pushes can never land in the program's data (its transfer area).
#pragma once

#include <cstddef>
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

// The PC's fixed map: what lies where on every run, whatever the program.
// The interrupt vector table: 256 vectors of four bytes.
inline constexpr MemoryRegion kVectorTableRegion{0x0000, 0x400};
// The BIOS data area at 0040:0000, which programs read directly.
inline constexpr MemoryRegion kBiosDataRegion{0x0040, 0x100};
// The DOS kernel's low memory, where its entry lives.
inline constexpr MemoryRegion kDosRegion{0x0070, 0x0200};
// The resident driver is loaded low, as TSRs were, before the program.
inline constexpr MemoryRegion kDriverRegion{0x0100, 0x1000};
// The colour text screen: character and attribute pairs, eight pages.
inline constexpr MemoryRegion kVideoRegion{0xB800, 0x8000};
// The BIOS ROM at the top of the first megabyte.
inline constexpr MemoryRegion kBiosRegion{0xF000, kSegmentSize};

inline constexpr MemoryRegion kFixedRegions[] = {
    kVectorTableRegion, kBiosDataRegion, kDosRegion, kDriverRegion, kVideoRegion, kBiosRegion,
};

// Conventional memory, what programs are given: from just above the driver's
// image up to 9FFF:000F.
inline constexpr MemoryRegion kConventionalRegion{0x0200, 0xA0000 - 0x2000};

// Each kind of program and the regions it uses, all in conventional memory.
// A native program: code, data and stack, a whole segment each, so no offset
// a segment register can reach falls into another of them.
inline constexpr MemoryRegion kProgramCodeRegion{0x1000, kSegmentSize};
inline constexpr MemoryRegion kProgramDataRegion{0x2000, kSegmentSize};
inline constexpr MemoryRegion kProgramStackRegion{0x3000, kSegmentSize};
inline constexpr MemoryRegion kNativeProgramRegions[] = {
    kProgramCodeRegion,
    kProgramDataRegion,
    kProgramStackRegion,
};
// A DOS program: the memory arena from its first memory control block, the
// whole of conventional memory.
inline constexpr uint16_t kFirstMcbSegment = kConventionalRegion.segment;
inline constexpr MemoryRegion kDosProgramRegions[] = {kConventionalRegion};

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

template <size_t kCount>
constexpr bool NoTwoOverlap(const MemoryRegion (&regions)[kCount]) {
  for (const MemoryRegion& a : regions) {
    for (const MemoryRegion& b : regions) {
      if (&a != &b && Overlap(a, b)) return false;
    }
  }
  return true;
}

template <size_t kCount>
constexpr bool AllWithin(const MemoryRegion (&regions)[kCount], const MemoryRegion& outer) {
  for (const MemoryRegion& r : regions) {
    if (r.size == 0 || r.begin() < outer.begin() || r.end() > outer.end()) return false;
  }
  return true;
}

template <size_t kCount>
constexpr bool NoneMeets(const MemoryRegion (&regions)[kCount], const MemoryRegion& other) {
  for (const MemoryRegion& r : regions) {
    if (Overlap(r, other)) return false;
  }
  return true;
}

inline constexpr MemoryRegion kFirstMegabyte{0x0000, 0x100000};

static_assert(NoTwoOverlap(kFixedRegions), "two regions of the PC's fixed map overlap");
static_assert(AllWithin(kFixedRegions, kFirstMegabyte), "a region lies beyond real-mode memory");
static_assert(NoneMeets(kFixedRegions, kConventionalRegion),
              "conventional memory overlaps the PC's fixed map");
static_assert(kConventionalRegion.end() == 0xA0000);
static_assert(NoTwoOverlap(kNativeProgramRegions), "two regions of a native program overlap");
static_assert(AllWithin(kNativeProgramRegions, kConventionalRegion),
              "a native program's region lies outside conventional memory");
static_assert(NoTwoOverlap(kDosProgramRegions), "two regions of a DOS program overlap");
static_assert(AllWithin(kDosProgramRegions, kConventionalRegion),
              "a DOS program's region lies outside conventional memory");
static_assert(kVectorTableRegion.begin() == 0 && kVectorTableRegion.size == 256 * 4);
static_assert(kBiosRegion.Holds(kBiosSerialEntry));
static_assert(kDosRegion.Holds(kDosEntry));
static_assert(kBiosDataRegion.Holds(kCursorPositions) &&
              kBiosDataRegion.Holds(kCursorPositions.Plus(15)));
// The stack owns its whole segment: whatever the stack pointer, a push
// stays inside it.
static_assert(kProgramStackRegion.size == kSegmentSize);
static_assert(kProgramStackTop % 2 == 0);
static_assert(kProgramDataRegion.Holds(kTransferArea));
static_assert(kTransferArea.offset + kTransferAreaSize == kProgramDataRegion.size);

}  // namespace memory_map_checks

}  // namespace fossilkit::machine
