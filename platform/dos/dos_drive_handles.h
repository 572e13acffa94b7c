// SPDX-License-Identifier: MIT
// A program's handles, as the job file table in its PSP holds them: each a
// free slot, a device the caller serves (the console handles 0-4), or an
// open file shared with every handle duplicated from it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dos/dos_drive_error.h"
#include "platform/dos/dos_drive_fd.h"
#include "platform/dos/dos_drive_path.h"
#include "platform/dos/dos_drive_share.h"

namespace fossilkit::dos {

// The open mode byte (AL of 3Dh): access in bits 0-2, sharing in bits 4-6,
// bit 7 set when a child program does not inherit the handle.
inline constexpr uint8_t kDosAccessMask = 0x07;
inline constexpr uint8_t kDosAccessRead = 0x00;
inline constexpr uint8_t kDosAccessWrite = 0x01;
inline constexpr uint8_t kDosAccessReadWrite = 0x02;
inline constexpr uint8_t kDosSharingMask = 0x70;
inline constexpr uint8_t kDosNoInherit = 0x80;

// An open file as DOS's system file table holds it: duplicated handles
// share it, and so share one file position and one set of locks (the host
// descriptor's; see dos_drive_share.h). The descriptor may be open for more
// than the DOS access (so that it can hold locks); the access is checked
// here.
struct DosOpenFile {
  HostFd fd;
  uint8_t open_mode = kDosAccessRead;  // as given, sharing bits and all
  int drive = 0;
  DosComponents path;  // where it was opened
  bool read_only_drive = false;
  std::vector<DosRegion> locked;  // by 5Ch, none overlapping another

  uint8_t access() const { return open_mode & kDosAccessMask; }
  bool readable() const { return access() != kDosAccessWrite; }
  bool writable() const { return access() != kDosAccessRead; }
};

class DosHandleTable {
 public:
  // DOS's default: 20 handles in the PSP.
  static constexpr int kDefaultSize = 20;

  explicit DosHandleTable(int size = kDefaultSize) : slots_(size) {}

  int size() const { return static_cast<int>(slots_.size()); }

  // `device` at `handle`: the caller's own number for what serves it. The
  // caller sets 0-4 up this way before a program starts, and routes calls
  // on a device handle to the device; every file call here answers 6 there.
  void SetDevice(uint16_t handle, int device);
  std::optional<int> Device(uint16_t handle) const;

  bool HasFree() const;
  // The lowest free handle, as DOS gives it (so a program that closed
  // handle 1 gets it back for its next file); error 4 when none is free.
  DosResult<uint16_t> Add(std::shared_ptr<DosOpenFile> file);
  // Null for a free handle, a device or a number past the table.
  std::shared_ptr<DosOpenFile> File(uint16_t handle) const;

  // Error 6 for a free handle or a number past the table.
  DosError Close(uint16_t handle);
  // 45h: error 6 for a free handle, 4 when the table is full.
  DosResult<uint16_t> Duplicate(uint16_t handle);
  // 46h: `target` made to refer to what `handle` does, closed first if open.
  DosError ForceDuplicate(uint16_t handle, uint16_t target);

  // A child program's table: the same entries, but no file opened with
  // kDosNoInherit.
  DosHandleTable Inherited() const;

 private:
  struct Slot {
    std::shared_ptr<DosOpenFile> file;
    std::optional<int> device;
    bool used() const { return file != nullptr || device.has_value(); }
  };

  const Slot* SlotAt(uint16_t handle) const;

  std::vector<Slot> slots_;
};

}  // namespace fossilkit::dos
