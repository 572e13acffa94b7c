// SPDX-License-Identifier: MIT
// Files by name, directories and the drives' free space.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos/dos_drive_files.h"
#include "platform/dos/dos_drive_share.h"

namespace fossilkit::dos {
namespace {

// Carries out the DOS calls that take a path or a drive rather than an open file. Locate or
// LocateDirectory turns the path into a drive, a host parent and DOS components, and FindEntry
// then finds the host entry behind the last name. Calls that change the host refuse a read-only
// drive before looking up the entry, and they work through descriptors opened beneath the drive's
// root. Delete and Rename also pass their change to WhileUnopened, which runs it for a file only
// once no DOS open stands in the way.
constexpr uint8_t kSettableAttributes = kDosReadOnly | kDosHidden | kDosSystem | kDosArchive;
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t kDirectoryMode = 0777;  // less the umask
constexpr uint32_t kBytesPerSector = 512;
constexpr uint32_t kMostSectorsPerCluster = 64;
constexpr uint64_t kMostClusters = 0xFFFF;

bool ReadOnlyFile(const DosEntry& entry) { return (DosAttributes(entry) & kDosReadOnly) != 0; }

}  // namespace

// The claim is dos_drive_share.h's; it goes when `file` closes, after the
// change.
template <typename Change>
DosError DosFiles::WhileUnopened(const Location& where, const DosEntry& entry, Change change) {
  if (entry.directory()) return change();
  // O_NONBLOCK keeps the open from waiting if a FIFO has taken the name's place since the lookup,
  // and O_NOCTTY keeps a terminal from becoming the controlling one.
  constexpr int kProbe = O_NOCTTY | O_NONBLOCK;
  HostFd file(where.drive->OpenBeneath(entry.host_path, O_RDWR | kProbe));
  // A file the host lets us read but not write can still be claimed through a descriptor that only
  // reads.
  if (!file.valid()) file = HostFd(where.drive->OpenBeneath(entry.host_path, O_RDONLY | kProbe));
  // Every open's sharing bytes take a descriptor that reads: a file the
  // host lets no one read is open nowhere in DOS.
  if (!file.valid()) return change();
  if (const DosError refused = ClaimUnopened(file.get()); refused != DosError::kNone) {
    return refused;
  }
  // The claim covers the file behind the descriptor, but change() acts by name. The name may have
  // come to mean another file since the lookup, so it is resolved again and must still lead to the
  // claimed one.
  if (!LeadsTo(*where.drive, entry.host_path, file.get())) return DosError::kFileNotFound;
  return change();
}

DosError DosFiles::Delete(std::string_view path) {
  DosResult<Location> where = Locate(path);
  if (!where) return where.error();
  if (where->drive->read_only()) return DosError::kAccessDenied;
  DosResult<DosEntry> entry = where->drive->FindEntry(where->host_parent, where->name());
  if (!entry) return entry.error();
  // unlink goes by the parent directory's permissions, not the file's own mode, so the read-only
  // attribute has to be enforced here.
  if (entry->directory() || ReadOnlyFile(*entry)) return DosError::kAccessDenied;
  const HostFd parent(where->drive->OpenBeneath(where->host_parent, O_PATH | O_DIRECTORY));
  if (!parent.valid()) return DosError::kPathNotFound;
  return WhileUnopened(*where, *entry, [&] {
    // A single name beneath a resolved directory: unlinkat never follows
    // it, so a link in the drive goes, never what it points at.
    return ::unlinkat(parent.get(), entry->host_name.c_str(), 0) == 0 ? DosError::kNone
                                                                      : DosError::kAccessDenied;
  });
}

DosError DosFiles::Rename(std::string_view from, std::string_view to) {
  DosResult<Location> source = Locate(from);
  if (!source) return source.error();
  // An error from this call is held back until the drives have been compared.
  DosResult<Location> target = Locate(to);
  // A target on another drive is 11h even before its directory is looked at.
  DosResult<DosPathParts> target_parts = SplitDosPath(to, current_drive_);
  if (target_parts && target_parts->drive != source->drive_number) {
    return DosError::kNotSameDevice;
  }
  if (!target) return target.error();
  if (source->drive->read_only()) return DosError::kAccessDenied;
  DosResult<DosEntry> entry = source->drive->FindEntry(source->host_parent, source->name());
  if (!entry) return entry.error();
  // This lookup ignores case, so a host "file.txt" blocks the target FILE.TXT; the kernel's own
  // check below compares exact host names only.
  if (target->drive->FindEntry(target->host_parent, target->name())) {
    return DosError::kAccessDenied;
  }
  // A directory can be renamed only within its parent, while a file may move to another directory
  // of the same drive.
  if (entry->directory() && target->host_parent != source->host_parent) {
    return DosError::kAccessDenied;
  }
  const HostFd old_parent(source->drive->OpenBeneath(source->host_parent, O_PATH | O_DIRECTORY));
  const HostFd new_parent(target->drive->OpenBeneath(target->host_parent, O_PATH | O_DIRECTORY));
  if (!old_parent.valid() || !new_parent.valid()) return DosError::kPathNotFound;
  return WhileUnopened(*source, *entry, [&] {
    // RENAME_NOREPLACE makes the kernel refuse when the target name has appeared since the lookup;
    // a plain rename would silently replace that file.
    return ::renameat2(old_parent.get(), entry->host_name.c_str(), new_parent.get(),
                       target->name().c_str(), RENAME_NOREPLACE) == 0
               ? DosError::kNone
               : DosError::kAccessDenied;
  });
}

DosResult<uint8_t> DosFiles::GetAttributes(std::string_view path) {
  DosResult<Location> where = Locate(path);
  if (!where) return where.error();
  DosResult<DosEntry> entry = where->drive->FindEntry(where->host_parent, where->name());
  if (!entry) return entry.error();
  return DosAttributes(*entry);
}

DosError DosFiles::SetAttributes(std::string_view path, uint8_t attributes) {
  // Checked before the path, so a bit such as kDosDirectory is refused even where the path does
  // not exist: 0x11 leaves 0x10 after masking.
  if ((attributes & ~kSettableAttributes) != 0) return DosError::kAccessDenied;
  DosResult<Location> where = Locate(path);
  if (!where) return where.error();
  if (where->drive->read_only()) return DosError::kAccessDenied;
  DosResult<DosEntry> entry = where->drive->FindEntry(where->host_parent, where->name());
  if (!entry) return entry.error();
  // A read-only DOS directory still takes new files; a host one would not.
  if (entry->directory()) return DosError::kNone;
  const mode_t mode = entry->status.st_mode & 07777;
  // Only the read-only bit reaches the host; hidden, system and archive are accepted without
  // effect. Setting it clears every write bit, but clearing it gives back the owner's alone: 0666
  // becomes 0444, then 0644.
  const mode_t wanted = (attributes & kDosReadOnly) != 0 ? mode & ~kWriteBits : mode | S_IWUSR;
  // Leaves out an fchmod that would change nothing yet could fail, since only the file's owner or
  // a privileged process may do it.
  if (wanted == mode) return DosError::kNone;
  // fchmod needs a descriptor that is more than a path; reading is enough.
  const HostFd file(where->drive->OpenBeneath(entry->host_path, O_RDONLY | O_NOCTTY | O_NONBLOCK));
  if (!file.valid() || ::fchmod(file.get(), wanted) != 0) return DosError::kAccessDenied;
  return DosError::kNone;
}

DosError DosFiles::MakeDirectory(std::string_view path) {
  // Serves to recognise the root, which has no last name to create; Locate then supplies the
  // parent and the new name.
  DosResult<Location> directory = LocateDirectory(path);
  if (!directory) return directory.error();
  if (directory->components.empty()) return DosError::kAccessDenied;  // the root
  DosResult<Location> where = Locate(path);
  if (!where) return where.error();
  if (where->drive->read_only()) return DosError::kAccessDenied;
  // The same limit as in ChangeDirectory, so no directory is made here whose path is too long to
  // change to.
  if (DosPathText(where->components).size() > kMaxDosDirectory) return DosError::kAccessDenied;
  // Ignores case, where mkdirat would not: with a host "sub" present, mkdirat alone would create a
  // second directory SUB beside it.
  if (where->drive->FindEntry(where->host_parent, where->name())) return DosError::kAccessDenied;
  const HostFd parent(where->drive->OpenBeneath(where->host_parent, O_PATH | O_DIRECTORY));
  if (!parent.valid()) return DosError::kPathNotFound;
  if (::mkdirat(parent.get(), where->name().c_str(), kDirectoryMode) != 0) {
    return DosError::kAccessDenied;
  }
  return DosError::kNone;
}

DosError DosFiles::RemoveDirectory(std::string_view path) {
  DosResult<Location> directory = LocateDirectory(path);
  if (!directory) return directory.error();
  if (directory->components.empty()) return DosError::kAccessDenied;
  DosResult<Location> where = Locate(path);
  if (!where) return where.error();
  if (where->drive->read_only()) return DosError::kAccessDenied;
  DosResult<DosEntry> entry = where->drive->FindEntry(where->host_parent, where->name());
  // A missing name and a name that is a file get the same error.
  if (!entry || !entry->directory()) return DosError::kPathNotFound;
  // Compares the whole path with the current directory of this drive only.
  if (where->components == where->drive->current_directory()) {
    return DosError::kCurrentDirectory;
  }
  const HostFd parent(where->drive->OpenBeneath(where->host_parent, O_PATH | O_DIRECTORY));
  if (!parent.valid()) return DosError::kPathNotFound;
  // The kernel removes only an empty directory, and host names that DOS cannot see count too, so
  // one that lists as empty may still be refused. A link to a directory is refused as well, as
  // AT_REMOVEDIR does not follow it.
  if (::unlinkat(parent.get(), entry->host_name.c_str(), AT_REMOVEDIR) != 0) {
    return DosError::kAccessDenied;
  }
  return DosError::kNone;
}

DosError DosFiles::ChangeDirectory(std::string_view path) {
  DosResult<Location> where = LocateDirectory(path);
  if (!where) return where.error();
  if (DosPathText(where->components).size() > kMaxDosDirectory) return DosError::kPathNotFound;
  // Only tests that the directory exists: the host path found is dropped, and the drive keeps the
  // DOS components.
  if (!where->drive->FindDirectory(where->components)) return DosError::kPathNotFound;
  where->drive->set_current_directory(std::move(where->components));
  return DosError::kNone;
}

DosResult<std::string> DosFiles::CurrentDirectory(int drive) const {
  const DosDrive* host_drive = DriveAt(drive);
  if (host_drive == nullptr) return DosError::kInvalidDrive;
  return DosPathText(host_drive->current_directory());
}

DosResult<DosFreeSpace> DosFiles::FreeSpace(int drive) const {
  const DosDrive* host_drive = DriveAt(drive);
  if (host_drive == nullptr) return DosError::kInvalidDrive;
  struct statvfs disk {};
  if (!host_drive->RootStatvfs(disk)) return DosError::kInvalidDrive;
  const uint64_t total_sectors = disk.f_blocks * disk.f_frsize / kBytesPerSector;
  // f_bavail leaves out the blocks reserved for privileged processes, so a program is not promised
  // space it cannot use.
  const uint64_t free_sectors = disk.f_bavail * disk.f_frsize / kBytesPerSector;
  uint32_t per_cluster = 1;
  // Doubles the cluster until the count fits 16 bits or the cluster reaches 64 sectors. A 1 GiB
  // disk has 2097152 sectors: at 32 per cluster that is 65536, one too many, so it ends at 64 with
  // 32768 clusters.
  while (per_cluster < kMostSectorsPerCluster && total_sectors / per_cluster > kMostClusters) {
    per_cluster *= 2;
  }
  DosFreeSpace space;
  space.sectors_per_cluster = static_cast<uint16_t>(per_cluster);
  space.bytes_per_sector = kBytesPerSector;
  // Once the cluster size is at its limit the count is capped, so a larger disk shows as 65535
  // clusters of 32 KiB, just under 2 GiB.
  space.total_clusters =
      static_cast<uint16_t>(std::min(total_sectors / per_cluster, kMostClusters));
  space.free_clusters = static_cast<uint16_t>(std::min(free_sectors / per_cluster, kMostClusters));
  return space;
}

}  // namespace fossilkit::dos
