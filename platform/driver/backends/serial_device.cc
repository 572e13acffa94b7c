// SPDX-License-Identifier: MIT
#include "platform/driver/backends/serial_device.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <vector>

#include "platform/runtime/environment.h"

namespace fossilkit::driver {
namespace {

constexpr const char* kLockDirectories[] = {"/var/lock", "/run/lock"};

class LockFile final : public PortHolding {
 public:
  explicit LockFile(std::string path) : path_(std::move(path)) {}
  ~LockFile() override { ::unlink(path_.c_str()); }

 private:
  std::string path_;
};

// The PID a lock file names, or 0 when it names none. The lock directory is
// writable by others, so what is found there is read without following a
// link or waiting on a FIFO, and anything but a regular file is refused
// rather than taken for a stale lock and removed.
pid_t ReadLockOwner(const std::string& path) {
  const auto refuse_unless_regular = [&](const struct stat& info) {
    if (!S_ISREG(info.st_mode))
      throw std::runtime_error("lock file " + path + " is " + FileKindText(info.st_mode) +
                               ", not a regular file");
  };
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  refuse_unless_regular(info);  // before opening: a device is never opened
  OwnedFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return 0;
  if (::fstat(file.get(), &info) == 0) refuse_unless_regular(info);  // swapped since
  char text[32] = {};
  const ssize_t n = ::read(file.get(), text, sizeof text - 1);
  if (n <= 0) return 0;
  return static_cast<pid_t>(std::strtol(text, nullptr, 10));
}

bool ProcessAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// nullptr when no lock directory can be written (an unprivileged user
// without the lock group): then the flock alone guards the device.
std::unique_ptr<PortHolding> TakeLockFile(const std::string& device) {
  const std::string name = LockFileName(device);
  // A lock directory of the user's choice replaces the standard ones (as
  // for a system whose serial programs agree on another place).
  std::vector<std::string> directories(std::begin(kLockDirectories), std::end(kLockDirectories));
  if (const char* chosen = std::getenv(runtime::kLockDirectoryEnvironment);
      chosen != nullptr && *chosen)
    directories = {chosen};
  for (const std::string& directory : directories) {
    if (::access(directory.c_str(), W_OK) != 0) continue;
    const std::string path = directory + "/" + name;
    for (int attempt = 0; attempt < 2; ++attempt) {
      OwnedFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
      if (file) {
        char text[16];
        const int size = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
        if (::write(file.get(), text, static_cast<size_t>(size)) != size) {
          ::unlink(path.c_str());
          throw std::runtime_error("cannot write lock file " + path + ": " + ErrnoText(errno));
        }
        return std::make_unique<LockFile>(path);
      }
      if (errno != EEXIST) break;
      const pid_t owner = ReadLockOwner(path);
      if (ProcessAlive(owner))
        throw std::runtime_error("in use by process " + std::to_string(owner));
      ::unlink(path.c_str());  // stale: its process is gone
    }
  }
  return nullptr;
}

// The driver of a tty's device. Newer kernels put a port and its
// controller (the serial-base bus) between a tty and the hardware's driver;
// those are passed over.
std::string DriverOf(const std::string& device) {
  std::error_code error;
  std::filesystem::path at = std::filesystem::canonical(device, error);
  if (error) return {};
  for (int level = 0; level < 4 && !at.empty(); ++level, at = at.parent_path()) {
    const std::filesystem::path driver = std::filesystem::canonical(at / "driver", error);
    if (error) return {};
    if (driver.parent_path().parent_path().filename() != "serial-base")
      return driver.filename().string();
  }
  return {};
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// What a person would call the device: a USB adapter's maker and product
// as it reports them, from the USB device above the tty's interface; empty
// for a port that reports none.
std::string DescriptionOf(const std::string& device) {
  std::error_code error;
  std::filesystem::path at = std::filesystem::canonical(device, error);
  if (error) return {};
  for (int level = 0; level < 3 && !at.empty(); ++level, at = at.parent_path()) {
    const std::string product = ReadFirstLine(at / "product");
    if (product.empty()) continue;
    const std::string maker = ReadFirstLine(at / "manufacturer");
    return maker.empty() || product.rfind(maker, 0) == 0 ? product : maker + " " + product;
  }
  return {};
}

std::vector<std::string> DirectoryNames(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(path, error))
    names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<SerialDeviceInfo> ListSerialDevices(const std::string& root) {
  std::map<std::string, SerialDeviceInfo> found;
  const std::string ttys = root + "/sys/class/tty/";
  for (const std::string& name : DirectoryNames(ttys)) {
    const std::string device = ttys + name + "/device";
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0) continue;  // a virtual terminal, a pty: no device
    const std::string driver = DriverOf(device);
    // The standard ports are all listed whether a UART is there or not;
    // the serial core's type 0 says none answered.
    if (ReadFirstLine(ttys + name + "/type") == "0") continue;
    std::string path = "/dev/" + name;
    std::replace(path.begin(), path.end(), '!', '/');
    found[path] = SerialDeviceInfo{path, driver, DescriptionOf(device), {}};
  }
  const std::string by_id = root + "/dev/serial/by-id/";
  for (const std::string& name : DirectoryNames(by_id)) {
    char* target = ::realpath((by_id + name).c_str(), nullptr);
    if (target == nullptr) continue;
    std::string path = target;
    std::free(target);
    if (!root.empty() && path.rfind(root, 0) == 0) path.erase(0, root.size());
    SerialDeviceInfo& entry = found[path];
    entry.path = path;
    entry.by_id.push_back("/dev/serial/by-id/" + name);
  }
  std::vector<SerialDeviceInfo> devices;
  for (auto& [path, entry] : found) devices.push_back(std::move(entry));
  return devices;
}

std::string LockFileName(const std::string& path) {
  std::string name = path.rfind("/dev/", 0) == 0 ? path.substr(5) : path;
  for (char& c : name)
    if (c == '/') c = '_';
  return "LCK.." + name;
}

SerialDevice OpenSerialDevice(const std::string& path) {
  SerialDevice device;
  char* resolved = ::realpath(path.c_str(), nullptr);
  const std::string lock_name = resolved != nullptr ? resolved : path;
  std::free(resolved);
  device.lock = TakeLockFile(lock_name);
  device.fd.Reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!device.fd) throw std::runtime_error(ErrnoText(errno));
  if (!::isatty(device.fd.get())) throw std::runtime_error("not a terminal device");
  if (::flock(device.fd.get(), LOCK_EX | LOCK_NB) != 0)
    throw std::runtime_error(errno == EWOULDBLOCK ? "in use by another program" : ErrnoText(errno));
  ::ioctl(device.fd.get(), TIOCEXCL);
  return device;
}

}  // namespace fossilkit::driver
