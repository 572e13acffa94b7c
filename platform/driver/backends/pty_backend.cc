// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/driver/backends/backends.h"
#include "platform/driver/backends/pty.h"
#include "platform/driver/backends/pumped_backend.h"
#include "platform/driver/backends/termios_settings.h"

namespace fossilkit::driver {
namespace {

// While no peer holds the slave the master reports POLLHUP without pause, so
// it is not polled then. What wakes the port instead is a watch on the slave
// (every open and close of it); where the kernel refuses one, the master is
// looked at this often.
constexpr auto kPeerCheckInterval = std::chrono::milliseconds(20);

// The master's state right now: POLLHUP while no peer holds the slave, POLLIN
// while bytes a peer wrote wait (also after that peer has gone again).
short MasterState(int master) {
  pollfd entry{master, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1 ? entry.revents : 0;
}

// The slave, opened from the master itself, so that no path lookup can reach
// another terminal; by its path where the kernel is too old for that.
OwnedFd OpenSlaveOf(int master, const std::string& slave_path) {
  constexpr int kFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
#ifdef TIOCGPTPEER
  OwnedFd slave(::ioctl(master, TIOCGPTPEER, kFlags));
  if (slave) return slave;
#endif
  if (slave_path.empty()) return OwnedFd();
  return OwnedFd(::open(slave_path.c_str(), kFlags));
}

// An inotify descriptor that becomes readable whenever anyone opens or
// closes the slave; invalid where that cannot be had.
OwnedFd WatchSlave(const std::string& slave_path) {
  if (slave_path.empty()) return OwnedFd();
  OwnedFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (watch && ::inotify_add_watch(watch.get(), slave_path.c_str(), IN_OPEN | IN_CLOSE) < 0)
    watch.Reset();
  return watch;
}

void DrainWatch(int watch) {
  alignas(inotify_event) char events[4096];
  while (::read(watch, events, sizeof events) > 0) {
  }
}

// Carrier while a peer holds the slave open. Without one, the bytes sent go
// out to nowhere, as from a UART with nothing attached; the next peer starts
// with what is sent after it came.
class PtyBackend final : public PumpedBackend {
 public:
  PtyBackend(OwnedFd master, std::unique_ptr<PortHolding> holding)
      : PumpedBackend(MakeRawCodec()),
        master_(std::move(master)),
        slave_path_(SlavePathOf(master_.get())),
        holding_(std::move(holding)),
        watch_(WatchSlave(slave_path_)) {
    // The port starts with nothing waiting for a peer, whoever held the
    // master before it.
    DropUnreadOutput();
  }

  std::string Describe() const override { return "pty " + slave_path_; }

  TimePoint AddPollFds(std::vector<pollfd>& fds, const PollWants& wants, TimePoint now) override {
    wants_ = wants;
    if (watch_) fds.push_back(pollfd{watch_.get(), POLLIN, 0});
    if (!pump().attached()) {
      if (look_now_ || pump().ReadyForDriver(wants) || (left_waiting_ && wants.receive)) return now;
      return watch_ ? TimePoint::max() : std::min(next_check_, now + kPeerCheckInterval);
    }
    return PollPump(fds, wants, now);
  }

  void Service(std::span<const pollfd> polled, TimePoint now) override {
    size_t next = 0;
    bool slave_touched = false;
    if (watch_) {
      if (polled.size() > next && polled[next].revents != 0) {
        DrainWatch(watch_.get());
        slave_touched = true;
      }
      ++next;
    }
    if (!pump().attached()) {
      bool look =
          std::exchange(look_now_, false) || slave_touched || (left_waiting_ && wants_.receive);
      if (!watch_ && now >= next_check_) {
        next_check_ = now + kPeerCheckInterval;
        look = true;
      }
      if (look) LookAtTheMaster();
      return;
    }
    const short revents = polled.size() > next ? polled[next].revents : 0;
    if (!ServicePump(revents)) {
      pump().Detach();
      // What the departed peer did not read must not reach the next one.
      DropUnreadOutput();
      next_check_ = now + kPeerCheckInterval;
    }
  }

  // A new peer hears nothing sent before it came, from our buffers either.
  bool OutputNeedsCarrier() const override { return true; }

  std::optional<LineSettings> CurrentLine() const override {
    // Termios calls on the master act on the slave's settings, which are
    // what a peer sees.
    termios current{};
    if (::tcgetattr(master_.get(), &current) != 0) return std::nullopt;
    const LineSettings line = LoadLineSettings(current);
    if (line.rate == 0) return std::nullopt;
    return line;
  }

  void SetLine(const LineSettings& settings) override {
    // The peer on the slave can see the rate the program chose.
    termios current{};
    if (::tcgetattr(master_.get(), &current) != 0) return;
    StoreLineSettings(settings, current);
    ::tcsetattr(master_.get(), TCSANOW, &current);
  }

 private:
  // No peer was attached; one may have come, or a writer may have come and
  // gone (`echo hi > link`) leaving what it wrote.
  void LookAtTheMaster() {
    left_waiting_ = false;
    const short state = MasterState(master_.get());
    if ((state & POLLHUP) == 0) {
      // Nothing the program sent can be waiting for the slave's reader (sent
      // without a peer, it went nowhere); anything there is left from before
      // and is not this peer's.
      DropUnreadOutput();
      pump().Attach(master_.get());
      return;
    }
    if ((state & POLLIN) == 0) return;
    // Taken in as the tail of a hang-up, but only once the driver has room
    // and has taken the last of it, so that what such writers leave waits
    // in the kernel rather than piling up here.
    if (!wants_.receive || pump().ReadyForDriver(wants_)) {
      left_waiting_ = true;
      return;
    }
    pump().Attach(master_.get());
    pump().Service(POLLHUP);
    pump().Detach();
  }

  // Bytes written to the master wait in the slave's input until a reader
  // takes them; only a flush on the slave side drops them (a flush on the
  // master leaves them).
  void DropUnreadOutput() {
    const OwnedFd slave = OpenSlaveOf(master_.get(), slave_path_);
    if (slave) ::tcflush(slave.get(), TCIFLUSH);
  }

  OwnedFd master_;
  std::string slave_path_;
  std::unique_ptr<PortHolding> holding_;
  OwnedFd watch_;
  PollWants wants_;
  bool look_now_ = true;       // at the start: a peer may hold the slave already
  bool left_waiting_ = false;  // a gone writer's bytes wait for the driver to have room
  TimePoint next_check_{};
};

}  // namespace

Pty CreatePty() {
  Pty pty;
  pty.master.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!pty.master) throw std::runtime_error("cannot create a pseudo-terminal: " + ErrnoText(errno));
  if (::grantpt(pty.master.get()) != 0 || ::unlockpt(pty.master.get()) != 0)
    throw std::runtime_error("cannot unlock the pseudo-terminal: " + ErrnoText(errno));
  pty.slave_path = SlavePathOf(pty.master.get());
  termios raw{};
  if (::tcgetattr(pty.master.get(), &raw) == 0) {
    MakeRaw(raw);
    ::tcsetattr(pty.master.get(), TCSANOW, &raw);
  }
  OwnedFd slave(::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!slave) throw std::runtime_error("cannot open " + pty.slave_path + ": " + ErrnoText(errno));
  return pty;
}

std::string SlavePathOf(int master) {
  char path[128];
  if (::ptsname_r(master, path, sizeof path) != 0) return {};
  return path;
}

std::unique_ptr<Backend> MakePtyBackend(OwnedFd master, std::unique_ptr<PortHolding> holding) {
  if (!SetNonBlocking(master.get())) throw std::runtime_error("pty: " + ErrnoText(errno));
  return std::make_unique<PtyBackend>(std::move(master), std::move(holding));
}

}  // namespace fossilkit::driver
