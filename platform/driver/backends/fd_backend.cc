// SPDX-License-Identifier: MIT
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

#include "platform/driver/backends/backends.h"
#include "platform/driver/backends/pumped_backend.h"
#include "platform/driver/backends/wire_codec.h"

namespace fossilkit::driver {
namespace {

// A connection handed over by a parent cannot be dialled again: once it
// ends, the port stays without carrier and drains its output. Speaking
// telnet, the driver is the server its caller's client expects, as with a
// caller answered by telnet-listen.
class FdBackend final : public PumpedBackend {
 public:
  FdBackend(OwnedFd stream, WireProtocol protocol)
      : PumpedBackend(MakeWireCodec(protocol, TelnetRole::kServer)),
        stream_(std::move(stream)),
        protocol_(protocol) {
    pump().Attach(stream_.get());
  }

  std::string Describe() const override {
    return std::string(protocol_ == WireProtocol::kTelnet ? "telnet-fd " : "fd ") +
           std::to_string(number_);
  }

  TimePoint AddPollFds(std::vector<pollfd>& fds, const PollWants& wants, TimePoint now) override {
    if (!pump().attached()) return TimePoint::max();
    return PollPump(fds, wants, now);
  }

  void Service(std::span<const pollfd> polled, TimePoint /*now*/) override {
    if (!pump().attached()) return;
    if (!ServicePump(polled.empty() ? 0 : polled.front().revents)) HangUp();
  }

  void SetDtr(bool raised) override {
    if (!raised && pump().attached()) HangUp();
  }

 private:
  void HangUp() {
    pump().Detach();
    // Not a socket (a pipe, a tty): closing is the hang-up.
    ::shutdown(stream_.get(), SHUT_RDWR);
    stream_.Reset();
  }

  OwnedFd stream_;
  const int number_ = stream_.get();
  WireProtocol protocol_;
};

}  // namespace

std::unique_ptr<Backend> MakeFdBackend(OwnedFd stream, WireProtocol protocol) {
  if (!SetNonBlocking(stream.get()))
    throw std::runtime_error("descriptor " + std::to_string(stream.get()) + ": " +
                             ErrnoText(errno));
  return std::make_unique<FdBackend>(std::move(stream), protocol);
}

}  // namespace fossilkit::driver
