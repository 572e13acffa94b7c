// Opening a serial device the way Linux serial programs do, so that two
// programs never share one line.
#pragma once

#include <memory>
#include <string>

#include "platform/driver/backends/backends.h"
#include "platform/driver/backends/owned_fd.h"

namespace fossilkit::driver {

struct SerialDevice {
  OwnedFd fd;
  std::unique_ptr<PortHolding> lock;  // the UUCP lock file, removed when released
};

// Names a lock directory to use instead of /var/lock and /run/lock.
inline constexpr const char* kLockDirectoryEnvironment = "FOSSILKIT_LOCK_DIR";

// Opens `path` non-blocking without becoming its controlling terminal, takes
// the UUCP lock file (/var/lock or /run/lock, "LCK..NAME" holding our PID; a
// stale one from a dead process is replaced) and an exclusive flock, and sets
// TIOCEXCL. Throws std::runtime_error with the cause ("in use by process
// 1234", "No such file or directory", "not a terminal").
SerialDevice OpenSerialDevice(const std::string& path);

// "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3.
std::string LockFileName(const std::string& path);

}  // namespace fossilkit::driver
