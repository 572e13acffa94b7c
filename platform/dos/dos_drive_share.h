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
// (error 20h) and closed, which drops its bytes; so is an open that cannot
// take its bytes because a delete or rename holds them (below). Taking
// before looking means two conflicting opens racing each other are never
// both admitted; at worst both are refused, and a program retries a sharing
// violation.
//
// Deleting and renaming. SHARE refuses both for a file that is open
// anywhere. The refusal takes an exclusive lock on all six bytes through a
// descriptor of its own (ClaimUnopened): it is granted only where no open
// holds a byte, and while it is held no open is admitted (its shared locks
// meet it: error 20h, which a program retries). The unlink or rename runs
// under the claim, and an open admitted after it looks once more that its
// name still leads to the file it opened (DosFiles), so a racing open ends
// either before the claim (the delete or rename is refused) or after it
// (the open sees the file gone or renamed: error 2, as a moment later).
// What a race can still do: a create that raced a delete of the same name
// is refused with 2 where a moment later it would have made a new file.
// What it cannot do: leave a program holding a deleted file, or one it
// reaches under a name that no longer has it; or delete or rename a file
// other than the one claimed (every DOS rename refuses an existing target
// and a second claim meets the first, so only a host program could put
// another file under the name meanwhile).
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

// The file of `fd` (a descriptor of its own, opened just now for reading
// and, where the host allows, writing) held against every open for as long
// as `fd` stays open: error 20h when an open holds it, anywhere. Through a
// descriptor that cannot write it only looks, and holds nothing.
DosError ClaimUnopened(int fd);

// `region` locked through the open on `fd`: error 21h when another open's
// lock covers part of it, 5 when the host will not lock. Overlaps with the
// open's own regions are the caller's to refuse. A region of length 0
// locks nothing.
DosError LockRegion(int fd, DosRegion region);
void UnlockRegion(int fd, DosRegion region);

// Whether another open's lock keeps a read (or a write) of `region` out.
bool LockedElsewhere(int fd, DosRegion region, bool write);

}  // namespace fossilkit::dos
