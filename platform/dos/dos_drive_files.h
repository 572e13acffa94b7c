// SPDX-License-Identifier: MIT
// The DOS file services over the drives, as a pure engine: paths, handles,
// directories and searches in, DOS results and error codes out. No CPU and
// no registers: the INT 21h table only translates registers to these calls
// (and serves device handles, such as the console's 0-4, itself).
//
// Paths name a drive by letter or default to the current one and go from
// the drive's root or its current directory (see dos_drive_path.h and, for
// how names reach host entries, dos_drive.h). A path on a drive with
// nothing behind it is error 3, as DOS gives it; the calls that take a
// drive number answer 0Fh. A read-only drive refuses every call that would
// change it with error 5.
//
// Sharing modes and region locks hold between every open of a file on the
// host, in this program and in others, as DOS with SHARE loaded keeps them
// (dos_drive_share.h): an open or create that conflicts with another open
// is error 20h, a lock over another's lock, or a read or write into it,
// error 21h. 3Ch, 5Ah and 5Bh open in compatibility mode. A file open
// anywhere is neither deleted nor renamed: error 20h (which INT 21h hands
// its callers as DOS does, see dos_kernel.cc).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_drive.h"
#include "platform/dos/dos_drive_error.h"
#include "platform/dos/dos_drive_find.h"
#include "platform/dos/dos_drive_handles.h"
#include "platform/dos/dos_drive_path.h"
#include "platform/dos/dos_drive_time.h"

namespace fossilkit::dos {

// AL of 42h.
enum class DosSeekFrom : uint8_t { kStart = 0, kCurrent = 1, kEnd = 2 };

// 36h: AX, CX, BX, DX.
struct DosFreeSpace {
  uint16_t sectors_per_cluster = 0;
  uint16_t bytes_per_sector = 0;
  uint16_t free_clusters = 0;
  uint16_t total_clusters = 0;
};

// 5Ah: the handle, and the name made, for the caller to put after the
// directory the program gave.
struct DosUniqueFile {
  uint16_t handle = 0;
  std::string name;
};

class DosFiles {
 public:
  explicit DosFiles(int handle_count = DosHandleTable::kDefaultSize);
  ~DosFiles();
  DosFiles(const DosFiles&) = delete;
  DosFiles& operator=(const DosFiles&) = delete;

  // Drives: `drive` 0 is A:. The first drive mounted becomes current.
  void Mount(int drive, std::unique_ptr<DosDrive> host_drive);
  bool Mounted(int drive) const;
  int current_drive() const { return current_drive_; }
  // 0Eh: error 0Fh for a drive with nothing behind it.
  DosError SelectDrive(int drive);

  DosHandleTable& handles() { return handles_; }

  // Files through handles.
  // 3Ch: an existing file is truncated (error 5 when it is read-only or a
  // directory); `attributes` may hold read-only (kept as the host mode:
  // the handle still writes), hidden, system and archive (not kept);
  // volume or directory is error 5.
  DosResult<uint16_t> Create(std::string_view path, uint8_t attributes);
  // 5Bh: as 3Ch, but error 50h when the file exists.
  DosResult<uint16_t> CreateNew(std::string_view path, uint8_t attributes);
  // 5Ah: a new file of a name nothing has in `directory` (a path to a
  // directory, with or without the trailing backslash, empty for the
  // current one).
  DosResult<DosUniqueFile> CreateUnique(std::string_view directory, uint8_t attributes);
  // 3Dh: `mode` as in AL. Error 0Ch for an access code above 2, a
  // sharing mode above 4 or bit 3 set; 5 for a directory, or for writing to
  // a read-only file or drive; 20h when the mode conflicts with another
  // open of the file.
  DosResult<uint16_t> Open(std::string_view path, uint8_t mode);
  DosError Close(uint16_t handle);
  // 3Fh: the count read, 0 at the end of the file; error 5 on a handle
  // opened for writing only, 21h when another open locked part of what
  // would be read.
  DosResult<uint16_t> Read(uint16_t handle, std::span<uint8_t> buffer);
  // 40h: the count written (short when the disk is full); nothing to write
  // truncates or extends the file to the current position. Error 21h when
  // another open locked part of what would be written.
  DosResult<uint16_t> Write(uint16_t handle, std::span<const uint8_t> data);
  // 42h: the new position. `origin` is AL (error 1 above 2); from the start
  // `offset` is unsigned, from the current position or the end it is
  // signed. A position before the start or past 4 GiB is error 19h (seek
  // error), and the position stays where it was.
  DosResult<uint32_t> Seek(uint16_t handle, uint32_t offset, uint8_t origin);
  // 57h: the file's modification time; setting it on a read-only drive is
  // error 5.
  DosResult<DosDateTime> GetFileTime(uint16_t handle) const;
  DosError SetFileTime(uint16_t handle, DosDateTime stamp);
  DosResult<uint16_t> Duplicate(uint16_t handle) { return handles_.Duplicate(handle); }
  DosError ForceDuplicate(uint16_t handle, uint16_t target) {
    return handles_.ForceDuplicate(handle, target);
  }
  // 68h: what was written reaches the disk.
  DosError Commit(uint16_t handle);
  // 0Dh: Commit for every open file.
  void CommitAll();
  // 5Ch 00h: the region locked through this handle's open (the file's end
  // does not matter). Error 21h when part of it is locked already, through
  // another open or this one.
  DosError Lock(uint16_t handle, uint32_t offset, uint32_t length);
  // 5Ch 01h: error 21h unless this handle's open locked exactly this region.
  DosError Unlock(uint16_t handle, uint32_t offset, uint32_t length);

