// SPDX-License-Identifier: MIT
// Opening a serial device the way Linux serial programs do, so that two
// programs never share one line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/driver/backends/backends.h"
#include "platform/driver/backends/owned_fd.h"

namespace fossilkit::driver {

struct SerialDevice {
  OwnedFd fd;
  std::unique_ptr<PortHolding> lock;  // the UUCP lock file, removed when released
};

// Opens `path` non-blocking without becoming its controlling terminal, takes
// the UUCP lock file (/var/lock or /run/lock, or the directory
// FOSSILKIT_LOCK_DIR names; "LCK..NAME" holding our PID; a stale one from a
// dead process is replaced) and an exclusive flock, and sets TIOCEXCL. Throws std::runtime_error
// with the cause ("in use by process 1234", "No such file or directory", "not a terminal").
SerialDevice OpenSerialDevice(const std::string& path);

// "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3. The lock
// is taken under the name of the resolved path, so that every name of one
// device (/dev/serial/by-id/..., a symbolic link) takes the same lock.
std::string LockFileName(const std::string& path);

struct SerialDeviceInfo {
  std::string path;                // "/dev/ttyUSB0"
  std::string driver;              // "ftdi_sio"; empty when unknown
  std::string description;         // "FTDI FT232R USB UART"; empty when unknown
  std::vector<std::string> by_id;  // its names under /dev/serial/by-id
};

// The serial devices of this machine, from /sys/class/tty (those with a
// device behind them; a standard port only when a UART answers; a USB
// adapter described as it describes itself) and
// /dev/serial/by-id, by path. `root` is prefixed to /sys and /dev (for
// tests; empty for the machine's own).
std::vector<SerialDeviceInfo> ListSerialDevices(const std::string& root = "");

}  // namespace fossilkit::driver
