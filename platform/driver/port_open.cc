#include "platform/driver/port_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <stdexcept>

#include "platform/driver/backends/pty.h"
#include "platform/driver/backends/serial_device.h"

namespace fossilkit::driver {
namespace {

constexpr int kDialTimeoutMs = 10000;

// LINK -> the slave, like socat's link option; removed when the port goes if
// it still points there.
class PtyLink final : public PortHolding {
 public:
  PtyLink(std::string link, std::string target) : link_(std::move(link)), target_(std::move(target)) {}
  ~PtyLink() override {
    char current[PATH_MAX];
    const ssize_t size = ::readlink(link_.c_str(), current, sizeof current);
    if (size > 0 && std::string(current, static_cast<size_t>(size)) == target_) ::unlink(link_.c_str());
  }

 private:
  std::string link_;
  std::string target_;
};

std::unique_ptr<PortHolding> MakeLink(const std::string& link, const std::string& target) {
  struct stat existing{};
  if (::lstat(link.c_str(), &existing) == 0) {
    // A link left by an earlier run is replaced; anything else is the user's.
    if (!S_ISLNK(existing.st_mode)) throw std::runtime_error(link + " exists and is not a symbolic link");
    ::unlink(link.c_str());
  }
  if (::symlink(target.c_str(), link.c_str()) != 0)
    throw std::runtime_error("cannot make the link " + link + ": " + ErrnoText(errno));
  return std::make_unique<PtyLink>(link, target);
}

void CheckInherited(int fd) {
  if (::fcntl(fd, F_GETFD) < 0) throw std::runtime_error("descriptor " + std::to_string(fd) + " is not open");
}

}  // namespace

OpenedPort OpenPort(const PortSpec& spec) {
  OpenedPort opened;
  switch (spec.kind) {
    case PortKind::kLoopback:
    case PortKind::kNull:
      break;
    case PortKind::kPty: {
      Pty pty = CreatePty();
      opened.fd = std::move(pty.master);
      opened.where = pty.slave_path;
      if (!spec.path.empty()) opened.holding = MakeLink(spec.path, pty.slave_path);
      break;
    }
    case PortKind::kSerial: {
      SerialDevice device = OpenSerialDevice(spec.path);
      opened.fd = std::move(device.fd);
      opened.holding = std::move(device.lock);
      opened.where = spec.path;
      break;
    }
    case PortKind::kTcp:
    case PortKind::kTelnet:
      opened.address = ResolveTcp(spec.host, spec.tcp_port);
      opened.fd = DialTcp(opened.address, kDialTimeoutMs);
      opened.where = FormatAddress(opened.address);
      break;
    case PortKind::kTcpListen:
    case PortKind::kTelnetListen:
      opened.fd = ListenTcp(ResolveTcp(spec.host, spec.tcp_port));
      opened.where = FormatAddress(LocalAddressOf(opened.fd.get()));
      break;
    case PortKind::kFd:
    case PortKind::kTelnetFd:
      CheckInherited(spec.fd);
      opened.fd.Reset(spec.fd);
      break;
  }
  return opened;
}

OpenedPort AdoptPort(const PortSpec& spec, int fd) {
  CheckInherited(fd);
  OpenedPort opened;
  opened.fd.Reset(fd);
  SetCloseOnExec(fd, true);  // the program's own children get none of it
  switch (spec.kind) {
    case PortKind::kPty:
      opened.where = SlavePathOf(fd);
      break;
    case PortKind::kTcp:
    case PortKind::kTelnet:
      // The launcher dialled; the address comes back for a redial.
      opened.address.size = sizeof opened.address.storage;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&opened.address.storage),
                        &opened.address.size) != 0)
        opened.address = ResolveTcp(spec.host, spec.tcp_port);
      opened.where = FormatAddress(opened.address);
      break;
    case PortKind::kTcpListen:
    case PortKind::kTelnetListen:
      opened.where = FormatAddress(LocalAddressOf(fd));
      break;
    default:
      opened.where = spec.path;
      break;
  }
  return opened;
}

}  // namespace fossilkit::driver
