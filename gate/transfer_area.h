// SPDX-License-Identifier: MIT
// The library's way into real-mode memory: the transfer area, the part of
// the program's data segment through which buffers reach the driver, and
// reading bytes the driver points at.
//
// Thread contract: the program thread, between driver calls (the driver's
// services read and write the same memory inside a call).
#pragma once

#include <cstddef>
#include <cstdint>

namespace fossilkit::gate {

// A real-mode far address as ES:DI or a record's words carry it.
struct FarPointer {
  uint16_t segment = 0;
  uint16_t offset = 0;
};

// Where the area starts, and how many bytes it holds.
FarPointer TransferArea();
size_t TransferAreaSize();

// Copies the first `count` bytes, at most the area's size, into or out of the
// start of the area; returns how many it copied.
size_t CopyIntoTransferArea(const void* from, size_t count);
size_t CopyOutOfTransferArea(void* into, size_t count);

// Reads `count` bytes from `from` on, each offset wrapping within its
// segment, as a real-mode program reads through a far pointer.
void ReadRealMode(FarPointer from, void* into, size_t count);

}  // namespace fossilkit::gate
