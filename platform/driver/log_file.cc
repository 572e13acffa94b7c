// SPDX-License-Identifier: MIT
#include "platform/driver/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <stdexcept>

namespace fossilkit::driver {
namespace {

constexpr std::string_view kHandedPrefix = "fd:";

[[noreturn]] void Refuse(const std::string& path, const std::string& cause) {
  throw std::runtime_error(path + ": " + cause);
}

// Why a file that is there cannot be the log; empty when it can.
std::string Unsuitable(const struct stat& info) {
  if (S_ISFIFO(info.st_mode)) return "is a FIFO, not a regular file (hand a pipe over as fd:N)";
  if (!S_ISREG(info.st_mode)) return "is " + FileKindText(info.st_mode) + ", not a regular file";
  if (info.st_uid != ::geteuid())
    return "belongs to user " + std::to_string(info.st_uid) + ", not to this user (" +
           std::to_string(::geteuid()) + ")";
  return {};
}

}  // namespace

int HandedDescriptor(std::string_view name) {
  if (name.substr(0, kHandedPrefix.size()) != kHandedPrefix) return -1;
  const std::string_view digits = name.substr(kHandedPrefix.size());
  // Digits only: from_chars alone would take a sign.
  const bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
  int fd = -1;
  if (!all_digits ||
      std::from_chars(digits.data(), digits.data() + digits.size(), fd).ec != std::errc())
    Refuse(std::string(name), "\"" + std::string(digits) + "\" is not a descriptor number");
  if (::fcntl(fd, F_GETFD) < 0)
    Refuse(std::string(name), "descriptor " + std::to_string(fd) + " is not open");
  return fd;
}

OwnedFd OpenLogFile(const std::string& path) {
  // Looked at first, so that a device is never opened (a serial line would
  // raise DTR) and another user's file never emptied; the descriptor is
  // looked at again below, since the name may change hands in between.
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (const std::string why = Unsuitable(info); !why.empty()) Refuse(path, why);
  } else if (errno != ENOENT) {
    Refuse(path, ErrnoText(errno));
  }
  OwnedFd file(::open(path.c_str(),
                      O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (!file) {
    const int error = errno;
    if (::lstat(path.c_str(), &info) == 0)
      if (const std::string why = Unsuitable(info); !why.empty()) Refuse(path, why);
    Refuse(path, ErrnoText(error));
  }
  if (::fstat(file.get(), &info) != 0) Refuse(path, ErrnoText(errno));
  if (const std::string why = Unsuitable(info); !why.empty()) Refuse(path, why);
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      ::ftruncate(file.get(), 0) != 0)
    Refuse(path, ErrnoText(errno));
  return file;
}

OwnedFd TakeLogFile(std::string_view name) {
  if (const int fd = HandedDescriptor(name); fd >= 0) {
    OwnedFd file(fd);
    SetCloseOnExec(file.get(), true);
    return file;
  }
  return OpenLogFile(std::string(name));
}

}  // namespace fossilkit::driver