  // Files by name.
  // 41h: error 5 for a directory or a read-only file, 20h for a file open
  // anywhere (through any handle of any program on the host).
  DosError Delete(std::string_view path);
  // 56h: on one drive only (11h otherwise); error 5 when the new name
  // exists, and for a directory moved to another parent; 20h for a file
  // open anywhere.
  DosError Rename(std::string_view from, std::string_view to);
  // 43h: read-only (from the host mode), directory, archive (every file).
  DosResult<uint8_t> GetAttributes(std::string_view path);
  // 43h 01h: read-only is kept in the host mode; hidden, system and
  // archive are taken and not kept (the host has no place for them), and
  // a directory keeps none; volume or directory is error 5.
  DosError SetAttributes(std::string_view path, uint8_t attributes);

  // Directories and drives.
  DosError MakeDirectory(std::string_view path);
  // 3Ah: error 10h for the drive's current directory, 5 when not empty
  // (host entries DOS cannot see count) and for the root.
  DosError RemoveDirectory(std::string_view path);
  // 3Bh: of the drive the path names; error 3 when the result would not
  // fit 47h's buffer.
  DosError ChangeDirectory(std::string_view path);
  // 47h: "SUB\DIR", "" at the root.
  DosResult<std::string> CurrentDirectory(int drive) const;
  // 36h: 512-byte sectors, the fewest sectors per cluster (up to 64) that
  // bring the disk within 65535 clusters, counts clamped to 65535.
  DosResult<DosFreeSpace> FreeSpace(int drive) const;

  // 4Eh: the first match of `pattern` (a path whose last part may hold
  // ? and *). Normal files always match; directories only with
  // kDosDirectory in `attributes` ("." and ".." among them outside the
  // root); there are no hidden, system or volume-label entries, so a
  // search for the label alone finds nothing. Error 12h for no match, 3
  // for a directory that is not there or a pattern that is not one.
  DosResult<DosFindRecord> FindFirst(std::string_view pattern, uint8_t attributes);
  // 4Fh: from the state find first or find next left in the DTA.
  DosResult<DosFindRecord> FindNext(const DosFindState& state);

 private:
  // Where a path leads: its drive, its DOS components from the root and,
  // from Locate, the host path of its parent directory.
  struct Location {
    int drive_number = 0;
    DosDrive* drive = nullptr;
    DosComponents components;
    std::string host_parent;
    const std::string& name() const { return components.back(); }
  };
  // An open search: what find first matched, in the order find next hands
  // it out.
  struct Search {
    uint32_t generation = 0;
    uint64_t last_used = 0;
    std::vector<DosFindRecord> matches;
  };
  // The search that find first's matches go into: a free one, or the one
  // used longest ago, its generation moved on so that its old DTAs end.
  Search& TakeSearch(size_t& slot);

  DosDrive* DriveAt(int drive) const;
  // The file or directory `path` names: its drive, its parent directory on
  // the host and its DOS name. Error 3 for the root itself.
  DosResult<Location> Locate(std::string_view path) const;
  // The directory `path` names, as DOS components from the root.
  DosResult<Location> LocateDirectory(std::string_view path) const;
  // 3Ch truncates, 5Bh and 5Ah refuse an existing file; 5Ah alone hears
  // 50h for a name an invisible host entry holds, so that it tries another.
  enum class CreateMode { kTruncate, kNew, kUnique };
  DosResult<uint16_t> CreateFile(std::string_view path, uint8_t attributes, CreateMode mode);
  // The open on `fd` (of `host_path`) admitted beside the file's other opens
  // (so `mode`'s sharing bits must be valid) and given a handle. Error 2
  // when the name no longer leads to the file once admitted: a delete or a
  // rename came between the open and its admission.
  DosResult<uint16_t> AddFile(HostFd fd, uint8_t mode, bool read_only_file, const Location& where,
                              const std::string& host_path);
  // What 41h and 56h do to a file: `change`, run only while no open holds
  // the file at `host_path` (error 20h otherwise).
  template <typename Change>
  DosError WhileUnopened(const Location& where, const DosEntry& entry, Change change);
  std::shared_ptr<DosOpenFile> FileAt(uint16_t handle) const { return handles_.File(handle); }

  std::vector<std::unique_ptr<DosDrive>> drives_;
  int current_drive_ = 0;
  DosHandleTable handles_;
  std::vector<Search> searches_;
  uint64_t search_clock_ = 0;
  uint32_t unique_counter_ = 0;
};

}  // namespace fossilkit::dos
