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

}  // namespace

HeldNode TakeFreeNode(const std::string& directory) {
  const driver::OwnedFd dir(OpenDirectory(directory));
  if (!dir) throw std::runtime_error(directory + ": " + driver::ErrnoText(errno));
  for (int number = 1; number <= kHighestNode; ++number) {
    const std::string name = "node." + std::to_string(number);
    // Read-only is enough to lock, so nodes of other users share the files;
    // never through a link, so the directory's writers cannot aim it.
    driver::OwnedFd lock(
        ::openat(dir.get(), name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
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
