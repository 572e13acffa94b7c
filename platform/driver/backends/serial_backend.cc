// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <optional>
#include <stdexcept>

#include "platform/driver/backends/backends.h"
#include "platform/driver/backends/pumped_backend.h"
#include "platform/driver/backends/termios_settings.h"

namespace fossilkit::driver {
namespace {

// DCD is asked for this often (there is no event for it); a vanished device
// is looked for again this often.
constexpr auto kModemCheckInterval = std::chrono::milliseconds(50);
constexpr auto kReopenInterval = std::chrono::seconds(1);

bool Unsupported(int err) { return err == ENOTTY || err == EINVAL; }

// A vanished device is a line with nothing attached until it comes back:
// the pump has no descriptor then.
class SerialBackend final : public PumpedBackend {
 public:
  SerialBackend(OwnedFd device, std::string path, bool hang_up_on_exit,
                std::unique_ptr<PortHolding> holding)
      : PumpedBackend(MakeRawCodec()),
        device_(std::move(device)),
        path_(std::move(path)),
        hang_up_on_exit_(hang_up_on_exit),
        holding_(std::move(holding)) {
    if (::tcgetattr(device_.get(), &original_) != 0)
      throw std::runtime_error("cannot read the line settings: " + ErrnoText(errno));
    current_ = original_;
    MakeRaw(current_);
    line_ = LoadLineSettings(current_);
    if (::tcsetattr(device_.get(), TCSANOW, &current_) != 0)
      throw std::runtime_error("cannot set raw mode: " + ErrnoText(errno));
    pump().Attach(device_.get());
    ReadCarrier();
  }

  ~SerialBackend() override {
    if (!device_) return;
    if (hang_up_on_exit_) {
      try {
        SetDtr(false);
      } catch (const std::runtime_error&) {
        // Going anyway: the settings below are put back all the same.
      }
      ::tcsetattr(device_.get(), TCSANOW, &original_);
    } else {
      // Everything as it was, except that closing must not drop DTR.
      termios kept = original_;
      kept.c_cflag &= ~HUPCL;
      ::tcsetattr(device_.get(), TCSANOW, &kept);
    }
  }

  std::string Describe() const override { return "serial " + path_; }

  TimePoint AddPollFds(std::vector<pollfd>& fds, const PollWants& wants, TimePoint now) override {
    const TimePoint check = now + (device_ ? kModemCheckInterval : kReopenInterval);
    if (next_check_ > check) next_check_ = check;
    if (!device_) return next_check_;
    return PollPump(fds, wants, now, next_check_);
  }

  void Service(std::span<const pollfd> polled, TimePoint now) override {
    if (device_ && !polled.empty() && !ServicePump(polled.front().revents)) Vanished();
    if (now < next_check_) return;
    next_check_ = TimePoint::max();
    if (device_) {
      ReadCarrier();
    } else {
      Reopen();
    }
  }

  // Without RTS/CTS nothing holds the far end back: bytes keep coming.
  bool CanHoldBack() const override { return rts_cts_; }
  bool Carrier() const override { return device_.valid() && carrier_; }

  std::optional<LineSettings> CurrentLine() const override {
    if (line_.rate == 0) return std::nullopt;  // a speed termios has no rate for
    return line_;
  }

  void SetLine(const LineSettings& settings) override {
    const LineSettings line_before = line_;
    const termios before = current_;
    line_ = settings;
    StoreLineSettings(settings, current_);
    if (dtr_by_speed_low_) return;
    try {
      Apply();
    } catch (const std::runtime_error&) {
      line_ = line_before;  // refused: the line stays as it was
      current_ = before;
      throw;
    }
  }

  void SetDtr(bool raised) override {
    if (!device_) return;
    int bits = TIOCM_DTR;
    if (::ioctl(device_.get(), raised ? TIOCMBIS : TIOCMBIC, &bits) == 0) return;
    if (!Unsupported(errno)) throw std::runtime_error("cannot change DTR: " + ErrnoText(errno));
    // No modem-control ioctls (a pseudo-terminal): rate 0 is the POSIX
    // hang-up, and the rate set comes back with DTR.
    termios settings = current_;
    if (raised) {
      StoreLineSettings(line_, settings);
    } else {
      cfsetospeed(&settings, B0);
    }
    if (::tcsetattr(device_.get(), TCSANOW, &settings) != 0)
      throw std::runtime_error("cannot change DTR: " + ErrnoText(errno));
    dtr_by_speed_low_ = !raised;
  }

  void SetBreak(bool on) override {
    if (device_ && ::ioctl(device_.get(), on ? TIOCSBRK : TIOCCBRK) != 0)
      throw std::runtime_error(
          std::string(on ? "cannot start a break: " : "cannot end the break: ") + ErrnoText(errno));
  }

  void SetFlowControl(const FlowControl& flow) override {
    const termios before = current_;
    StoreHardwareFlow(flow.rts_cts, current_);
    if (!dtr_by_speed_low_) {
      try {
        Apply();
      } catch (const std::runtime_error&) {
        current_ = before;
        throw;
      }
    }
    rts_cts_ = flow.rts_cts;
  }

 private:
  // A device that refuses the settings (a rate its UART cannot make, a
  // device gone from under the port) fails the program's call with why.
  void Apply() {
    if (device_ && ::tcsetattr(device_.get(), TCSANOW, &current_) != 0)
      throw std::runtime_error("cannot set the line: " + ErrnoText(errno));
  }

  void ReadCarrier() {
    int bits = 0;
    if (::ioctl(device_.get(), TIOCMGET, &bits) == 0) {
      carrier_ = (bits & TIOCM_CAR) != 0;
    } else {
      // A line without modem status (a pseudo-terminal) is taken as always
      // connected, as with a three-wire cable.
      carrier_ = Unsupported(errno);
    }
  }

  void Vanished() {
    pump().Detach();
    device_.Reset();
    carrier_ = false;
    next_check_ = TimePoint{};  // at once: the clock's epoch lies in the past
  }

  void Reopen() {
    OwnedFd device(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!device || ::tcsetattr(device.get(), TCSANOW, &current_) != 0) return;
    device_ = std::move(device);
    pump().Attach(device_.get());
    ReadCarrier();
  }

  OwnedFd device_;
  std::string path_;
  bool hang_up_on_exit_;
  std::unique_ptr<PortHolding> holding_;
  termios original_{};
  termios current_{};
  LineSettings line_;
  bool rts_cts_ = false;
  bool carrier_ = false;
  bool dtr_by_speed_low_ = false;
  TimePoint next_check_ = TimePoint{};  // at once: the clock's epoch lies in the past
};

}  // namespace

std::unique_ptr<Backend> MakeSerialBackend(OwnedFd device, std::string path, bool hang_up_on_exit,
                                           std::unique_ptr<PortHolding> holding) {
  if (!SetNonBlocking(device.get())) throw std::runtime_error(ErrnoText(errno));
  return std::make_unique<SerialBackend>(std::move(device), std::move(path), hang_up_on_exit,
                                         std::move(holding));
}

}  // namespace fossilkit::driver
