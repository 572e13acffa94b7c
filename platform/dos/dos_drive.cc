// SPDX-License-Identifier: MIT
#include "platform/dos/dos_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>

#include "platform/dos/dos_name.h"

namespace fossilkit::dos {
namespace {

// A directory stream over a descriptor it takes, closed with it.
class DirectoryStream {
 public:
  explicit DirectoryStream(int fd) : dir_(fd >= 0 ? fdopendir(fd) : nullptr) {
    // fdopendir takes over the descriptor only when it succeeds, so after a failure it must be
    // closed here or it would leak.
    if (fd >= 0 && dir_ == nullptr) ::close(fd);
  }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  ~DirectoryStream() {
    if (dir_ != nullptr) closedir(dir_);
  }
  bool valid() const { return dir_ != nullptr; }
  // Every name but "." and "..".
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    // Needs valid() to be true, since dir_ is used unchecked. The stream is read to its end and
    // not rewound, so a second call would find nothing.
    while (dirent* entry = readdir(dir_)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    return names;
  }

 private:
  DIR* dir_;
};

}  // namespace

std::string JoinHostPath(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

uint8_t DosAttributes(const DosEntry& entry) {
  // Tested before the mode, so a directory never shows as read-only, even where its owner may not
  // write.
  if (entry.directory()) return kDosDirectory;
  return (entry.status.st_mode & S_IWUSR) == 0 ? (kDosArchive | kDosReadOnly) : kDosArchive;
}

DosDriveOpened DosDrive::Open(const std::string& host_root, DriveAccess access) {
  // O_PATH needs no read permission on the directory itself; the descriptor only serves as the
  // starting point for openat2 and for fstatvfs.
  const int fd = ::open(host_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {nullptr, errno};
  return {std::unique_ptr<DosDrive>(new DosDrive(HostFd(fd), access == DriveAccess::kReadOnly)), 0};
}

int DosDrive::OpenBeneath(const std::string& host_path, int flags, mode_t mode) const {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // The root's host path is "", which the kernel would refuse with ENOENT, so it is opened as ".".
  const char* path = host_path.empty() ? "." : host_path.c_str();
  for (;;) {
    const long fd = ::syscall(SYS_openat2, root_.get(), path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EINTR) return -errno;
  }
}

bool DosDrive::RootStatvfs(struct statvfs& out) const { return ::fstatvfs(root_.get(), &out) == 0; }

DosResult<DosEntry> DosDrive::Resolve(std::string dos_name, std::string host_path) const {
  // With O_PATH the entry is located but not opened for I/O: an unreadable file still resolves and
  // a FIFO cannot block. Links are followed, so the status below is the target's.
  const HostFd fd(OpenBeneath(host_path, O_PATH));
  if (!fd.valid()) return DosError::kFileNotFound;
  DosEntry entry;
  if (::fstat(fd.get(), &entry.status) != 0) return DosError::kFileNotFound;
  // Devices, sockets and FIFOs count as not found, which keeps them out of lookups and listings
  // alike.
  if (!S_ISREG(entry.status.st_mode) && !S_ISDIR(entry.status.st_mode)) {
    return DosError::kFileNotFound;
  }
  const size_t slash = host_path.rfind('/');
  entry.host_name = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
  entry.dos_name = std::move(dos_name);
  // Moved last, because host_name is cut from host_path above.
  entry.host_path = std::move(host_path);
  return entry;
}

DosResult<DosEntry> DosDrive::FindEntry(const std::string& host_directory,
                                        const std::string& dos_name) const {
  // The name in capitals comes first in byte order among its case
  // variants, so when it resolves no listing is needed.
  DosResult<DosEntry> exact = Resolve(dos_name, JoinHostPath(host_directory, dos_name));
  if (exact) return exact;
  DirectoryStream directory(OpenBeneath(host_directory, O_RDONLY | O_DIRECTORY));
  if (!directory.valid()) return DosError::kPathNotFound;
  std::vector<std::string> candidates;
  for (std::string& name : directory.Names()) {
    // HostDosName gives no value for a name that is not 8.3, and an empty optional equals no
    // string, so such names drop out here.
    if (HostDosName(name) == dos_name) candidates.push_back(std::move(name));
  }
  // readdir's order is arbitrary; sorting makes the choice repeatable. Of "file.txt" and
  // "File.txt" the latter is tried first, and a candidate that does not resolve gives way to the
  // next.
  std::sort(candidates.begin(), candidates.end());
  for (const std::string& name : candidates) {
    DosResult<DosEntry> entry = Resolve(dos_name, JoinHostPath(host_directory, name));
    if (entry) return entry;
  }
  return DosError::kFileNotFound;
}

DosResult<std::vector<DosEntry>> DosDrive::List(const std::string& host_directory) const {
  DirectoryStream directory(OpenBeneath(host_directory, O_RDONLY | O_DIRECTORY));
  if (!directory.valid()) return DosError::kPathNotFound;
  // DOS name -> its host names in byte order.
  std::map<std::string, std::vector<std::string>> by_dos_name;
  for (std::string& name : directory.Names()) {
    if (std::optional<std::string> dos_name = HostDosName(name)) {
      by_dos_name[*dos_name].push_back(std::move(name));
    }
  }
  std::vector<DosEntry> entries;
  for (auto& [dos_name, host_names] : by_dos_name) {
    std::sort(host_names.begin(), host_names.end());
    for (const std::string& name : host_names) {
      DosResult<DosEntry> entry = Resolve(dos_name, JoinHostPath(host_directory, name));
      // The first host name that resolves stands for the DOS name and ends the search; if none
      // does, the DOS name is left out of the listing.
      if (entry) {
        entries.push_back(std::move(*entry));
        break;
      }
    }
  }
  return entries;
}

// Walks down from the root, finding each component in the host directory found before it, so SUB,
// DATA may become "sub/Data". No components at all give "", the root. Whatever the lookup's error,
// the caller gets kPathNotFound.
DosResult<std::string> DosDrive::FindDirectory(const DosComponents& directory) const {
  std::string host_path;
  for (const std::string& component : directory) {
    DosResult<DosEntry> entry = FindEntry(host_path, component);
    if (!entry || !entry->directory()) return DosError::kPathNotFound;
    host_path = std::move(entry->host_path);
  }
  return host_path;
}

bool LeadsTo(const DosDrive& drive, const std::string& host_path, int fd) {
  const HostFd named(drive.OpenBeneath(host_path, O_PATH));
  struct stat by_name {
  }, by_fd{};
  // An inode number is unique only within its file system, so the device is compared too. A path
  // that does not open, or a failed fstat, counts as not leading there.
  return named.valid() && ::fstat(named.get(), &by_name) == 0 && ::fstat(fd, &by_fd) == 0 &&
         by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

}  // namespace fossilkit::dos
