// SPDX-License-Identifier: MIT
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

#include "platform/driver/backends/backends.h"
#include "platform/driver/backends/net.h"
#include "platform/driver/backends/pumped_backend.h"
#include "platform/driver/backends/wire_codec.h"

namespace fossilkit::driver {
namespace {

// Dials out like a modem: the connection given is the first call; when it
// drops, the port has no carrier until DTR is raised again (or the port is
// opened again), which dials anew without waiting.
class DialBackend final : public PumpedBackend {
 public:
  // The codec plays the telnet client here, since this side places the call and the far end is the
  // server.
  DialBackend(OwnedFd connection, const SocketAddress& address, WireProtocol protocol)
      : PumpedBackend(MakeWireCodec(protocol, TelnetRole::kClient)),
        address_(address),
        protocol_(protocol),
        connection_(std::move(connection)) {
    // An invalid descriptor leaves the pump detached; the port then waits for Activate() or a
    // raised DTR to dial.
    if (connection_) pump().Attach(connection_.get());
  }

  std::string Describe() const override {
    return std::string(IsUnixAddress(address_) ? "unix" : WireName(protocol_)) + " " +
           FormatAddress(address_);
  }

  TimePoint AddPollFds(std::vector<pollfd>& fds, const PollWants& wants, TimePoint now) override {
    // A connect under way shows its end only as POLLOUT. The pump is not attached yet, so no bytes
    // can move and there is no deadline to offer.
    if (dialling_) {
      fds.push_back(pollfd{connection_.get(), POLLOUT, 0});
      return TimePoint::max();
    }
    if (!pump().attached()) return TimePoint::max();
    return PollPump(fds, wants, now);
  }

  void Service(std::span<const pollfd> polled, TimePoint /*now*/) override {
    if (polled.empty()) return;
    const short revents = polled.front().revents;
    if (dialling_) {
      // poll() woke for something else; the connect is still under way.
      if (revents == 0) return;
      dialling_ = false;
      // Writable means the connect has ended, not that it succeeded. After a refusal the reset
      // empties connection_, which is what lets the next Redial() try again.
      if (DialResult(connection_.get()) != 0) {
        connection_.Reset();
        return;
      }
      SetNoDelay(connection_.get());
      pump().Attach(connection_.get());
      return;
    }
    if (pump().attached() && !ServicePump(revents)) HangUp();
  }

  void Activate() override { Redial(); }
  void SetDtr(bool raised) override {
    if (raised) {
      Redial();
    } else if (connection_) {
      HangUp();
    }
  }

 private:
  void Redial() {
    // Held both while dialling and while connected, so raising DTR twice, or opening the port with
    // DTR up, never places a second call.
    if (connection_) return;
    connection_ = StartDial(address_);
    dialling_ = connection_.valid();
  }

  // The pump lets go first: once closed, the descriptor's number may be given to another file.
  // Emptying connection_ also arms Redial().
  void HangUp() {
    pump().Detach();
    dialling_ = false;
    ::shutdown(connection_.get(), SHUT_RDWR);
    connection_.Reset();
  }

  SocketAddress address_;
  WireProtocol protocol_;
  OwnedFd connection_;
  // True only while connection_ holds a socket whose connect has not been reported finished.
  bool dialling_ = false;
};

}  // namespace

std::unique_ptr<Backend> MakeDialBackend(OwnedFd connection, const SocketAddress& address,
                                         WireProtocol protocol) {
  // An empty connection is let through, as fcntl would refuse it with EBADF; StartDial() makes its
  // own sockets non-blocking.
  if (connection && !SetNonBlocking(connection.get())) throw std::runtime_error(ErrnoText(errno));
  return std::make_unique<DialBackend>(std::move(connection), address, protocol);
}

}  // namespace fossilkit::driver
