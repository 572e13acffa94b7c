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

// Answers like a modem on a phone line: one caller at a time; while one is
// connected the next waits in the listen queue and is answered after the
// hang-up. With DTR low nobody is answered.
class ListenBackend final : public Backend {
 public:
  ListenBackend(OwnedFd listener, WireProtocol protocol, std::unique_ptr<PortHolding> holding)
      : listener_(std::move(listener)),
        holding_(std::move(holding)),
        protocol_(protocol),
        where_(LocalAddressOf(listener_.get())),
        pump_(MakeWireCodec(protocol, TelnetRole::kServer)) {}

  std::string Describe() const override {
    return std::string(IsUnixAddress(where_) ? "unix" : WireName(protocol_)) + "-listen " +
           FormatAddress(where_);
  }

  TimePoint AddPollFds(std::vector<pollfd>& fds, const PollWants& wants, TimePoint now) override {
    if (caller_) {
      fds.push_back(pump_.PollEntry(wants));
      return pump_.ReadyForDriver(wants) ? now : TimePoint::max();
    }
    if (dtr_) fds.push_back(pollfd{listener_.get(), POLLIN, 0});
    return TimePoint::max();
  }

  void Service(std::span<const pollfd> polled, TimePoint /*now*/) override {
    if (polled.empty()) return;
    if (caller_) {
      if (!pump_.Service(polled.front().revents) || pump_.broken()) HangUp();
      return;
    }
    if ((polled.front().revents & POLLIN) != 0) Answer();
  }

  size_t Send(std::span<const uint8_t> bytes, TimePoint /*now*/) override {
    if (!caller_) return bytes.size();
    return pump_.Send(bytes);
  }
  size_t WriteNow(std::span<const uint8_t> bytes) const override { return pump_.WriteNow(bytes); }

  size_t Receive(std::span<uint8_t> into, TimePoint /*now*/) override { return pump_.Receive(into); }
  const std::atomic<size_t>* UnsentCount() const override { return pump_.UnsentCount(); }
  void DiscardUnsent() override { pump_.DiscardUnsent(); }
  bool Carrier() const override { return caller_.valid(); }
  // A caller hears nothing sent before it was answered.
  bool OutputNeedsCarrier() const override { return true; }

  void SetDtr(bool raised) override {
    dtr_ = raised;
    if (!raised && caller_) HangUp();
  }
  void SetBreak(bool on) override {
    if (on && caller_) pump_.SendBreak();
  }
  void TakeNotes(std::vector<std::string>& notes) override { pump_.TakeNotes(notes); }

 private:
  void Answer() {
    OwnedFd caller(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!caller) return;  // the caller gave up before the answer, or no descriptor left
    SetNoDelay(caller.get());
    caller_ = std::move(caller);
    pump_.Attach(caller_.get());
  }

  void HangUp() {
    pump_.Detach();
    ::shutdown(caller_.get(), SHUT_RDWR);
    caller_.Reset();
  }

  OwnedFd listener_;
  std::unique_ptr<PortHolding> holding_;  // the socket file of a Unix-domain listener
  WireProtocol protocol_;
  SocketAddress where_;
  OwnedFd caller_;
  StreamPump pump_;
  bool dtr_ = true;
};

}  // namespace

std::unique_ptr<Backend> MakeListenBackend(OwnedFd listener, WireProtocol protocol,
                                           std::unique_ptr<PortHolding> holding) {
  if (!SetNonBlocking(listener.get())) throw std::runtime_error(ErrnoText(errno));
  return std::make_unique<ListenBackend>(std::move(listener), protocol, std::move(holding));
}

}  // namespace fossilkit::driver
