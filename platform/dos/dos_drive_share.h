// SPDX-License-Identifier: MIT
// Sharing modes and region locks, as DOS with SHARE loaded judges them,
// between every open of a file on this host: two handles a program opened
// separately, two programs, two nodes in processes of their own. All of it
// lives in the host's open file description locks (F_OFD_SETLK,
// F_OFD_GETLK), so it holds between processes, belongs to one open (handles
// duplicated from it share it, as they share DOS's file table entry), and
// goes when the last descriptor of the open is closed or its process ends,
// however it ends. Nothing is written to the disk for it.
//
// Sharing modes. Whether two opens may coexist is one rule: neither reads
// while the other denies reading, neither writes while the other denies
// writing, and compatibility mode meets only compatibility mode. A
// compatibility-mode open for reading of a read-only file counts as deny
// write, which gives DOS's table its special cases (such an open meets
// deny-write and deny-none opens for reading). Each open holds shared
// (read) locks on single bytes far past any data a DOS program can address
// (offsets from 2^62), one byte for each thing it is or does:
//
//   2^62 + 0  compatibility mode       2^62 + 1  any other sharing mode
//   2^62 + 2  reads                    2^62 + 3  denies reading
//   2^62 + 4  writes                   2^62 + 5  denies writing
//
// Each byte's partner (its offset with bit 0 flipped) is what it cannot
// meet. An open takes its bytes first and then asks the host whether any
// other open holds a lock on a partner of one of them; if so it is refused
// (error 20h) and closed, which drops its bytes. Taking before looking means
// two conflicting opens racing each other are never both admitted; at worst
// both are refused, and a program retries a sharing violation.
//
// Region locks. A lock (5Ch) is an exclusive host lock over the same bytes
// of the file, so it excludes every other open's lock and access there; a
// read or write through another open that touches it is refused (error
// 21h). Through a descriptor the host opened for reading only (a read-only
// file or drive) the lock is a shared one: it keeps writers and their locks
// out, but not another reader's lock. The regions an open locked are kept
// with it (DosOpenFile), since DOS unlocks only a region exactly as locked.
#pragma once

#include <cstdint>

#include "platform/dos/dos_drive_error.h"

namespace fossilkit::dos {

// A region of a file as 5Ch gives it: offset and length, 32 bits each, so
// its end may lie past 4 GiB.
struct DosRegion {
  uint32_t offset = 0;
  uint32_t length = 0;

  uint64_t end() const { return uint64_t{offset} + length; }
  bool Overlaps(const DosRegion& other) const {
    return length != 0 && other.length != 0 && offset < other.end() && other.offset < end();
  }
  bool operator==(const DosRegion&) const = default;
};

// The open on `fd` (a descriptor of its own, opened just now) marked with
// `open_mode` (AL of 3Dh; its sharing bits must be valid) and admitted
// beside the file's other opens: error 20h when it conflicts with one, 5
// when the host will not lock the file. Either way the caller closes `fd`.
DosError AdmitOpen(int fd, uint8_t open_mode, bool read_only_file);

// `region` locked through the open on `fd`: error 21h when another open's
// lock covers part of it, 5 when the host will not lock. Overlaps with the
// open's own regions are the caller's to refuse. A region of length 0
// locks nothing.
DosError LockRegion(int fd, DosRegion region);
void UnlockRegion(int fd, DosRegion region);

// Whether another open's lock keeps a read (or a write) of `region` out.
bool LockedElsewhere(int fd, DosRegion region, bool write);

}  // namespace fossilkit::dos
