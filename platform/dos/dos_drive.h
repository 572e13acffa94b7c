// SPDX-License-Identifier: MIT
// One DOS drive: a host directory seen as a DOS disk. Every host path it
// hands out or opens is relative to the drive's root and is resolved
// beneath it by the kernel (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_MAGICLINKS), so no name, "..", or symbolic link reaches
// outside the root, whatever the directory holds or comes to hold.
//
// Names: a DOS name reaches the host entry whose name is the same 8.3 name
// without regard to case; host names that are not 8.3 are invisible. Where
// several host names differ only in case, the first in byte order that
// resolves beneath the root is the one DOS sees (the all-capitals one when
// it is there), in lookups and listings alike.
//
// Symbolic links: one whose target stays beneath the root by a relative
// path is followed; one that leaves it, or has an absolute target, does not
// resolve, so DOS does not see it at all (2 or 3 where a program names it).
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos_drive_error.h"
#include "platform/dos/dos_drive_fd.h"
#include "platform/dos/dos_drive_path.h"

namespace fossilkit::dos {

enum class DriveAccess { kReadWrite, kReadOnly };

// Attribute bits of a directory entry, and of find first's search.
inline constexpr uint8_t kDosReadOnly = 0x01;
inline constexpr uint8_t kDosHidden = 0x02;
inline constexpr uint8_t kDosSystem = 0x04;
inline constexpr uint8_t kDosVolume = 0x08;
inline constexpr uint8_t kDosDirectory = 0x10;
inline constexpr uint8_t kDosArchive = 0x20;

// A visible entry of a directory.
struct DosEntry {
  std::string dos_name;   // "FILE.TXT"
  std::string host_path;  // from the root, through the host names: "sub/File.txt"
  std::string host_name;  // its last part: "File.txt"
  struct stat status {};  // of what the name resolves to
  bool directory() const { return S_ISDIR(status.st_mode); }
};

class DosDrive;

// The drive, or why the host directory could not be opened (errno).
struct DosDriveOpened {
  std::unique_ptr<DosDrive> drive;
  int error = 0;
};

class DosDrive {
 public:
  // `host_root` must be a directory; it is held open, so the drive stays
  // the same directory even if the path is renamed later.
  static DosDriveOpened Open(const std::string& host_root, DriveAccess access);

  bool read_only() const { return read_only_; }
  const DosComponents& current_directory() const { return current_directory_; }
  void set_current_directory(DosComponents directory) { current_directory_ = std::move(directory); }

  // The host path of the directory `directory` names (the root is "").
  // Error 3 when a component is missing, is not a directory, or does not
  // resolve beneath the root.
  DosResult<std::string> FindDirectory(const DosComponents& directory) const;

  // The entry `dos_name` (a DOS name, upper case) in the host directory
  // `host_directory`; error 2 when there is none, 3 when the directory
  // itself cannot be opened.
  DosResult<DosEntry> FindEntry(const std::string& host_directory,
                                const std::string& dos_name) const;

  // Every visible entry of `host_directory`, one per DOS name, in the order
  // of their DOS names. Error 3 when the directory cannot be opened.
  DosResult<std::vector<DosEntry>> List(const std::string& host_directory) const;

  // `host_path` opened beneath the root with open(2) `flags` (O_CLOEXEC is
  // added); -errno on failure (EXDEV for a path or link leading out).
  int OpenBeneath(const std::string& host_path, int flags, mode_t mode = 0) const;

  // The root's file system, for the free-space call; false with errno set.
  bool RootStatvfs(struct statvfs& out) const;

 private:
  DosDrive(HostFd root, bool read_only) : root_(std::move(root)), read_only_(read_only) {}

  DosResult<DosEntry> Resolve(std::string dos_name, std::string host_path) const;

  HostFd root_;
  bool read_only_;
  DosComponents current_directory_;
};

// The entry's DOS attributes: directory, or archive (every file: the host
// keeps no archive bit) with read-only where the owner may not write.
uint8_t DosAttributes(const DosEntry& entry);

// Whether `host_path`, resolved beneath the drive's root, is the file open
// on `fd` (the same inode of the same file system).
bool LeadsTo(const DosDrive& drive, const std::string& host_path, int fd);

// "dir/name", or "name" in the root.
std::string JoinHostPath(const std::string& directory, const std::string& name);

}  // namespace fossilkit::dos
