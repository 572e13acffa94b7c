// SPDX-License-Identifier: MIT
#include "platform/driver/port_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace fossilkit::driver {
namespace {

// Everything undone when a port closes is undone here by destructors: each holding records what it
// changed, and letting go of it puts that back. The factory functions first do or read the thing
// and build the holding last, so a failed step leaves nothing to undo. Holdings can be null, and
// joining two of them copes with that, so callers can chain them without testing.
constexpr std::string_view kPtsDirectory = "/dev/pts/";

// Gives an empty string when `link` can't be read or is no symbolic link; readlink adds no
// terminating zero, so the length comes from its result.
std::string ReadLink(const std::string& link) {
  char target[PATH_MAX];
  const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
  return size > 0 ? std::string(target, static_cast<size_t>(size)) : std::string();
}

class PtyLink final : public PortHolding {
 public:
  PtyLink(std::string link, std::string target)
      : link_(std::move(link)), target_(std::move(target)) {}
  ~PtyLink() override {
    // Compared again at the end because a later run may have pointed the same name at its own pty;
    // that link must survive.
    if (ReadLink(link_) == target_) ::unlink(link_.c_str());
  }

 private:
  std::string link_;
  std::string target_;
};

class DeviceSettings final : public PortHolding {
 public:
  DeviceSettings(OwnedFd device, const termios& settings, bool hang_up_on_exit)
      : device_(std::move(device)), settings_(settings) {
    if (!hang_up_on_exit) settings_.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  }
  // The body runs before the members are destroyed, so `device_` is still open here.
  ~DeviceSettings() override { ::tcsetattr(device_.get(), TCSANOW, &settings_); }

 private:
  OwnedFd device_;  // a duplicate, so the settings can be put back after the port's own closed
  termios settings_;
};

class BothHeld final : public PortHolding {
 public:
  BothHeld(std::unique_ptr<PortHolding> first, std::unique_ptr<PortHolding> second)
      : first_(std::move(first)), second_(std::move(second)) {}

 private:
  std::unique_ptr<PortHolding> first_;
  std::unique_ptr<PortHolding> second_;  // goes first
};

}  // namespace

std::unique_ptr<PortHolding> MakePtyLink(const std::string& link, const std::string& target) {
  struct stat existing {};
  // lstat looks at the link itself; stat would follow a stale link and report it as absent.
  if (::lstat(link.c_str(), &existing) == 0) {
    if (!S_ISLNK(existing.st_mode))
      throw std::runtime_error(link + " exists and is not a symbolic link; it is left as it is");
    const std::string old = ReadLink(link);
    if (old.rfind(kPtsDirectory, 0) != 0)
      throw std::runtime_error(link + " is a symbolic link to " + old +
                               ", not to a pseudo-terminal; it is left as it is");
    // The new pty may have the number of the one the stale link named.
    if (old != target && ::access(old.c_str(), F_OK) == 0)
      throw std::runtime_error(link + " points to " + old + ", which is in use");
    // ENOENT means someone else removed the link since the look above, which is just as good.
    if (::unlink(link.c_str()) != 0 && errno != ENOENT)
      throw std::runtime_error("cannot replace " + link + ": " + ErrnoText(errno));
  }
  // symlink never overwrites, so a name created in the meantime ends in the error.
  if (::symlink(target.c_str(), link.c_str()) != 0)
    throw std::runtime_error("cannot make the link " + link + ": " + ErrnoText(errno));
  return std::make_unique<PtyLink>(link, target);
}

std::unique_ptr<PortHolding> KeepDeviceSettings(int device, bool hang_up_on_exit) {
  termios settings{};
  // Null when the settings can't be read, as for a descriptor that is no terminal.
  if (::tcgetattr(device, &settings) != 0) return nullptr;
  OwnedFd copy(::fcntl(device, F_DUPFD_CLOEXEC, 0));
  if (!copy) return nullptr;
  return std::make_unique<DeviceSettings>(std::move(copy), settings, hang_up_on_exit);
}

std::unique_ptr<PortHolding> HoldBoth(std::unique_ptr<PortHolding> first,
                                      std::unique_ptr<PortHolding> second) {
  if (!first) return second;
  if (!second) return first;
  return std::make_unique<BothHeld>(std::move(first), std::move(second));
}

void CheckInherited(int fd) {
  if (::fcntl(fd, F_GETFD) < 0)
    throw std::runtime_error("descriptor " + std::to_string(fd) + " is not open");
}

// A path that exists resolves whole, links included. Otherwise only its directory does: with no
// "new" in /tmp, "/tmp/./new" gives "/tmp/new". If the directory can't be resolved either, the
// path comes back unchanged.
std::string ResolvedPath(const std::string& path) {
  if (char* whole = ::realpath(path.c_str(), nullptr)) {
    std::string resolved = whole;
    std::free(whole);
    return resolved;
  }
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char* parent = ::realpath(directory.c_str(), nullptr);
  if (parent == nullptr) return path;
  std::string resolved = parent;
  std::free(parent);
  // The root is dropped before joining, so "/new" doesn't become "//new".
  return (resolved == "/" ? "" : resolved) + "/" + name;
}

}  // namespace fossilkit::driver
