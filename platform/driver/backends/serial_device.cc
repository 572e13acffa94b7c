#include "platform/driver/backends/serial_device.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>
#include <stdexcept>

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

// The PID a lock file names, or 0 when it names none.
pid_t ReadLockOwner(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  long pid = 0;
  if (std::fscanf(file, "%ld", &pid) != 1) pid = 0;
  std::fclose(file);
  return static_cast<pid_t>(pid);
}

bool ProcessAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// nullptr when no lock directory can be written (an unprivileged user
// without the lock group): then the flock alone guards the device.
std::unique_ptr<PortHolding> TakeLockFile(const std::string& device) {
  const std::string name = LockFileName(device);
  // A lock directory of the user's choice replaces the standard ones (as
  // for a system whose serial programs agree on another place).
  std::vector<std::string> directories(std::begin(kLockDirectories), std::end(kLockDirectories));
  if (const char* chosen = std::getenv(kLockDirectoryEnvironment); chosen != nullptr && *chosen)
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
      if (ProcessAlive(owner)) throw std::runtime_error("in use by process " + std::to_string(owner));
      ::unlink(path.c_str());  // stale: its process is gone
    }
  }
  return nullptr;
}

}  // namespace

std::string LockFileName(const std::string& path) {
  std::string name = path.rfind("/dev/", 0) == 0 ? path.substr(5) : path;
  for (char& c : name)
    if (c == '/') c = '_';
  return "LCK.." + name;
}

SerialDevice OpenSerialDevice(const std::string& path) {
  SerialDevice device;
  device.lock = TakeLockFile(path);
  device.fd.Reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!device.fd) throw std::runtime_error(ErrnoText(errno));
  if (!::isatty(device.fd.get())) throw std::runtime_error("not a terminal device");
  if (::flock(device.fd.get(), LOCK_EX | LOCK_NB) != 0)
    throw std::runtime_error(errno == EWOULDBLOCK ? "in use by another program" : ErrnoText(errno));
  ::ioctl(device.fd.get(), TIOCEXCL);
  return device;
}

}  // namespace fossilkit::driver
