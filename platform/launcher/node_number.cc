// SPDX-License-Identifier: MIT
#include "platform/launcher/node_number.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace fossilkit::launcher {
namespace {

// Whatever the creator's umask: a node of another user (a later dynamic
// user, a node of the same group) must be able to open the file to lock it.
// Nobody writes to it, so nobody needs write permission.
constexpr mode_t kLockFileMode = 0444;

// The directory, made if missing; a descriptor of it, or -1 with errno set.
int OpenDirectory(const std::string& directory) {
  if (::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool Usable(const std::string& directory) {
  const int fd = OpenDirectory(directory);
  if (fd < 0) return false;
  ::close(fd);
  return ::access(directory.c_str(), W_OK) == 0;
}

// The lock file `name` in `dir`, made when missing; -1 with errno set.
// Read-only is enough to lock. Never through a link, so the directory's
// writers cannot aim it; never waiting, so a FIFO planted there cannot hold
// the node up. An existing file is opened without O_CREAT, which a sticky
// directory refuses for another user's file (fs.protected_regular); only a
// file this call made itself (O_EXCL) has its mode set.
int OpenLockFile(int dir, const char* name) {
  constexpr int kOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (;;) {
    int fd = ::openat(dir, name, kOpen);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::openat(dir, name, kOpen | O_CREAT | O_EXCL, kLockFileMode);
    if (fd >= 0) {
      if (::fchmod(fd, kLockFileMode) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
      }
      return fd;
    }
    if (errno != EEXIST) return -1;
    // Another node made it in between: open theirs.
  }
}

}  // namespace

HeldNode TakeFreeNode(const std::string& directory) {
  const driver::OwnedFd dir(OpenDirectory(directory));
  if (!dir) throw std::runtime_error(directory + ": " + driver::ErrnoText(errno));
  struct stat dir_info {};
  if (::fstat(dir.get(), &dir_info) != 0)
    throw std::runtime_error(directory + ": " + driver::ErrnoText(errno));
  // Anyone could remove a held number's file there and so hand the number
  // out twice.
  if ((dir_info.st_mode & S_IWOTH) != 0 && (dir_info.st_mode & S_ISVTX) == 0)
    throw std::runtime_error(directory + " is writable by every user and not sticky");
  for (int number = 1; number <= kHighestNode; ++number) {
    const std::string name = "node." + std::to_string(number);
    driver::OwnedFd lock(OpenLockFile(dir.get(), name.c_str()));
    if (!lock) throw std::runtime_error(directory + "/" + name + ": " + driver::ErrnoText(errno));
    struct stat info {};
    if (::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode))
      throw std::runtime_error(directory + "/" + name + " is not a regular file");
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return HeldNode{number, std::move(lock)};
    if (errno != EWOULDBLOCK)
      throw std::runtime_error(directory + "/" + name + ": " + driver::ErrnoText(errno));
  }
  throw std::runtime_error(directory + ": all " + std::to_string(kHighestNode) +
                           " node numbers are in use");
}

std::string DefaultNodeDirectory() {
  const std::string system = "/run/fossilkit";
  if (Usable(system)) return system;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') return std::string(runtime) + "/fossilkit";
  return {};
}

}  // namespace fossilkit::launcher
