// SPDX-License-Identifier: MIT
// The MZ .EXE header: what DOS reads from it to load a program, checked
// against the file before anything is written to memory.
//
//   00h "MZ" or "ZM"           0Ch maximum extra paragraphs (FFFFh: all)
//   02h bytes in the last page 0Eh SS, 10h SP (SS relative to the image)
//   04h pages of 512 bytes     12h checksum (ignored, as DOS does)
//   06h relocation count       14h IP, 16h CS (CS relative to the image)
//   08h header paragraphs      18h relocation table offset
//   0Ah minimum extra paragraphs
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "platform/dos/dos_program_error.h"
#include "platform/machine/far_address.h"

namespace fossilkit::dos {

inline constexpr uint32_t kMzHeaderFieldsSize = 0x1C;
inline constexpr uint32_t kMzPageSize = 512;

// A header the file bears out. Segments and relocations are relative to
// the load segment (the paragraph after the PSP).
struct MzLayout {
  uint32_t module_offset = 0;  // where the load module starts in the file
  uint32_t module_size = 0;    // bytes, from the pages less the header
  uint16_t min_extra = 0;      // paragraphs beyond the module
  uint16_t max_extra = 0;
  machine::FarAddress stack;  // SS:SP
  machine::FarAddress entry;  // CS:IP
  // Each names a word of the module that gets the load segment added.
  std::vector<machine::FarAddress> relocations;

  uint32_t module_paragraphs() const { return (module_size + 15) / 16; }
};

// Whether the file starts with an MZ signature, either way round.
bool HasMzSignature(std::span<const uint8_t> file);

// The header of a file that HasMzSignature: refused when the file ends
// inside the header or its relocation table, when the load module reaches
// past the file's end, when header fields contradict each other, or when a
// relocation names a word outside the load module.
std::variant<MzLayout, LoadError> ParseMzHeader(std::span<const uint8_t> file);

}  // namespace fossilkit::dos
