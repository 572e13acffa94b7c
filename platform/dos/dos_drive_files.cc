// SPDX-License-Identifier: MIT
// The drives, and files through handles.
#include "platform/dos/dos_drive_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/dos/dos_drive_share.h"

namespace fossilkit::dos {
namespace {

// Turns DOS paths into open host files and serves the calls made on their handles. A path goes
// through LocateDirectory and Locate to a drive and a host parent directory; Open or CreateFile
// then finds or makes the entry there, and AddFile has the descriptor admitted beside other opens
// before it gets a handle. The handle calls start from FileAt, answer kInvalidHandle when it finds
// nothing, and work on the shared DosOpenFile, which holds the descriptor, the open mode and the
// regions locked through it. The file position itself lives in the host descriptor.
constexpr uint8_t kReservedOpenBit = 0x08;
constexpr uint8_t kHighestSharingMode = 4;
constexpr mode_t kNewFileMode = 0666;  // less the umask, as every host program creates
// Taken out of the mode when a file is created read-only: 0666 without 0222 leaves 0444. The
// descriptor from that same open still writes, because the host checks the mode when a file is
// opened, not at each write.
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr int kUniqueAttempts = 64;
constexpr int64_t kLargestPosition = 0xFFFFFFFF;

// The owner's write bit alone decides. A file of mode 0464 is read-only to DOS although its group
// may write it.
bool ReadOnlyMode(const struct stat& status) { return (status.st_mode & S_IWUSR) == 0; }

// Whether another open locked part of the `count` bytes from the file's
// position.
bool LockedElsewhere(const DosOpenFile& file, size_t count, bool write) {
  const off_t position = ::lseek(file.fd.get(), 0, SEEK_CUR);
  // A DosRegion holds 32-bit offsets, so a position that cannot be had or lies past 4 GiB cannot
  // be put in one; no lock is reported for it and the host call that follows gives the answer.
  if (position < 0 || position > kLargestPosition) return false;
  const DosRegion region{static_cast<uint32_t>(position), static_cast<uint32_t>(count)};
  return LockedElsewhere(file.fd.get(), region, write);
}

// Takes a positive errno. OpenBeneath hands failures back as negative numbers, so callers pass
// -fd. Whatever is not listed, EACCES and EROFS among them, ends as kAccessDenied.
DosError FromErrno(int err) {
  switch (err) {
    case ENOENT:
      return DosError::kFileNotFound;
    case ENOTDIR:
    case EXDEV:
    case ELOOP:
      return DosError::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return DosError::kTooManyOpenFiles;
    default:
      return DosError::kAccessDenied;
  }
}

}  // namespace

DosFiles::DosFiles(int handle_count) : drives_(kDosDriveCount), handles_(handle_count) {}

DosFiles::~DosFiles() = default;

void DosFiles::Mount(int drive, std::unique_ptr<DosDrive> host_drive) {
  if (drive < 0 || drive >= kDosDriveCount) return;
  bool first = true;
  // Looks at the table before the new drive goes in; afterwards the test for an empty table would
  // fail every time a drive is mounted. Mounting over an occupied slot destroys the DosDrive that
  // was there.
  for (const auto& mounted : drives_) first = first && mounted == nullptr;
  drives_[drive] = std::move(host_drive);
  if (first) current_drive_ = drive;
}

bool DosFiles::Mounted(int drive) const { return DriveAt(drive) != nullptr; }

DosDrive* DosFiles::DriveAt(int drive) const {
  if (drive < 0 || drive >= kDosDriveCount) return nullptr;
  return drives_[drive].get();
}

DosError DosFiles::SelectDrive(int drive) {
  if (!Mounted(drive)) return DosError::kInvalidDrive;
  current_drive_ = drive;
  return DosError::kNone;
}

// Works on DOS names only: the components are not looked up on the host, so a result does not mean
// the directory exists. Callers follow with FindDirectory or use Locate.
DosResult<DosFiles::Location> DosFiles::LocateDirectory(std::string_view path) const {
  DosResult<DosPathParts> parts = SplitDosPath(path, current_drive_);
  if (!parts) return parts.error();
  Location where;
  where.drive_number = parts->drive;
  where.drive = DriveAt(parts->drive);
  if (where.drive == nullptr) return DosError::kPathNotFound;
  DosComponents start;
  // A path without a leading separator starts from the current directory of the drive it names,
  // which need not be the current drive. From the root, `start` stays empty.
  if (!parts->from_root) start = where.drive->current_directory();
  DosResult<DosComponents> components = WalkDosPath(std::move(start), parts->parts);
  if (!components) return components.error();
  where.components = std::move(*components);
  return where;
}

DosResult<DosFiles::Location> DosFiles::Locate(std::string_view path) const {
  DosResult<Location> where = LocateDirectory(path);
  if (!where) return where;
  // The root has no parent and no name, and both the `end() - 1` below and Location::name() need
  // at least one component.
  if (where->components.empty()) return DosError::kPathNotFound;
  const DosComponents parent(where->components.begin(), where->components.end() - 1);
  // Only the parent must exist. The last component is left unchecked so that CreateFile can use
  // the same lookup for a name that is still to be made.
  DosResult<std::string> host_parent = where->drive->FindDirectory(parent);
  if (!host_parent) return host_parent.error();
  where->host_parent = std::move(*host_parent);
  return where;
}

DosResult<uint16_t> DosFiles::AddFile(HostFd fd, uint8_t mode, bool read_only_file,
                                      const Location& where, const std::string& host_path) {
  // Every early return here closes the descriptor, since `fd` is owned by this call until it is
  // moved into the DosOpenFile.
  if (const DosError refused = AdmitOpen(fd.get(), mode, read_only_file);
      refused != DosError::kNone) {
    return refused;
  }
  // Must come after AdmitOpen. Checked earlier, the name could still be deleted or renamed between
  // the check and the admission, and the handle would belong to a file the path no longer reaches.
  if (!LeadsTo(*where.drive, host_path, fd.get())) return DosError::kFileNotFound;
  auto file = std::make_shared<DosOpenFile>();
  file->fd = std::move(fd);
  file->open_mode = mode;
  file->drive = where.drive_number;
  file->path = where.components;
  // Copied at open time, so Write and SetFileTime need no drive pointer and do not depend on what
  // is mounted later.
  file->read_only_drive = where.drive->read_only();
  return handles_.Add(std::move(file));
}

// Enough for a name another node keeps making and removing in a tight loop
// (measured: 4 were not); past them the last answer stands.
constexpr int kCreateLooks = 16;

DosResult<uint16_t> DosFiles::CreateFile(std::string_view path, uint8_t attributes,
                                         CreateMode create) {
  if ((attributes & (kDosVolume | kDosDirectory)) != 0) return DosError::kAccessDenied;
  // DOS looks for a free handle before it touches the disk.
  if (!handles_.HasFree()) return DosError::kTooManyOpenFiles;
  DosResult<Location> where = Locate(path);
  if (!where) return where.error();
  if (where->drive->read_only()) return DosError::kAccessDenied;
  // Another process (a node beside this one) may make or remove the name
  // between the look and the open, or between the open and its admission;
  // each is tried again from the look, so a file made meanwhile is existing
  // to 5Bh and truncated by 3Ch as DOS would, and one removed meanwhile is
  // made anew, rather than either refused as a name DOS cannot use.
  DosResult<uint16_t> handle = DosError::kFileNotFound;
  // Leaves by `return` once an answer is final and by `continue` when the name changed underfoot.
  // When the looks run out, `handle` holds the last error stored: kFileNotFound for a name that
  // kept vanishing, or what the EEXIST branch chose.
  for (int look = 0; look < kCreateLooks; ++look) {
    DosResult<DosEntry> existing = where->drive->FindEntry(where->host_parent, where->name());
    std::string host_path;
    int fd;
    if (existing) {
      if (create != CreateMode::kTruncate) return DosError::kFileExists;
      if (existing->directory() || ReadOnlyMode(existing->status)) return DosError::kAccessDenied;
      // Truncated only once admitted: an open elsewhere may refuse it.
      host_path = existing->host_path;
      // No O_TRUNC here: the contents must survive if AddFile refuses the open. The ftruncate
      // below does the emptying.
      fd = where->drive->OpenBeneath(host_path, O_RDWR | O_NOCTTY);
      if (fd == -ENOENT) continue;
    } else if (existing.error() == DosError::kFileNotFound) {
      // O_EXCL: a host entry DOS cannot see under this name (a dangling
      // link, a FIFO) is never written through; to DOS the name is refused.
      const mode_t mode =
          (attributes & kDosReadOnly) != 0 ? kNewFileMode & ~kWriteBits : kNewFileMode;
      host_path = JoinHostPath(where->host_parent, where->name());
      fd = where->drive->OpenBeneath(host_path, O_RDWR | O_CREAT | O_EXCL | O_NOCTTY, mode);
      if (fd == -EEXIST) {
        // CreateUnique takes this error as the sign to try its next name, so there is no use in
        // looking at the same one again.
        if (create == CreateMode::kUnique) return DosError::kFileExists;
        // Taken again: the next look tells a file another node made (or
        // has already removed again) from a host entry DOS cannot use.
        handle =
            create == CreateMode::kNew && where->drive->FindEntry(where->host_parent, where->name())
                ? DosError::kFileExists
                : DosError::kAccessDenied;
        continue;
      }
    } else {
      return existing.error();
    }
    if (fd < 0) return FromErrno(-fd);
    // `read_only_file` is false even when kDosReadOnly was asked for, because the handle that
    // creates a file may write to it.
    handle = AddFile(HostFd(fd), kDosAccessReadWrite, false, *where, host_path);
    if (!handle && handle.error() == DosError::kFileNotFound) continue;
    // Only a file that was there before has contents to drop. If that fails, the handle just given
    // is closed again so that it does not leak from the table.
    if (handle && existing && ::ftruncate(FileAt(*handle)->fd.get(), 0) != 0) {
      handles_.Close(*handle);
      return DosError::kAccessDenied;
    }
    return handle;
  }
  return handle;
}

DosResult<uint16_t> DosFiles::Create(std::string_view path, uint8_t attributes) {
  return CreateFile(path, attributes, CreateMode::kTruncate);
}

DosResult<uint16_t> DosFiles::CreateNew(std::string_view path, uint8_t attributes) {
  return CreateFile(path, attributes, CreateMode::kNew);
}

DosResult<DosUniqueFile> DosFiles::CreateUnique(std::string_view directory, uint8_t attributes) {
  // "DIR\" (as programs pass it), "DIR", "C:\", "C:" or "" all name a
  // directory the new name goes into.
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  std::string base(directory);
  // A lone separator or "C:\" must keep its separator: cut to "" or "C:" it would mean the current
  // directory instead of the root.
  const bool root = (base.size() == 1 && separator(base[0])) ||
                    (base.size() == 3 && base[1] == ':' && separator(base[2]));
  if (!root && !base.empty() && separator(base.back())) base.pop_back();
  // "DIR" and "DIR\" both arrive here as "DIR" and leave as "DIR\". "C:" and "" get nothing added,
  // so the name lands in the current directory.
  if (!base.empty() && !separator(base.back()) && base.back() != ':') base += '\\';
  // Zero means not yet seeded. Starting from the clock makes it unlikely that a later run walks
  // through names an earlier one left behind.
  if (unique_counter_ == 0) unique_counter_ = static_cast<uint32_t>(time(nullptr));
  for (int attempt = 0; attempt < kUniqueAttempts; ++attempt) {
    // Eight hex digits and the terminating zero; eight characters just fill a DOS name without an
    // extension. A counter of 0x1A2B gives "00001A2B".
    char name[9];
    std::snprintf(name, sizeof name, "%08X", unique_counter_++);
    DosResult<uint16_t> handle = CreateFile(base + name, attributes, CreateMode::kUnique);
    if (handle) return DosUniqueFile{*handle, name};
    // Only a name already taken is worth another attempt. A bad directory or a full handle table
    // would fail the same way all 64 times.
    if (handle.error() != DosError::kFileExists) return handle.error();
  }
  return DosError::kAccessDenied;
}

DosResult<uint16_t> DosFiles::Open(std::string_view path, uint8_t mode) {
  const uint8_t access = mode & kDosAccessMask;
  // Rejected before anything is opened, as AddFile relies on valid sharing bits. Mode 52h, for
  // example, carries sharing mode 5 and is refused.
  if (access > kDosAccessReadWrite || (mode & kReservedOpenBit) != 0 ||
      ((mode & kDosSharingMask) >> 4) > kHighestSharingMode) {
    return DosError::kInvalidAccess;
  }
  if (!handles_.HasFree()) return DosError::kTooManyOpenFiles;
  DosResult<Location> where = Locate(path);
  if (!where) return where.error();
  DosResult<DosEntry> entry = where->drive->FindEntry(where->host_parent, where->name());
  if (!entry) return entry.error();
  if (entry->directory()) return DosError::kAccessDenied;
  const bool writes = access != kDosAccessRead;
  if (writes && (where->drive->read_only() || ReadOnlyMode(entry->status))) {
    return DosError::kAccessDenied;
  }
  const int flags = access == kDosAccessRead    ? O_RDONLY
                    : access == kDosAccessWrite ? O_WRONLY
                                                : O_RDWR;
  // Read and write where the host allows it, whatever the access: a lock
  // takes a descriptor that writes, a sharing mark one that reads (the
  // access is checked on every call).
  int fd = -EACCES;
  // On a read-only drive `fd` keeps its -EACCES, so the open below is the only one tried.
  // Elsewhere that open is the fallback, as for a file this user may read but not write.
  if (!where->drive->read_only())
    fd = where->drive->OpenBeneath(entry->host_path, O_RDWR | O_NOCTTY);
  if (fd < 0) fd = where->drive->OpenBeneath(entry->host_path, flags | O_NOCTTY);
  if (fd < 0) return FromErrno(-fd);
  return AddFile(HostFd(fd), mode, ReadOnlyMode(entry->status), *where, entry->host_path);
}

DosError DosFiles::Close(uint16_t handle) {
  if (FileAt(handle) == nullptr) return DosError::kInvalidHandle;
  return handles_.Close(handle);
}

DosResult<uint16_t> DosFiles::Read(uint16_t handle, std::span<uint8_t> buffer) {
  const std::shared_ptr<DosOpenFile> file = FileAt(handle);
  if (file == nullptr) return DosError::kInvalidHandle;
  // The descriptor may well allow reading on a handle opened for writing only, so this test, not
  // the host, enforces the DOS access mode.
  if (!file->readable()) return DosError::kAccessDenied;
  // The count goes back in 16 bits, so a longer buffer is served only up to 65535 bytes.
  if (buffer.size() > 0xFFFF) buffer = buffer.first(0xFFFF);
  // Asked once for the whole request before any byte moves, so a refused read leaves the position
  // where it was.
  if (LockedElsewhere(*file, buffer.size(), false)) return DosError::kLockViolation;
  size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::read(file->fd.get(), buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Once some bytes are in the buffer the position has moved, so their count is returned and the
    // error is dropped; a failure on the first read is error 5.
    if (n < 0)
      return done > 0 ? DosResult<uint16_t>(static_cast<uint16_t>(done))
                      : DosResult<uint16_t>(DosError::kAccessDenied);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<uint16_t>(done);
}

DosResult<uint16_t> DosFiles::Write(uint16_t handle, std::span<const uint8_t> data) {
  const std::shared_ptr<DosOpenFile> file = FileAt(handle);
  if (file == nullptr) return DosError::kInvalidHandle;
  if (!file->writable() || file->read_only_drive) return DosError::kAccessDenied;
  const int fd = file->fd.get();
  // With the position at 100, a 40-byte file grows to 100 bytes and a 300-byte one is cut to 100.
  if (data.empty()) {
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(fd, position) != 0) return DosError::kAccessDenied;
    return uint16_t{0};
  }
  if (data.size() > 0xFFFF) data = data.first(0xFFFF);
  if (LockedElsewhere(*file, data.size(), true)) return DosError::kLockViolation;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A full disk is a short count, as DOS reports it; other failures
    // before anything was written are a refusal.
    if (n <= 0) {
      // If 60 of 100 bytes are written before the disk fills, the result is 60; if it was full
      // from the start, the result is 0 and not an error.
      if (done == 0 && n < 0 && errno != ENOSPC && errno != EDQUOT) return DosError::kAccessDenied;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<uint16_t>(done);
}

DosResult<uint32_t> DosFiles::Seek(uint16_t handle, uint32_t offset, uint8_t origin) {
  const std::shared_ptr<DosOpenFile> file = FileAt(handle);
  if (file == nullptr) return DosError::kInvalidHandle;
  const int fd = file->fd.get();
  int64_t base = 0;
  // An offset of FFFFFFF0h is -16 here, so from the end of a 100-byte file it leads to 84. From
  // the start the same value is 4294967280.
  int64_t distance = static_cast<int32_t>(offset);
  switch (static_cast<DosSeekFrom>(origin)) {
    case DosSeekFrom::kStart:
      distance = offset;
      break;
    case DosSeekFrom::kCurrent:
      base = ::lseek(fd, 0, SEEK_CUR);
      break;
    case DosSeekFrom::kEnd: {
      struct stat status {};
      // The size comes from fstat because seeking to the end would move the position before the
      // target is known to be valid.
      base = ::fstat(fd, &status) == 0 ? status.st_size : -1;
      break;
    }
    default:
      return DosError::kInvalidFunction;
  }
  if (base < 0) return DosError::kAccessDenied;
  // Summed in 64 bits, so results below zero or past 4 GiB show up as such instead of wrapping.
  // The descriptor moves only after the range check.
  const int64_t position = base + distance;
  if (position < 0 || position > kLargestPosition) return DosError::kSeekError;
  if (::lseek(fd, position, SEEK_SET) < 0) return DosError::kSeekError;
  return static_cast<uint32_t>(position);
}

DosResult<DosDateTime> DosFiles::GetFileTime(uint16_t handle) const {
  const std::shared_ptr<DosOpenFile> file = FileAt(handle);
  if (file == nullptr) return DosError::kInvalidHandle;
  struct stat status {};
  if (::fstat(file->fd.get(), &status) != 0) return DosError::kAccessDenied;
  return PackDosDateTime(status.st_mtime);
}

DosError DosFiles::SetFileTime(uint16_t handle, DosDateTime stamp) {
  const std::shared_ptr<DosOpenFile> file = FileAt(handle);
  if (file == nullptr) return DosError::kInvalidHandle;
  if (file->read_only_drive) return DosError::kAccessDenied;
  // The access time is left alone and the modification time is set to a whole second.
  const timespec times[2] = {{0, UTIME_OMIT}, {UnpackDosDateTime(stamp), 0}};
  return ::futimens(file->fd.get(), times) == 0 ? DosError::kNone : DosError::kAccessDenied;
}

DosError DosFiles::Commit(uint16_t handle) {
  const std::shared_ptr<DosOpenFile> file = FileAt(handle);
  if (file == nullptr) return DosError::kInvalidHandle;
  // Nothing can have been written through a handle without write access, so there is nothing to
  // flush and the call succeeds.
  if (file->writable() && ::fsync(file->fd.get()) != 0) return DosError::kAccessDenied;
  return DosError::kNone;
}

void DosFiles::CommitAll() {
  for (int handle = 0; handle < handles_.size(); ++handle) {
    // The result is dropped so that one file that fails to flush does not keep the rest from being
    // flushed.
    if (FileAt(static_cast<uint16_t>(handle)) != nullptr) Commit(static_cast<uint16_t>(handle));
  }
}

DosError DosFiles::Lock(uint16_t handle, uint32_t offset, uint32_t length) {
  const std::shared_ptr<DosOpenFile> file = FileAt(handle);
  if (file == nullptr) return DosError::kInvalidHandle;
  const DosRegion region{offset, length};
  // Regions this open already holds are caught here from its own list; LockRegion then answers for
  // the other opens.
  for (const DosRegion& held : file->locked) {
    if (held.Overlaps(region)) return DosError::kLockViolation;
  }
  if (const DosError refused = LockRegion(file->fd.get(), region); refused != DosError::kNone) {
    return refused;
  }
  // Recorded only after the host lock is taken, so `locked` lists just the regions Unlock can give
  // back.
  file->locked.push_back(region);
  return DosError::kNone;
}

DosError DosFiles::Unlock(uint16_t handle, uint32_t offset, uint32_t length) {
  const std::shared_ptr<DosOpenFile> file = FileAt(handle);
  if (file == nullptr) return DosError::kInvalidHandle;
  // Offset and length must both match. After locking 100 bytes at 0, unlocking 50 bytes at 0 is
  // error 21h and the lock stays whole.
  const auto held = std::find(file->locked.begin(), file->locked.end(), DosRegion{offset, length});
  if (held == file->locked.end()) return DosError::kLockViolation;
  // Done before the erase, which invalidates `held`.
  UnlockRegion(file->fd.get(), *held);
  file->locked.erase(held);
  return DosError::kNone;
}

}  // namespace fossilkit::dos
