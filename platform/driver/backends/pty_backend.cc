#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/driver/backends/backends.h"
#include "platform/driver/backends/pty.h"
#include "platform/driver/backends/stream_pump.h"
#include "platform/driver/backends/termios_settings.h"

namespace fossilkit::driver {
namespace {

// While no peer holds the slave the master reports POLLHUP without pause, so
// it is not polled then; it is looked at this often instead.
constexpr auto kPeerCheckInterval = std::chrono::milliseconds(20);

bool SlaveHeldOpen(int master) {
  pollfd entry{master, 0, 0};
  return ::poll(&entry, 1, 0) == 0 || (entry.revents & POLLHUP) == 0;
}

class PtyBackend final : public Backend {
 public:
  PtyBackend(OwnedFd master, std::unique_ptr<PortHolding> holding)
      : master_(std::move(master)),
        slave_path_(SlavePathOf(master_.get())),
        holding_(std::move(holding)),
        pump_(MakeRawCodec()) {}

  std::string Describe() const override { return "pty " + slave_path_; }

  TimePoint AddPollFds(std::vector<pollfd>& fds, const PollWants& wants, TimePoint now) override {
    if (!pump_.attached()) return std::min(next_check_, now + kPeerCheckInterval);
    fds.push_back(pump_.PollEntry(wants));
    return pump_.ReadyForDriver(wants) ? now : TimePoint::max();
  }

  void Service(std::span<const pollfd> polled, TimePoint now) override {
    if (!pump_.attached()) {
      if (now < next_check_) return;
      next_check_ = now + kPeerCheckInterval;
      if (SlaveHeldOpen(master_.get())) pump_.Attach(master_.get());
      return;
    }
    const short revents = polled.empty() ? 0 : polled.front().revents;
    if (!pump_.Service(revents) || pump_.broken()) {
      pump_.Detach();
      next_check_ = now + kPeerCheckInterval;
    }
  }

  size_t Send(std::span<const uint8_t> bytes, TimePoint /*now*/) override {
    // No peer: the bytes go out to nowhere, as from a UART with nothing attached.
    if (!pump_.attached()) return bytes.size();
    return pump_.Send(bytes);
  }

  size_t Receive(std::span<uint8_t> into, TimePoint /*now*/) override { return pump_.Receive(into); }

  bool Carrier() const override { return pump_.attached(); }

  void SetLine(const LineSettings& settings) override {
    // The peer on the slave can see the rate the program chose.
    termios current{};
    if (::tcgetattr(master_.get(), &current) != 0) return;
    StoreLineSettings(settings, current);
    ::tcsetattr(master_.get(), TCSANOW, &current);
  }

 private:
  OwnedFd master_;
  std::string slave_path_;
  std::unique_ptr<PortHolding> holding_;
  StreamPump pump_;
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
