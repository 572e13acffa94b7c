// SPDX-License-Identifier: MIT
// A tiny MZ .EXE builder for the loader's tests: a load module, its
// relocations and the header fields, laid out as a linker would, so that a
// test can then damage the bytes it wants to.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/machine/far_address.h"

namespace fossilkit::dos {

inline void PutWord(std::vector<uint8_t>& file, size_t at, uint16_t value) {
  file[at] = static_cast<uint8_t>(value);
  file[at + 1] = static_cast<uint8_t>(value >> 8);
}

struct MzBuilder {
  std::vector<uint8_t> module;
  std::vector<machine::FarAddress> relocations;  // segment:offset in the module
  uint16_t min_extra = 0;
  uint16_t max_extra = 0xFFFF;
  machine::FarAddress stack{0x0000, 0x0100};
  machine::FarAddress entry{0x0000, 0x0000};
  bool zm = false;               // the signature the other way round
  std::vector<uint8_t> trailer;  // bytes after the image (overlays, debug data)

  // The fields' offsets, for tests that damage them.
  static constexpr size_t kLastPage = 0x02, kPages = 0x04, kRelocationCount = 0x06,
                          kHeaderParagraphs = 0x08, kMinExtra = 0x0A, kRelocationTable = 0x18;

  std::vector<uint8_t> Build() const {
    const size_t table = 0x1C;
    const size_t header = (table + 4 * relocations.size() + 15) / 16 * 16;
    std::vector<uint8_t> file(header);
    file[0] = zm ? 'Z' : 'M';
    file[1] = zm ? 'M' : 'Z';
    const size_t image = header + module.size();
    PutWord(file, kLastPage, static_cast<uint16_t>(image % 512));
    PutWord(file, kPages, static_cast<uint16_t>((image + 511) / 512));
    PutWord(file, kRelocationCount, static_cast<uint16_t>(relocations.size()));
    PutWord(file, kHeaderParagraphs, static_cast<uint16_t>(header / 16));
    PutWord(file, kMinExtra, min_extra);
    PutWord(file, 0x0C, max_extra);
    PutWord(file, 0x0E, stack.segment);
    PutWord(file, 0x10, stack.offset);
    PutWord(file, 0x12, 0xBEEF);  // a checksum nobody checks
    PutWord(file, 0x14, entry.offset);
    PutWord(file, 0x16, entry.segment);
    PutWord(file, kRelocationTable, static_cast<uint16_t>(table));
    for (size_t i = 0; i < relocations.size(); ++i) {
      PutWord(file, table + 4 * i, relocations[i].offset);
      PutWord(file, table + 4 * i + 2, relocations[i].segment);
    }
    file.insert(file.end(), module.begin(), module.end());
    file.insert(file.end(), trailer.begin(), trailer.end());
    return file;
  }
};

}  // namespace fossilkit::dos
