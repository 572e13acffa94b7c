// SPDX-License-Identifier: MIT
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

#include "platform/driver/backends/backends.h"
#include "platform/driver/backends/net.h"
#include "platform/driver/backends/stream_pump.h"
#include "platform/driver/backends/wire_codec.h"

namespace fossilkit::driver {
namespace {

// Dials out like a modem: the connection given is the first call; when it
// drops, the port has no carrier until DTR is raised again (or the port is
// opened again), which dials anew without waiting.
class DialBackend final : public Backend {
 public:
  DialBackend(OwnedFd connection, const SocketAddress& address, WireProtocol protocol)
      : address_(address), protocol_(protocol), pump_(MakeWireCodec(protocol, TelnetRole::kClient)) {
    connection_ = std::move(connection);
    if (connection_) pump_.Attach(connection_.get());
  }

  std::string Describe() const override {
    return std::string(IsUnixAddress(address_) ? "unix" : WireName(protocol_)) + " " +
           FormatAddress(address_);
  }

  TimePoint AddPollFds(std::vector<pollfd>& fds, const PollWants& wants, TimePoint now) override {
    if (dialling_) {
      fds.push_back(pollfd{connection_.get(), POLLOUT, 0});
      return TimePoint::max();
    }
    if (!pump_.attached()) return TimePoint::max();
    fds.push_back(pump_.PollEntry(wants));
    return pump_.ReadyForDriver(wants) ? now : TimePoint::max();
  }

  void Service(std::span<const pollfd> polled, TimePoint /*now*/) override {
    if (polled.empty()) return;
    const short revents = polled.front().revents;
    if (dialling_) {
      if (revents == 0) return;
      dialling_ = false;
      if (DialResult(connection_.get()) != 0) {
        connection_.Reset();
        return;
      }
      SetNoDelay(connection_.get());
      pump_.Attach(connection_.get());
      return;
    }
    if (pump_.attached() && (!pump_.Service(revents) || pump_.broken())) HangUp();
  }

  size_t Send(std::span<const uint8_t> bytes, TimePoint /*now*/) override {
    if (!pump_.attached()) return bytes.size();
    return pump_.Send(bytes);
  }
  size_t WriteNow(std::span<const uint8_t> bytes) const override { return pump_.WriteNow(bytes); }

  size_t Receive(std::span<uint8_t> into, TimePoint /*now*/) override { return pump_.Receive(into); }
  const std::atomic<size_t>* UnsentCount() const override { return pump_.UnsentCount(); }
  void DiscardUnsent() override { pump_.DiscardUnsent(); }
  bool Carrier() const override { return pump_.attached(); }

  void Activate() override { Redial(); }
  void SetDtr(bool raised) override {
    if (raised) {
      Redial();
    } else if (connection_) {
      HangUp();
    }
  }
  void SetBreak(bool on) override {
    if (on && pump_.attached()) pump_.SendBreak();
  }
  void TakeNotes(std::vector<std::string>& notes) override { pump_.TakeNotes(notes); }

 private:
  void Redial() {
    if (connection_) return;
    connection_ = StartDial(address_);
    dialling_ = connection_.valid();
  }

  void HangUp() {
    pump_.Detach();
    dialling_ = false;
    ::shutdown(connection_.get(), SHUT_RDWR);
    connection_.Reset();
  }

  SocketAddress address_;
  WireProtocol protocol_;
  OwnedFd connection_;
  StreamPump pump_;
  bool dialling_ = false;
};

}  // namespace

std::unique_ptr<Backend> MakeDialBackend(OwnedFd connection, const SocketAddress& address,
                                         WireProtocol protocol) {
  if (connection && !SetNonBlocking(connection.get())) throw std::runtime_error(ErrnoText(errno));
  return std::make_unique<DialBackend>(std::move(connection), address, protocol);
}

}  // namespace fossilkit::driver
